# Sourced by the benchmarks that speak HTTPS on loopback and by the Windows test stage: an
# authority made for the run and a certificate it signed for the server.
#   make_test_authority DIR NAME [NAMES]
#       writes DIR/certs/ca-certificates.crt (the authority, to be bound over the system's
#       roots or put in a system store), DIR/server.crt and DIR/server.key; NAMES are the
#       server certificate's subject alternative names (default IP:127.0.0.1,DNS:localhost).
make_test_authority() {
  local tls=$1 name=$2 names=${3:-IP:127.0.0.1,DNS:localhost} first
  first=${names%%,*}
  mkdir -p "$tls/certs"
  # Marked as an authority that signs certificates, as system stores expect of a root.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$name" -keyout "$tls/ca.key" -out "$tls/certs/ca-certificates.crt" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=${first#*:}" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$names" > "$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/certs/ca-certificates.crt" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.crt" 2>/dev/null
}
