#pragma once
// Texts told to assistive technology that the window does not draw as they are.
#include <string>
#include <string_view>

namespace shiftover::app {

// A control's id made into words, for a control that shows no label: "##drive_folder" is
// "drive folder".
std::string readable_id(std::string_view id);

// A field's text as other programs may read it: a password in an address
// ("http://user:secret@proxy:8080") is told as "*" for each of its characters, as a password
// field shows it; everything else as it is.
std::string field_value_for_others(std::string_view text);

// "*" for each character of `text` (UTF-8), as a password field shows it.
std::string masked(std::string_view text);

}  // namespace shiftover::app
