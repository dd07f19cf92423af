#include "main/access_text.h"

namespace shiftover::app {

std::string readable_id(std::string_view id) {
    const std::size_t start = id.find_first_not_of('#');
    std::string words;
    if (start == std::string_view::npos) return words;
    for (const char c : id.substr(start)) words += (c == '_' || c == '-') ? ' ' : c;
    return words;
}

std::string masked(std::string_view text) {
    std::string stars;
    for (const char c : text) {
        // One star per character: continuation bytes of UTF-8 add none.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) stars += '*';
    }
    return stars;
}

std::string field_value_for_others(std::string_view text) {
    // Every "user:password@" in the text (an address may be pasted with a proxy's in front).
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t scheme = text.find("://", at);
        if (scheme == std::string_view::npos) break;
        const std::size_t authority = scheme + 3;
        std::size_t end = text.find_first_of("/?# \t", authority);
        if (end == std::string_view::npos) end = text.size();
        const std::size_t userinfo_end = text.rfind('@', end == 0 ? 0 : end - 1);
        out.append(text.substr(at, authority - at));
        if (userinfo_end != std::string_view::npos && userinfo_end >= authority && userinfo_end < end) {
            const std::string_view userinfo = text.substr(authority, userinfo_end - authority);
            const std::size_t colon = userinfo.find(':');
            if (colon != std::string_view::npos) {
                out.append(userinfo.substr(0, colon + 1));
                out.append(masked(userinfo.substr(colon + 1)));
            } else {
                out.append(userinfo);
            }
            out.append(text.substr(userinfo_end, end - userinfo_end));
        } else {
            out.append(text.substr(authority, end - authority));
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace shiftover::app
