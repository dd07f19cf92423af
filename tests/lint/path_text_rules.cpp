/*
 * Turns C++ source into a flat list of tokens and matches short token patterns in it, without a
 * parser or types. find_narrow_conversions calls tokens_of once, then walks the list and looks a
 * few tokens ahead and behind from each position. The text inside a string literal never becomes
 * tokens: the literal keeps its prefix and two flags, and holds_beyond_ascii decides the flag for
 * narrow ones. The helpers that look at a token check its index first, so a rule may look past the
 * end of the list.
 */
#include "path_text_rules.h"

#include <cctype>

namespace path_text_check {
namespace {

enum class Kind { identifier, punctuation, text, character, number };

// A literal's content is not kept, so a rule can ask about it through the flags alone. The line is
// the one where the token starts, also for a raw literal that spans several.
struct Token {
    Kind kind;
    std::string value;          // identifiers and punctuation as written; a literal's prefix
    bool wide = false;          // a string literal of wide or UTF-8 characters (L, u, U, u8)
    bool beyond_ascii = false;  // a narrow string literal holding a byte beyond ASCII
    int line = 0;
};

// The cast matters because std::isalnum is undefined for negative values, which a UTF-8 byte gives
// where char is signed.
bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Gives -1 for a character that is no hex digit, which callers use to end a run of digits. 'F' is
// lowered to 'f' and gives 5 + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Whether the body of a narrow literal (escapes as written) holds a byte beyond ASCII.
bool holds_beyond_ascii(std::string_view body, bool raw) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (static_cast<unsigned char>(body[i]) >= 0x80) return true;
        // In a raw literal a backslash is an ordinary character, and a backslash with nothing
        // after it starts no escape.
        if (raw || body[i] != '\\' || i + 1 >= body.size()) continue;
        unsigned value = 0;
        std::size_t j = i + 1;
        if (body[j] == 'x') {
            for (++j; j < body.size() && hex_value(body[j]) >= 0; ++j)
                value = value * 16 + static_cast<unsigned>(hex_value(body[j]));
        } else if (body[j] >= '0' && body[j] <= '7') {
            // An octal escape has at most three digits, hence the bound i + 4 counted from the
            // backslash. \303 gives 3 * 64 + 0 * 8 + 3 = 195, which is beyond ASCII.
            for (; j < body.size() && j < i + 4 && body[j] >= '0' && body[j] <= '7'; ++j)
                value = value * 8 + static_cast<unsigned>(body[j] - '0');
        } else {
            // Passes both characters of the escape, so the second backslash of \\xFF is not taken
            // for the start of a hex escape. The value stays 0.
            ++j;  // a simple escape
        }
        if (value >= 0x80) return true;
        // Leaves i on the last character of the escape, and the loop's own step then moves to the
        // first one after it.
        i = j - 1;
    }
    return false;
}

// The order of the branches matters: comments are tried before punctuation, or their slashes would
// become tokens, and a word is read whole before it is tested as a literal's prefix.
std::vector<Token> tokens_of(std::string_view s) {
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    // Needed where a branch jumps over a stretch that may hold newlines, since the newline branch
    // of the loop never sees those.
    const auto count_lines = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < s.size(); ++k) line += s[k] == '\n' ? 1 : 0;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t end = s.find("*/", i + 2);
            // A comment that is never closed runs to the end of the source.
            const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
            count_lines(i, stop);
            i = stop;
        } else if (is_identifier_char(c)) {
            std::size_t j = i;
            while (j < s.size() && is_identifier_char(s[j])) ++j;
            std::string word(s.substr(i, j - i));
            // A literal's prefix: L, u, U, u8, each possibly followed by R.
            const bool prefix = word == "L" || word == "u" || word == "U" || word == "u8" || word == "R" ||
                                word == "LR" || word == "uR" || word == "UR" || word == "u8R";
            // The quote must follow the prefix directly; otherwise a variable named L or u stays
            // an ordinary identifier. An R prefix goes with string literals only.
            if (prefix && j < s.size() && (s[j] == '"' || (s[j] == '\'' && word.back() != 'R'))) {
                const bool raw = word.back() == 'R';
                const bool wide = word != "R";
                if (s[j] == '\'') {
                    const std::size_t end = s.find('\'', j + 1);
                    tokens.push_back({Kind::character, word, wide, false, line});
                    i = end == std::string_view::npos ? s.size() : end + 1;
                    continue;
                }
                if (raw) {
                    const std::size_t open = s.find('(', j);
                    // The closing mark repeats what stands between the quote and the parenthesis:
                    // for R"x(...)x" it is )x" and a plain )" inside does not end the literal.
                    const std::string delimiter = ")" + std::string(s.substr(j + 1, open - j - 1)) + "\"";
                    const std::size_t end = s.find(delimiter, open);
                    const std::size_t stop = end == std::string_view::npos ? s.size() : end + delimiter.size();
                    tokens.push_back({Kind::text, word, wide,
                                      !wide && holds_beyond_ascii(s.substr(open + 1, end - open - 1), true), line});
                    // Runs after the token is stored, so that the token keeps the line on which
                    // the literal opens.
                    count_lines(j, stop);
                    i = stop;
                    continue;
                }
                std::size_t k = j + 1;
                while (k < s.size() && s[k] != '"' && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
                tokens.push_back(
                    {Kind::text, word, wide, !wide && holds_beyond_ascii(s.substr(j + 1, k - j - 1), false), line});
                i = k + 1;
                continue;
            }
            // Words and numbers are scanned alike, so the first character tells them apart.
            tokens.push_back({std::isdigit(static_cast<unsigned char>(c)) != 0 ? Kind::number : Kind::identifier,
                              std::move(word), false, false, line});
            i = j;
        } else if (c == '"') {
            std::size_t k = i + 1;
            while (k < s.size() && s[k] != '"' && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
            tokens.push_back({Kind::text, "", false, holds_beyond_ascii(s.substr(i + 1, k - i - 1), false), line});
            i = k + 1;
        } else if (c == '\'') {
            std::size_t k = i + 1;
            while (k < s.size() && s[k] != '\'' && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
            tokens.push_back({Kind::character, "", false, false, line});
            i = k + 1;
        } else {
            // These must come out as one token, because the rules compare whole values: with ::
            // split in two, names_path_type would never find it one place before path. Any other
            // character becomes a token of its own.
            static const char* const pairs[] = {"::", "->", "/=", "<<", ">>", "==", "!=", "&&", "||"};
            std::string value(1, c);
            for (const char* pair : pairs)
                if (s.compare(i, 2, pair) == 0) value = pair;
            tokens.push_back({Kind::punctuation, value, false, false, line});
            i += value.size();
        }
    }
    return tokens;
}

// The test on the kind keeps a literal's prefix, which is also stored in value, from matching as a
// name.
bool is(const std::vector<Token>& t, std::size_t i, std::string_view value) {
    return i < t.size() && (t[i].kind == Kind::identifier || t[i].kind == Kind::punctuation) && t[i].value == value;
}

bool narrow_beyond_ascii(const std::vector<Token>& t, std::size_t i) {
    return i < t.size() && t[i].kind == Kind::text && t[i].beyond_ascii;
}

// `path` at i names std::filesystem::path (written with filesystem:: or an fs:: alias).
bool names_path_type(const std::vector<Token>& t, std::size_t i) {
    return is(t, i, "path") && i >= 2 && is(t, i - 1, "::") && (is(t, i - 2, "filesystem") || is(t, i - 2, "fs"));
}

// What a path may safely be made from without the platform layer: nothing, a wide or UTF-8
// literal, an ASCII literal (the same in every code page), or a wide string.
bool safe_first_argument(const std::vector<Token>& t, std::size_t i) {
    // Decides by the start of the argument alone. When the source ends here there is nothing to
    // report.
    if (i >= t.size()) return true;
    if (is(t, i, ")") || is(t, i, "}")) return true;
    if (t[i].kind == Kind::text) return t[i].wide || !t[i].beyond_ascii;
    if (is(t, i, "wstring")) return true;
    return is(t, i, "std") && is(t, i + 1, "::") && is(t, i + 2, "wstring");
}

}  // namespace

