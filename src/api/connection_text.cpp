/*
 * Words are split off, stripped of quotes and separators, and tested as a code and as an address;
 * what passes is kept in its normalised form. Pasting and typing share this parser but differ in
 * what they accept: a paste may fill one field alone, while typed text is spread only when a
 * single field yields both parts. Nothing is remembered between calls.
 */
#include "api/connection_text.h"

#include "api/text_util.h"
#include "platform/plain_text.h"

namespace shiftover::api {
namespace {

// Works on ASCII alone, whatever the locale, so the bytes of UTF-8 letters pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_wrapping(char c) { return c == '"' || c == '\'' || c == ',' || c == ';'; }

// Only the ends are stripped, so "firm.example", with its quotes and comma gives firm.example, and
// a word made of nothing but such marks comes back empty.
std::string_view strip_wrapping(std::string_view word) {
    while (!word.empty() && is_wrapping(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_wrapping(word.back())) word.remove_suffix(1);
    return word;
}

}  // namespace

std::optional<std::string> normalise_address(std::string_view text) {
    std::string_view rest = platform::trim(text);
    // The search also finds nothing in an empty text, so this one test covers blank input as well
    // as a row of slashes.
    if (rest.find_first_not_of('/') == std::string_view::npos) return std::nullopt;
    // The scheme is looked for before the slashes at the end are removed: "https://" is a
    // scheme without a host, not the host "https:". Slashes at the end cannot reach the
    // host otherwise, as the host ends at the first "/".

    std::string scheme = "https";
    const auto marker = rest.find("://");
    if (marker == 0) return std::nullopt;
    if (marker != std::string_view::npos) {
        scheme = ascii_lower(rest.substr(0, marker));
        if (scheme != "http" && scheme != "https") return std::nullopt;
        rest.remove_prefix(marker + 3);
    }
    const auto end = rest.find_first_of("#/?");
    const std::string_view host = platform::trim(rest.substr(0, end));
    if (host.empty() || contains_space(host)) return std::nullopt;
    return scheme + "://" + std::string(host);
}

std::optional<std::string> normalise_code(std::string_view text) {
    std::string code;
    bool letter = false;
    for (const char c : text) {
        if (c == '-') continue;
        if (is_ascii_letter(c)) {
            letter = true;
            // The character is known to be a letter here, and capitals sort below 'a', so one
            // comparison is enough.
            code.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (is_ascii_digit(c)) {
            code.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    // Hyphens were not counted: "abcd-efgh-1234-5678" gives the sixteen characters
    // ABCDEFGH12345678. The letter keeps a plain sixteen-digit number from passing as a code.
    if (code.size() != 16 || !letter) return std::nullopt;
    return code;
}

ConnectionParts parse_connection_text(std::string_view text) {
    ConnectionParts found;
    for (const std::string_view raw : split_words(text)) {
        const std::string_view word = strip_wrapping(raw);
        if (word.empty()) continue;
        const std::string lower = ascii_lower(word);
        const auto code = normalise_code(word);
        // A written scheme marks an address wherever it stands, even after a bare host was found.
        // A bare word needs a dot, must not look like an e-mail address, and counts only while no
        // address is known.
        if (lower.starts_with("http://") || lower.starts_with("https://") ||
            (word.find('.') != std::string_view::npos && word.find('@') == std::string_view::npos && !found.address &&
             !code)) {
            found.address = normalise_address(word);
        } else if (code) {
            found.code = code;
        }
    }
    return found;
}

PasteOutcome paste_connection_text(std::string_view clipboard, const ConnectFields& fields) {
    const ConnectionParts parts = parse_connection_text(clipboard);
    // Starts from the present fields, so a part the clipboard lacks, or a clipboard that is not
    // recognised, leaves the user's text as it was.
    PasteOutcome outcome{fields, std::nullopt};
    if (!parts.address && !parts.code) {
        outcome.page_message = std::string(paste_not_recognised_message);
        return outcome;
    }
    if (parts.address) outcome.fields.address_text = *parts.address;
    if (parts.code) outcome.fields.code_text = *parts.code;
    return outcome;
}

std::optional<ConnectFields> spread_several_words(const ConnectFields& fields) {
    ConnectFields result = fields;
    bool changed = false;
    for (const std::string* text : {&fields.address_text, &fields.code_text}) {
        // A single word is left alone, so ordinary typing is not rewritten under the user.
        if (split_words(*text).size() < 2) continue;
        const ConnectionParts parts = parse_connection_text(*text);
        if (parts.address && parts.code) {
            result.address_text = *parts.address;
            result.code_text = *parts.code;
            changed = true;
            break;
        }
    }
    if (!changed) return std::nullopt;
    return result;
}

bool fields_can_connect(const ConnectFields& fields) {
    // normalise_address trims for itself, but normalise_code refuses any space, so the code is
    // trimmed here.
    return normalise_address(fields.address_text).has_value() &&
           normalise_code(platform::trim(fields.code_text)).has_value();
}

std::string text_for_one_line_field(std::string_view clipboard) {
    std::string out(clipboard);
    for (char& c : out) {
        // Where char is signed, bytes of UTF-8 letters are negative and would pass as below 0x20;
        // unsigned, they are kept.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return out;
}

}  // namespace shiftover::api
