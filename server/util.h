// Small helpers of the server: hashing, randomness, text and query handling.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace zarvo {

// Lower-case hex SHA-256 of a byte string.
std::string sha256_hex(std::string_view data);

// Incremental SHA-256 over a stream of pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void update(const char *data, std::size_t n);
    std::string hex_digest();  // lower-case hex; call once

private:
    void *ctx_;
};

// Cryptographically strong random bytes; throws when the system has none.
std::string random_bytes(std::size_t n);
std::string to_hex(std::string_view bytes);
// Constant-time equality of two texts of equal length (false when lengths differ).
bool same_secret(std::string_view a, std::string_view b);

// The text without white space (ASCII and the other Unicode white space) at either end.
std::string trim(std::string_view s);
std::string ascii_lower(std::string_view s);
// Name comparison key: surrounding white space removed, ASCII letters lower-cased.
std::string name_key(std::string_view s);

// Percent-decoding of one query value ("+" stays "+"); nullopt on a broken escape.
std::optional<std::string> percent_decode(std::string_view s);
// The query of a request target ("/p?a=1&b=2") as decoded name -> value; nullopt on a broken escape.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view target);

// Whole decimal number, optionally negative, without sign tricks or overflow.
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

std::int64_t now_ms();
// UTC time "YYYY-MM-DDTHH:MM:SSZ" of milliseconds since 1970.
std::string iso_time(std::int64_t ms);

// UTF-8 is checked and mended as the program does it: each maximal invalid subpart becomes
// one U+FFFD.
using shiftover::platform::is_valid_utf8;
using shiftover::platform::utf8_from_bytes;

}  // namespace zarvo

namespace zarvo {
// A TaxDome Drive path as the app sends it: "/"-separated, relative, no empty,
// "." or ".." piece, no NUL, valid UTF-8.
bool valid_drive_path(std::string_view path);
// The name_key of a path's top-level folder; empty for a file at the top.
std::string drive_top_key(const std::string &path);
// The lower-case extension of a path's file name, without the dot; empty when it has none.
std::string drive_extension(const std::string &path);
}  // namespace zarvo
