#include "platform/root_certificates.h"

namespace shiftover::platform {
namespace {

bool reads_its_own() { return false; }

}  // namespace

// The carried libcurl and OpenSSL read the system's bundle by themselves.
RootCertificates read_system_roots() { return {}; }

RootCertificateCalls& root_certificate_calls() {
    static RootCertificateCalls calls{reads_its_own};
    return calls;
}

}  // namespace shiftover::platform
