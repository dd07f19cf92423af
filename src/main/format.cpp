/*
 * Builds the texts for counts and sizes. Counts and kilobytes are made from whole-number digits
 * and so are exact; megabytes and gigabytes go through a double and are rounded to one decimal.
 */
#include "main/format.h"

#include <cstdio>

namespace shiftover::app {

std::string format_count(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Commas fall where the digits left divide by three: "1234567" has lead 1, so they go
        // before indexes 1 and 4. Adding 3 first keeps the unsigned subtraction from going below
        // zero.
        if (i != 0 && (i + 3 - lead) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    std::string out = format_count(n);
    out.push_back(' ');
    out.append(n == 1 ? singular : plural);
    return out;
}

namespace {
// n / divisor with one decimal, rounded to the nearest (999,999,999 bytes is "1000.0 MB").
std::string one_decimal(std::uint64_t n, std::uint64_t divisor) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f",
                  static_cast<double>(n) / static_cast<double>(divisor));
    return buffer;
}
}  // namespace

std::string format_size(std::uint64_t bytes) {
    if (bytes > 999'999'999) return one_decimal(bytes, 1'000'000'000) + " GB";
    if (bytes > 999'999) return one_decimal(bytes, 1'000'000) + " MB";
    // Thousands as a plain decimal in its shortest form, never rounded, at least 1.
    if (bytes < 1000) return "1 KB";
    std::string out = std::to_string(bytes / 1000);
    std::uint64_t rest = bytes % 1000;
    if (rest != 0) {
        std::string frac = std::to_string(rest);
        // The zeros in front carry the value: 1050 bytes leave rest 50, padded to "050", trimmed
        // to "05", giving "1.05 KB".
        frac.insert(0, 3 - frac.size(), '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    return out + " KB";
}

}  // namespace shiftover::app
