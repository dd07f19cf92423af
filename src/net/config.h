#pragma once
// The program's only fixed configuration, compiled in.
#include <string_view>

namespace shiftover {

inline constexpr std::string_view app_name = "Tallowick Shiftover";
inline constexpr std::string_view app_version = "1.0.1";
inline constexpr std::string_view user_agent = "Tallowick-Shiftover/1.0.1";
// Used in the support e-mail, the error texts that name support, and the refused-files notices.
inline constexpr std::string_view support_address = "support@tallowick.com";

}  // namespace shiftover
