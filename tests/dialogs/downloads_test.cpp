// The user's Downloads folder on Linux, where the lists chooser opens: the folder the
// desktop's user-dirs.dirs names, else ~/Downloads, else none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "platform/path_text.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using shiftover::platform::path_display;
using shiftover::platform::path_from_utf8;

// Replaces each occurrence of mark, going on behind the inserted text, so a replacement that
// itself contains mark is not expanded again. mark must not be empty: an empty one is found at
// each position and the loop would not end. With root "/tmp/x", "@ROOT@/elsewhere/Incoming"
// becomes "/tmp/x/elsewhere/Incoming".
std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

TEST(DownloadsFolder, FromUserDirsElseTheUsualFolderElseNone) {
    // config_home puts the file in the folder XDG_CONFIG_HOME names. default_config leaves that
    // variable unset and puts the file below home's .config. none writes no file, though
    // XDG_CONFIG_HOME still names a folder.
    enum class Where { config_home, default_config, none };
    struct Case {
        const char* name;
        Where where;                       // where user-dirs.dirs is
        const char* contents;              // "@ROOT@" stands for the sandbox
        // Cases whose line must be refused mostly make both the folder it names and Downloads:
        // were the line accepted after all, the answer would be Web and not Downloads.
        std::vector<const char*> folders;  // made below home
        // std::nullopt expects no folder at all, which is a different answer from "".
        std::optional<const char*> found;  // below home ("" for home itself); "@ROOT@…" absolute
    } const cases[] = {
        {"$HOME-relative, quoted",
         Where::config_home,
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         {"Téléchargements", "Downloads"},
         "Téléchargements"},
        {"in ~/.config when XDG_CONFIG_HOME is not set",
         Where::default_config,
         "XDG_DOWNLOAD_DIR=\"$HOME/Files/Web\"\n",
         {"Files/Web", "Downloads"},
         "Files/Web"},
        {"an absolute path",
         Where::config_home,
         "XDG_DOWNLOAD_DIR=\"@ROOT@/elsewhere/Incoming\"\n",
         {"Downloads"},
         "@ROOT@/elsewhere/Incoming"},
        {"shell escapes undone",
         Where::config_home,
         "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Web\\\" \\$files\"\n",
         {"My \"Web\" $files"},
         "My \"Web\" $files"},
        {"blanks around the line", Where::config_home, "  XDG_DOWNLOAD_DIR=\"$HOME/Web\"  \n", {"Web"}, "Web"},
        {"the last line counts",
         Where::config_home,
         "XDG_DOWNLOAD_DIR=\"$HOME/Old\"\nXDG_DOWNLOAD_DIR=\"$HOME/New\"\n",
         {"Old", "New"},
         "New"},
        {"home itself", Where::config_home, "XDG_DOWNLOAD_DIR=\"$HOME\"\n", {"Downloads"}, ""},
        {"commented out", Where::config_home, "# XDG_DOWNLOAD_DIR=\"$HOME/Web\"\n", {"Web", "Downloads"}, "Downloads"},
        {"not quoted", Where::config_home, "XDG_DOWNLOAD_DIR=$HOME/Web\n", {"Web", "Downloads"}, "Downloads"},
        {"relative", Where::config_home, "XDG_DOWNLOAD_DIR=\"Web\"\n", {"Web", "Downloads"}, "Downloads"},
        {"$HOME glued to a name", Where::config_home, "XDG_DOWNLOAD_DIR=\"$HOMEWeb\"\n", {"Downloads"}, "Downloads"},
        {"no closing quote", Where::config_home, "XDG_DOWNLOAD_DIR=\"$HOME/Web\n", {"Web", "Downloads"}, "Downloads"},
        {"a folder that is not there",
         Where::config_home,
         "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n",
         {"Downloads"},
         "Downloads"},
        {"no downloads line",
         Where::config_home,
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n",
         {"Desktop", "Downloads"},
         "Downloads"},
        {"no user-dirs.dirs", Where::none, "", {"Downloads"}, "Downloads"},
        {"no user-dirs.dirs and no Downloads", Where::none, "", {"Desktop"}, std::nullopt},
        {"a folder that is not there and no Downloads",
         Where::config_home,
         "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n",
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shiftover::testing::Sandbox box;
        const fs::path home = box.dir(path_from_utf8("home"));
        const fs::path config_home = box.dir(path_from_utf8("config"));
        // Made for all cases though one names it: it lies outside home, and it has to exist, since
        // a named folder that is missing gives way to Downloads.
        box.dir(path_from_utf8("elsewhere/Incoming"));
        const std::string root = path_display(box.root());
        // Both variables are declared after box, so they end before the sandbox whose paths they
        // hold.
        shiftover::testing::ScopedEnv home_env("HOME", path_display(home));
        shiftover::testing::ScopedEnv config_env(
            "XDG_CONFIG_HOME",
            c.where == Where::default_config ? std::nullopt : std::optional<std::string>(path_display(config_home)));
        // The sandbox's path is known only at run time, so the table carries a mark that is filled
        // in here.
        const std::string contents = replaced(c.contents, "@ROOT@", root);
        if (c.where == Where::config_home) box.file(path_from_utf8("config/user-dirs.dirs"), contents);
        if (c.where == Where::default_config) box.file(path_from_utf8("home/.config/user-dirs.dirs"), contents);
        for (const char* folder : c.folders) box.dir(home / path_from_utf8(folder));

        // Stays empty when the case expects no folder, so the comparison below also covers "none".
        std::optional<fs::path> expected;
        if (c.found) {
            const std::string found = *c.found;
            // rfind from position 0 can match only at the start, so this asks whether found begins
            // with the mark. The empty name is then handled apart: home / "" would add a trailing
            // separator, and that path does not equal home.
            if (found.rfind("@ROOT@", 0) == 0)
                expected = path_from_utf8(replaced(found, "@ROOT@", root));
            else
                expected = found.empty() ? home : home / path_from_utf8(found);
        }
        EXPECT_EQ(shiftover::platform::downloads_folder(), expected);
    }
}

}  // namespace
