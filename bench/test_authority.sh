# Sourced by the benchmarks that speak HTTPS on loopback: an authority made for the run
# and a certificate it signed for 127.0.0.1.
#   make_test_authority DIR NAME   writes DIR/certs/ca-certificates.crt (the authority, to be
#                                  bound over the system's roots), DIR/server.crt, DIR/server.key
make_test_authority() {
  local tls=$1 name=$2
  mkdir -p "$tls/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$name" -keyout "$tls/ca.key" -out "$tls/certs/ca-certificates.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/certs/ca-certificates.crt" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.crt" 2>/dev/null
}
