#!/bin/sh
# Runs a test program with a certificate authority of its own that only it trusts: a new
# authority is made, and in a private mount namespace a folder holding only that authority
# is bound over the system's certificate folder (both TLS libraries read their roots from
# there). The product has no setting for this. Where a private mount namespace is not
# permitted, the program runs as it is and its tests that need the authority skip.
dir=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-ca-XXXXXX") || exit 1
mkdir -p "$dir/certs"
if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/ca.key" -out "$dir/certs/ca-certificates.crt" -days 2 \
        -subj "/CN=Shiftover Test Authority" >/dev/null 2>&1; then
    rm -rf "$dir"
    exec "$@"
fi
export SHIFTOVER_TEST_CA_DIR="$dir"
if unshare -m --propagation private true >/dev/null 2>&1; then
    unshare -m --propagation private sh -c '
        if mount --bind "$SHIFTOVER_TEST_CA_DIR/certs" /etc/ssl/certs 2>/dev/null; then
            export SHIFTOVER_TEST_CA_TRUSTED=1
        else
            export SHIFTOVER_TEST_CA_TRUSTED=0
        fi
        exec "$@"' sh "$@"
    rc=$?
else
    SHIFTOVER_TEST_CA_TRUSTED=0 "$@"
    rc=$?
fi
rm -rf "$dir"
exit $rc
