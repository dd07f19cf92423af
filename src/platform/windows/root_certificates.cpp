#include "platform/root_certificates.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace shiftover::platform {
namespace {

bool needs_them() { return true; }

constexpr const char* server_auth_oid = "1.3.6.1.5.5.7.3.1";

// Whether a root of the store may vouch for a server now: valid today, allowed to sign
// certificates where it says what its key is for, and trusted for servers where its
// enhanced key usage (or the store's own setting for it) names uses.
bool vouches_for_servers(PCCERT_CONTEXT root, std::vector<BYTE>& usage_buffer) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    if (::CompareFileTime(&root->pCertInfo->NotBefore, &now) > 0 ||
        ::CompareFileTime(&now, &root->pCertInfo->NotAfter) > 0)
        return false;
    BYTE key_usage[2] = {0, 0};
    if (::CertGetIntendedKeyUsage(root->dwCertEncodingType, root->pCertInfo, key_usage, sizeof key_usage)) {
        if ((key_usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE) == 0) return false;
    } else if (::GetLastError() != 0) {
        return false;
    }
    DWORD size = 0;
    if (!::CertGetEnhancedKeyUsage(root, 0, nullptr, &size)) return false;
    if (size < sizeof(CERT_ENHKEY_USAGE)) return false;
    usage_buffer.resize(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(usage_buffer.data());
    if (!::CertGetEnhancedKeyUsage(root, 0, usage, &size)) return false;
    // No uses listed: good for all when the store says it found none, good for none otherwise.
    if (usage->cUsageIdentifier == 0) return static_cast<HRESULT>(::GetLastError()) == CRYPT_E_NOT_FOUND;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], server_auth_oid) == 0) return true;
    return false;
}

}  // namespace

RootCertificates read_system_roots() {
    RootCertificates roots;
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return roots;
    std::vector<BYTE> usage_buffer;
    PCCERT_CONTEXT root = nullptr;
    while ((root = ::CertEnumCertificatesInStore(store, root)) != nullptr) {
        if (root->pbCertEncoded == nullptr || !vouches_for_servers(root, usage_buffer)) continue;
        roots.emplace_back(reinterpret_cast<const char*>(root->pbCertEncoded), root->cbCertEncoded);
    }
    ::CertCloseStore(store, 0);
    return roots;
}

RootCertificateCalls& root_certificate_calls() {
    static RootCertificateCalls calls{needs_them};
    return calls;
}

}  // namespace shiftover::platform
