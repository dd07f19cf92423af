// Where the Drive page's chooser opens: at the folder its text names, or the nearest folder
// above it that exists, so that a mistyped or moved folder still opens close by.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "move/drive_step.h"
#include "move/state.h"
#include "platform/path_text.h"
#include "support/sandbox.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using shiftover::app::AppState;
using shiftover::platform::path_display;
using shiftover::platform::path_from_utf8;

TEST(DriveChooserStart, OpensAtTheNamedFolderOrTheNearestOneAboveIt) {
    shiftover::testing::Sandbox box;
    const fs::path drive = box.dir(path_from_utf8("TaxDome Drive"));
    const fs::path client = box.dir(path_from_utf8("TaxDome Drive/Acme Ltd é"));
    box.file(path_from_utf8("TaxDome Drive/notes.txt"));
    const std::string root = path_display(box.root());
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    struct Case {
        const char* name;
        std::string text;  // the Drive page's text
        std::optional<fs::path> start;
    } const cases[] = {
        {"the folder itself", path_display(client), client},
        {"with a trailing separator", path_display(client) + sep, client},
        {"with white space around it", "  " + path_display(drive) + "\t", drive},
        {"a folder that is not there", root + sep + "TaxDome Drive" + sep + "Gone Inc", drive},
        {"several levels that are not there", root + sep + "TaxDome Drive" + sep + "a" + sep + "b" + sep + "c", drive},
        {"a file, not a folder", root + sep + "TaxDome Drive" + sep + "notes.txt", drive},
        {"a way up and back", path_display(client) + sep + ".." + sep + "Gone Inc", drive},
        {"a blank text", "   ", std::nullopt},
        {"a relative text", "TaxDome Drive", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.drive.text = c.text;
        EXPECT_EQ(shiftover::app::drive_chooser_start(shiftover::app::drive_folder_path(state)), c.start);
    }
}

TEST(DriveChooserStart, FolderFoundByTheProgramOpensUnderItsOwnName) {
    // Its shown text cannot name it (the name is not valid text): the chooser still opens
    // there, not at the folder above it.
    shiftover::testing::Sandbox box;
    fs::path odd;
    try {
        odd = box.dir(shiftover::testing::name_that_is_not_text() / path_from_utf8("TaxDome Drive"));
    } catch (const std::exception&) {
        // Wine keeps names as UTF-8 and cannot hold a lone surrogate; Windows and Linux can.
        GTEST_SKIP() << "this file system cannot hold a name that is not valid text";
    }
    AppState state;
    shiftover::app::show_drive_folder(state, odd);
    EXPECT_EQ(shiftover::app::drive_chooser_start(shiftover::app::drive_folder_path(state)), odd);
}

}  // namespace
