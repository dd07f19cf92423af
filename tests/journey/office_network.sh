#!/bin/sh
# Runs a test program on an office network of its own, as many firms have: the ZARVO
# server's name (zarvo.test) is known only to the office's HTTP proxy (tinyproxy), so the
# program must find its way through it, over HTTPS with a certificate from an authority
# made for the run. In a private mount namespace:
#   - a folder holding only that authority is bound over the system's certificates;
#   - the name server is one that answers nothing (so direct ways fail at once);
#   - tinyproxy runs in a namespace of its own whose hosts file names zarvo.test.
# The test learns of it from SHIFTOVER_OFFICE_* variables. Where private mount namespaces
# are not permitted, the program runs as it is (plain HTTP on 127.0.0.1).
if [ "${SHIFTOVER_OFFICE_INNER:-}" != 1 ]; then
    if ! unshare -m --propagation private true >/dev/null 2>&1 || ! command -v tinyproxy >/dev/null 2>&1; then
        exec "$@"
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-office-XXXXXX") || exit 1
    mkdir -p "$dir/certs"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Shiftover Office Authority" -keyout "$dir/ca.key" -out "$dir/certs/ca-certificates.crt" \
        >/dev/null 2>&1 &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=zarvo.test" \
        -keyout "$dir/server.key" -out "$dir/server.csr" >/dev/null 2>&1 &&
    printf 'subjectAltName=DNS:zarvo.test\n' > "$dir/ext.cnf" &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/certs/ca-certificates.crt" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 2 -extfile "$dir/ext.cnf" -out "$dir/server.crt" >/dev/null 2>&1 || {
        rm -rf "$dir"; exec "$@"; }
    SHIFTOVER_OFFICE_INNER=1 SHIFTOVER_OFFICE_DIR="$dir" unshare -m --propagation private "$0" "$@"
    rc=$?
    rm -rf "$dir"
    exit $rc
fi

dir=$SHIFTOVER_OFFICE_DIR
mount --bind "$dir/certs" /etc/ssl/certs || exec "$@"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$dir/resolv.conf"
printf '127.0.0.1 localhost\n127.0.0.1 zarvo.test\n' > "$dir/hosts"
mount --bind "$dir/resolv.conf" /etc/resolv.conf

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
       echo $((20000 + $$ % 20000)))
printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nLogLevel Critical\nMaxClients 40\n' "$port" > "$dir/tinyproxy.conf"
unshare -m --propagation private sh -c 'mount --bind "$1" /etc/hosts && exec tinyproxy -d -c "$2"' sh \
    "$dir/hosts" "$dir/tinyproxy.conf" >/dev/null 2>&1 &
proxy=$!
for _ in $(seq 1 50); do
    (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    bash -c "echo > /dev/tcp/127.0.0.1/$port" 2>/dev/null && break
    sleep 0.1
done

SHIFTOVER_OFFICE_PROXY="http://127.0.0.1:$port" SHIFTOVER_OFFICE_HOST=zarvo.test \
SHIFTOVER_OFFICE_CERT="$dir/server.crt" SHIFTOVER_OFFICE_KEY="$dir/server.key" "$@"
rc=$?
kill "$proxy" 2>/dev/null
wait "$proxy" 2>/dev/null
exit $rc
