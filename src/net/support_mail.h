#pragma once
// The support e-mail written from a search that found no way, and the clipboard fallback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/reach_types.h"

namespace shiftover::net {

// Every UTF-8 byte except ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// "mailto:{support address}?subject=...&body=..." with the detail text, the body cut to
// 1800 characters.
std::string support_mail_url(const ReachReport& report);

// Hands the URL to the program registered for it; true when the system took it.
bool open_with_shell(const std::string& url);

// What a click on "Email Tallowick Support" leaves for the page to do.
struct EmailSupportResult {
    bool opened = false;                      // the e-mail program was asked to open the e-mail
    std::optional<std::string> clipboard;     // the details to put on the clipboard
    std::optional<std::string> page_message;  // replaces the page message
};

using UrlOpener = std::function<bool(const std::string& url)>;

// The click on "Email Tallowick Support": opens the prepared e-mail, or, when this computer
// has no e-mail program, gives the details for the clipboard and the message to show.
EmailSupportResult email_support(const ReachReport& report, const UrlOpener& open = open_with_shell);

// The message shown when no e-mail program could be opened.
std::string no_email_program_message();

}  // namespace shiftover::net
