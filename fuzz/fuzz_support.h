#pragma once
// Shared by the fuzz targets: a check that stops the run with a message, and a way to cut
// one input into several texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

// Unlike assert, never compiled out: a broken promise is a finding in every build.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace shiftover::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every byte `separator` (so a fuzzer can make several fields of one input).
inline std::vector<std::string> split_input(std::string_view input, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = input.find(separator, start);
        parts.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

inline bool valid_text(std::string_view text) { return platform::is_valid_utf8(text); }

}  // namespace shiftover::fuzz
