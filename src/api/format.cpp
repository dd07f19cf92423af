/*
 * Builds the display text for counts with their noun and for byte sizes in decimal units, choosing
 * the unit from the exact byte count before any rounding.
 */
#include "api/format.h"

#include <cstdio>

namespace shiftover::api {

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return format_count(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural) {
    return format_count(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string format_size(std::uint64_t bytes) {
    char buffer[64];
    if (bytes > 999'999'999) {
        std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / 1e9);
        return buffer;
    }
    if (bytes > 999'999) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
        return buffer;
    }
    // Any byte at all is at least 1 KB; nothing is nothing.
    if (bytes == 0) return "0 KB";
    if (bytes < 1000) return "1 KB";
    std::string text = std::to_string(bytes / 1000);
    // Whole thousands skip the fraction, so 2000 gives "2 KB". A nonzero rest also means the
    // trimming loop stops at a digit before the text runs out.
    if (const auto rest = bytes % 1000; rest != 0) {
        // Padding to three digits keeps the place value: 1050 leaves 50, written "050" and trimmed
        // to "05", giving "1.05 KB".
        std::snprintf(buffer, sizeof buffer, "%03u", static_cast<unsigned>(rest));
        std::string fraction = buffer;
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " KB";
}

}  // namespace shiftover::api
