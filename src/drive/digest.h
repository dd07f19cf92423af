#pragma once
// SHA-256 through OpenSSL, and the lower-case hex that digests are written in.
#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace shiftover::drive {

// The SHA-256 implementation, looked up once: looking it up for every file costs more
// than hashing a small file.
const EVP_MD* sha256_method();

std::string lower_hex(const unsigned char* bytes, std::size_t length);

// The SHA-256 of the bytes in lower-case hex; "" only when the library fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace shiftover::drive
