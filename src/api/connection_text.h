#pragma once
// Turning what the user pasted or typed on the Connect page into an address and a code.
// Pure functions of the window's thread.
#include <optional>
#include <string>
#include <string_view>

namespace shiftover::api {

// "{scheme}://{host}" (scheme http or https, https when none is written; the host as
// written, port included; any path, query or fragment dropped), or nothing.
std::optional<std::string> normalise_address(std::string_view text);

// Sixteen characters A-Z and 0-9 with at least one letter, from a text already trimmed
// of white space that holds only ASCII letters, digits and hyphens; or nothing.
std::optional<std::string> normalise_code(std::string_view text);

struct ConnectionParts {
    std::optional<std::string> address;
    std::optional<std::string> code;
    friend bool operator==(const ConnectionParts&, const ConnectionParts&) = default;
};

// The address and the code found among the words of a pasted text, either may be absent.
ConnectionParts parse_connection_text(std::string_view text);

// The Connect page's two fields.
struct ConnectFields {
    std::string address_text;
    std::string code_text;
    friend bool operator==(const ConnectFields&, const ConnectFields&) = default;
};

inline constexpr std::string_view paste_not_recognised_message =
    "What was copied is not a ZARVO address or connection code. In ZARVO, click \"Copy both\" "
    "next to the connection code, then click \"Paste from ZARVO\" again.";

struct PasteOutcome {
    ConnectFields fields;
    // The page message to show; nothing means the page message is cleared.
    std::optional<std::string> page_message;
};

// The paste action: `clipboard` is the clipboard's text (empty when it holds none or
// cannot be read).
PasteOutcome paste_connection_text(std::string_view clipboard, const ConnectFields& fields);

// The clipboard's text as a one-line field of the Connect page takes it with Ctrl+V: line
// breaks, tabs and other control characters become spaces. (A one-line field drops them, and
// "zarvo.firm.com" on one line and the code on the next would become one word.)
std::string text_for_one_line_field(std::string_view clipboard);

// After the user changed a field: a field holding two or more words that give both an
// address and a code fills both fields. Nothing when no field did.
std::optional<ConnectFields> spread_several_words(const ConnectFields& fields);

// Both fields normalise, so "Connect" may be pressed (when no task runs).
bool fields_can_connect(const ConnectFields& fields);

inline constexpr std::string_view connect_busy_text =
    "Connecting… This can take up to a minute while the app finds a way to your ZARVO.";

}  // namespace shiftover::api
