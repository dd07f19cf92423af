// GTK's chooser in a real (virtual) display, driven as a user would: it opens with the
// program's title, a typed path is chosen, and closing it is a cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_dialog.h"
#include "platform/posix/desktop_dialogs.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of the window with exactly this title, once it is shown on the screen (within
// 20 s): keys sent before it is mapped are lost.
std::optional<std::string> wait_for_window(const std::string& title) {
    for (int i = 0; i < 200; ++i) {
        const auto found = shiftover::platform::run_and_capture(
            {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (found && !found->empty()) return found->substr(0, found->find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return shiftover::platform::run_and_capture(argv).has_value();
}

class GtkChooser : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
        if (!shiftover::platform::run_and_capture({"xdotool", "version"})) GTEST_SKIP() << "needs xdotool";
        // No session bus: the portal is not asked, GTK's own chooser opens.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        if (shiftover::platform::desktop::chooser_kind() != "gtk") GTEST_SKIP() << "GTK is not installed";
        folder_ = fs::temp_directory_path() / ("shiftover-gtk-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_F(GtkChooser, TypedPathIsChosenAndTheChooserCarriesTheTitle) {
    const fs::path list = folder_ / "Accounts (2024) é.csv";
    std::ofstream(list) << "Account name\nAcme\n";
    auto chosen = std::async(std::launch::async, [] {
        return shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists",
                                                 {"zip", "csv", "xlsx", "xls"});
    });
    const auto window = wait_for_window("Add the lists TaxDome sent");
    ASSERT_TRUE(window) << "no chooser window appeared";
    // Typing a path opens GTK's location field; Enter chooses what it names. While the
    // field's completion list is open, an Enter only closes that list: Enter again until
    // the chooser answers.
    xdotool({"windowfocus", "--sync", *window});
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    xdotool({"type", "--delay", "15", list.string()});
    for (int enter = 0; enter < 3 && chosen.wait_for(0s) != std::future_status::ready; ++enter) {
        xdotool({"key", "Return"});
        chosen.wait_for(5s);
    }
    ASSERT_EQ(chosen.wait_for(20s), std::future_status::ready) << "the chooser did not answer";
    const auto answer = chosen.get();
    EXPECT_TRUE(answer.available);
    EXPECT_EQ(answer.paths, std::vector<std::string>{list.string()});
}

TEST_F(GtkChooser, EscapeCancelsAndNothingIsChosen) {
    auto chosen = std::async(std::launch::async,
                             [] { return shiftover::platform::choose_folder("Choose TaxDome Drive"); });
    const auto window = wait_for_window("Choose TaxDome Drive");
    ASSERT_TRUE(window) << "no chooser window appeared";
    xdotool({"windowfocus", "--sync", *window});
    xdotool({"key", "Escape"});
    ASSERT_EQ(chosen.wait_for(20s), std::future_status::ready) << "the chooser did not answer";
    const auto answer = chosen.get();
    EXPECT_TRUE(answer.available);
    EXPECT_TRUE(answer.paths.empty());
}

TEST_F(GtkChooser, OpensAtTheStartFolder) {
    // A name typed without a folder is found where the chooser stands: only the start folder
    // holds it.
    const fs::path start = folder_ / "Downloads é";
    fs::create_directories(start);
    const fs::path list = start / "only-here.csv";
    std::ofstream(list) << "Account name\nAcme\n";
    auto chosen = std::async(std::launch::async, [start] {
        return shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists", {"csv"}, start);
    });
    const auto window = wait_for_window("Add the lists TaxDome sent");
    ASSERT_TRUE(window) << "no chooser window appeared";
    xdotool({"windowfocus", "--sync", *window});
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    xdotool({"type", "--delay", "15", "only-here.csv"});
    // As above: Enter again while only the completion list closes.
    for (int enter = 0; enter < 3 && chosen.wait_for(0s) != std::future_status::ready; ++enter) {
        xdotool({"key", "Return"});
        chosen.wait_for(5s);
    }
    if (chosen.wait_for(0s) != std::future_status::ready) {
        // The name was not found there: the chooser (and whatever it shows about the name)
        // is closed before failing.
        for (int i = 0; i < 3 && chosen.wait_for(5s) != std::future_status::ready; ++i) xdotool({"key", "Escape"});
        ASSERT_EQ(chosen.wait_for(20s), std::future_status::ready) << "the chooser did not answer";
        FAIL() << "the chooser did not open at the start folder";
    }
    EXPECT_EQ(chosen.get().paths, std::vector<std::string>{list.string()});
}

}  // namespace