std::vector<Finding> find_narrow_conversions(std::string_view source) {
    const std::vector<Token> t = tokens_of(source);
    std::vector<Finding> found;
    // The finding takes the line of token i, so for a member call split over lines it is the line
    // of the dot or arrow.
    const auto add = [&](std::size_t i, const char* rule) { found.push_back({t[i].line, rule}); };
    // The rules form one else-if chain, so a token gives at most one finding, and the walk goes on
    // with the next token after a match.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if ((is(t, i, ".") || is(t, i, "->")) && is(t, i + 2, "(") &&
            (is(t, i + 1, "string") || is(t, i + 1, "u8string") || is(t, i + 1, "generic_string") ||
             is(t, i + 1, "generic_u8string"))) {
            add(i, "a path written as narrow text: use platform::path_display (or file_name_text)");
        } else if (is(t, i, "u8path") && is(t, i + 1, "(")) {
            add(i, "u8path: use platform::path_from_utf8");
        } else if (names_path_type(t, i) && (is(t, i + 1, "(") || is(t, i + 1, "{")) &&
                   !safe_first_argument(t, i + 2)) {
            // Here path is followed directly by its bracket, as in fs::path(text), so i + 2 is the
            // first token of the argument.
            add(i, "a path made from narrow text: use platform::path_from_utf8");
        } else if (names_path_type(t, i) && t.size() > i + 2 && t[i + 1].kind == Kind::identifier &&
                   (is(t, i + 2, "(") || is(t, i + 2, "{") || is(t, i + 2, "=")) && narrow_beyond_ascii(t, i + 3)) {
            // This is the form with a name between, as in fs::path file("Ü"), where the literal is
            // at i + 3. Only a literal beyond ASCII counts, because fs::path path(const
            // std::string& name) has the same shape and declares a function.
            add(i, "a path made from a narrow literal beyond ASCII: use platform::path_from_utf8");
        } else if ((is(t, i, "/") || is(t, i, "/=")) &&
                   (narrow_beyond_ascii(t, i + 1) || (i > 0 && narrow_beyond_ascii(t, i - 1)))) {
            // Without types a slash may be a division, so a literal beyond ASCII beside it is what
            // marks a path. One standing between two slashes is reported for both.
            add(i, "a path joined with a narrow literal beyond ASCII: use platform::path_from_utf8");
        } else if (is(t, i, "fopen") && is(t, i + 1, "(") && !(i > 0 && (is(t, i - 1, ".") || is(t, i - 1, "->"))) &&
                   !(t.size() > i + 2 && t[i + 2].kind == Kind::text && !t[i + 2].beyond_ascii)) {
            // A member function named fopen is left out, as is a call whose first argument starts
            // with a literal not flagged as beyond ASCII. A qualified std::fopen is still matched,
            // since the token before it is :: and not a dot.
            add(i, "fopen of a narrow path: open files through the platform layer or a path");
        }
    }
    return found;
}

}  // namespace path_text_check
