/*
 * Hashes and compares byte strings, draws random bytes, reads clocks, and turns text into numbers,
 * query values and folder keys. The parsers answer bad input with nullopt, while a missing SHA-256
 * or random source throws. Larger helpers rest on smaller ones: the query parser on the percent
 * decoder, the signed parser on the unsigned one, the top-folder key on the general name key. Only
 * the hash object holds state, and its pieces must go in before its digest is taken.
 */
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "platform/plain_text.h"

namespace zarvo {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_)); }

void Sha256::update(const char *data, std::size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), data, n); }

// Finalising ends the context, so no update may follow; len is what OpenSSL wrote, 32 bytes for
// SHA-256, which gives 64 digits.
std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_), md, &len);
    return to_hex(std::string_view(reinterpret_cast<const char *>(md), len));
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex_digest();
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned on purpose: with a signed char, a byte such as 0xAB would
    // shift to a negative index. Here it gives 10 and 11, so "ab".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // CRYPTO_memcmp does not stop at the first difference, so its time does not tell how many
    // leading bytes matched.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) { return std::string(shiftover::platform::trim(s)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Only A to Z change; bytes of multi-byte UTF-8 characters are above that range and stay
    // intact.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string name_key(std::string_view s) { return ascii_lower(trim(s)); }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 fails it, while "%41" passes and
        // becomes "A".
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::map<std::string, std::string>> parse_query(std::string_view target) {
    std::map<std::string, std::string> out;
    auto q = target.find('?');
    // No query is an empty map, not a failure; nullopt is kept for broken escapes.
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        // Splitting comes before decoding, so "%26" or "%3D" inside a value stays data. Without
        // "=", substr takes the whole pair as the name and the value is empty.
        auto name = percent_decode(pair.substr(0, eq));
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        out.emplace(std::move(*name), std::move(*value));  // the first of a repeated name wins
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    // The largest 64-bit value has 20 digits; longer text is refused even when it only has leading
    // zeros.
    if (s.empty() || s.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed: v * 10 + d fits
        // exactly when v <= (UINT64_MAX - d) / 10.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool neg = !s.empty() && s[0] == '-';
    auto mag = parse_u64(neg ? s.substr(1) : s);
    if (!mag) return std::nullopt;
    if (neg) {
        // The negative side reaches one further than the positive, so "-9223372036854775808" is
        // accepted. Negating in unsigned arithmetic avoids the signed overflow that negating
        // INT64_MIN would cause.
        if (*mag > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - *mag);
    }
    if (*mag > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*mag);
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t ms) {
    // Milliseconds are dropped, not rounded: 1999 gives "1970-01-01T00:00:01Z".
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace zarvo

namespace zarvo {
bool valid_drive_path(std::string_view path) {
    if (path.empty() || path.size() > 32768 || !is_valid_utf8(path)) return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        std::string_view piece = path.substr(start,
                                             slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty piece also catches a leading, trailing or doubled slash: "/a", "a/" and "a//b"
        // all fail here.
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string drive_top_key(const std::string &path) {
    auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : name_key(path.substr(0, slash));
}

std::string drive_extension(const std::string &path) {
    auto slash = path.rfind('/');
    // The folder part goes first, so a dot in a folder name is not taken for an extension:
    // "v1.2/readme" gives "", "a/B.tar.GZ" gives "gz".
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : ascii_lower(file.substr(dot + 1));
}

}  // namespace zarvo
