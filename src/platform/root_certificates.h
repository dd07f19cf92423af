#pragma once
// The certificate authorities the system trusts for servers, for the TLS library the program
// carries where that library does not read them by itself. The calls are reached through a
// table so that tests can see how often the roots are read, and hand over roots of their own.
#include <string>
#include <vector>

namespace shiftover::platform {

// Each root DER-encoded.
using RootCertificates = std::vector<std::string>;

// The system's roots that are valid now and may vouch for servers; nothing where the system
// keeps none this way. Reading them is slow (the whole store, every time): a client reads them
// once, not for each connection.
RootCertificates read_system_roots();

struct RootCertificateCalls {
    // Whether the carried TLS library must be handed the system's roots: on Windows it
    // otherwise knows none; on Linux its defaults already are the system's bundle.
    bool (*carried_tls_needs_them)();
    RootCertificates (*read)() = read_system_roots;
};

// NB: read by each client as it makes its first secure connection, on that request's thread;
// replaced only while no client is in use.
RootCertificateCalls& root_certificate_calls();

}  // namespace shiftover::platform
