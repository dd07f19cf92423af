#pragma once
// The rules of the check that keeps text and paths apart outside the platform layer: on
// Windows a path is UTF-16, and a narrow std::string or char* turned into a path (or a path
// into one) goes through the ANSI code page, which loses every name outside it, and
// path.string() throws on a name that is not valid UTF-16. Such code must use
// platform::path_from_utf8, platform::path_display and the other functions of
// src/platform/path_text.h.
//
// The check reads C++ source as tokens (comments dropped, string literals kept whole), so it
// is not fooled by layout or by words in comments and texts. It sees what can be seen
// without types; a std::string passed where a path is expected needs the compiler's types
// and is not found here.
#include <string>
#include <string_view>
#include <vector>

namespace path_text_check {

struct Finding {
    int line = 0;
    std::string rule;  // what was found and what to use instead
};

// Every narrow conversion between text and a path in `source`, in order.
std::vector<Finding> find_narrow_conversions(std::string_view source);

}  // namespace path_text_check
