/*
 * Turns bytes into SHA-256 hex text: the one-shot hash uses the same cached method that callers
 * with their own digest context can take, then passes the raw digest to the hex writer.
 */
#include "drive/digest.h"

namespace shiftover::drive {

const EVP_MD* sha256_method() {
    static const EVP_MD* const method = [] {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
        // The fetched method is kept for the program's life; a failed fetch falls through to the
        // built-in one.
        if (const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr)) return fetched;
#endif
        return EVP_sha256();
    }();
    return method;
}

std::string lower_hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xA7 gives "a", then "7".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0F]);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_method(), nullptr) != 1) return {};
    return lower_hex(digest, length);
}

}  // namespace shiftover::drive
