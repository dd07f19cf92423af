#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/path_text.h"

namespace shiftover::platform {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

std::string_view after_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The value of one `XDG_DOWNLOAD_DIR="…"` line, its shell escapes undone; nothing for
// another line, a comment, or a value that is not quoted.
std::optional<std::string> download_value(std::string_view line) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    line = after_blanks(line);
    if (line.substr(0, key.size()) != key) return std::nullopt;
    line = after_blanks(line.substr(key.size()));
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = after_blanks(line.substr(1));
    if (line.empty() || line.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return value;
        if (c == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    return std::nullopt;  // no closing quote
}

// The folder user-dirs.dirs names for downloads: "$HOME/…" below the home folder, or an
// absolute path; the last such line counts, as it would for the shell.
std::optional<fs::path> named_download_folder(const fs::path& file, const fs::path& home) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<fs::path> named;
    std::string line;
    while (std::getline(in, line)) {
        const auto value = download_value(line);
        if (!value) continue;
        constexpr std::string_view home_mark = "$HOME";
        if (value->compare(0, home_mark.size(), home_mark) == 0) {
            const std::string_view rest = std::string_view(*value).substr(home_mark.size());
            if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEWORK" is no folder below home
            const std::size_t start = rest.find_first_not_of('/');
            named = start == std::string_view::npos ? home : home / path_from_utf8(rest.substr(start));
        } else if (!value->empty() && value->front() == '/') {
            named = path_from_utf8(*value);
        }
    }
    return named;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
    const auto home = env_path("HOME");
    if (!home || !home->is_absolute()) return std::nullopt;
    auto config = env_path("XDG_CONFIG_HOME");
    if (!config || !config->is_absolute()) config = *home / ".config";
    if (auto named = named_download_folder(*config / "user-dirs.dirs", *home); named && is_folder(*named)) return named;
    if (fs::path usual = *home / "Downloads"; is_folder(usual)) return usual;
    return std::nullopt;
}

}  // namespace shiftover::platform
