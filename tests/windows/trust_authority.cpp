/*
 * Decodes a PEM certificate to DER and adds it to the current user's Root store. An entry already
 * there is replaced, so adding the same authority again succeeds.
 */
#include "trust_authority.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "support/sandbox.h"

namespace windows_test {

bool trust_authority(const std::filesystem::path& pem_path) {
    const std::string pem = shiftover::testing::read_file(pem_path);
    if (pem.empty()) return false;
    DWORD size = 0;
    // With a null buffer this call only reports the decoded size; the second one fills the buffer.
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return false;
    HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (root == nullptr) return false;
    const BOOL added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(root, 0);
    // Read before closing the store, so a failed add still releases it.
    return added != FALSE;
}

}  // namespace windows_test
