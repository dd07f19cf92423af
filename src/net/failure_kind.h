#pragma once
// The kinds of failure of one attempt to reach the server, as the diagnosis tells them apart.
namespace shiftover::net {

enum class FailureKind {
    HostNotFound,         // the server's name did not resolve
    ConnectionFailed,     // no connection, a cut one, or no answer in time
    TlsBroken,            // something that does not speak TLS answered the handshake
    CertificateRejected,  // the certificate presented was not trusted
    ProxyFailed,          // the proxy failed or refused
    OtherFailure,         // anything else, such as an answer that is not ZARVO's
    WayUnavailable,       // the way cannot be tried on this computer (its TLS library is missing)
};

}  // namespace shiftover::net
