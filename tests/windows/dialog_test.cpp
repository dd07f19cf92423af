// The system's file and folder dialogs open with their titles and report a cancel as a
// cancel, not as a missing dialog. Needs a display; the test stage gives one.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/windows/win_text.h"

namespace {

using shiftover::platform::DialogAnswer;

BOOL CALLBACK first_visible(HWND window, LPARAM found) {
    if (!::IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Asks on a thread of its own, as the program does, waits for that thread's dialog window,
// reads its title and closes it as the Cancel button would.
template <typename Ask>
std::optional<DialogAnswer> ask_and_cancel(Ask ask, std::string& title) {
    std::optional<DialogAnswer> answer;
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> done{false};
    std::thread asking([&] {
        thread_id = ::GetCurrentThreadId();
        answer = ask();
        done = true;
    });
    HWND dialog = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dialog == nullptr && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (thread_id != 0) ::EnumThreadWindows(thread_id, first_visible, reinterpret_cast<LPARAM>(&dialog));
        if (done) break;  // ended without showing anything
    }
    if (dialog != nullptr) {
        wchar_t text[256] = {};
        ::GetWindowTextW(dialog, text, 256);
        title = shiftover::platform::utf8_from_wide(text);
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    if (dialog == nullptr && !done) {
        // A dialog that cannot be seen cannot be closed: end here rather than wait for ever.
        ADD_FAILURE() << "no dialog window appeared";
        std::_Exit(1);
    }
    asking.join();
    return answer;
}

TEST(Dialogs, FilesAndFolderOpenAndTellACancel) {
    if (!shiftover::platform::env_text("SHIFTOVER_TEST_DIALOGS")) GTEST_SKIP() << "no display to show a dialog on";
    std::string title;
    const auto files = ask_and_cancel(
        [] {
            return shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists",
                                                     {"zip", "csv", "xlsx", "xls"});
        },
        title);
    ASSERT_TRUE(files);
    EXPECT_EQ(title, "Add the lists TaxDome sent");
    EXPECT_TRUE(files->available);
    EXPECT_TRUE(files->paths.empty());

    title.clear();
    const auto folder = ask_and_cancel([] { return shiftover::platform::choose_folder("Choose TaxDome Drive"); },
                                       title);
    ASSERT_TRUE(folder);
    EXPECT_EQ(title, "Choose TaxDome Drive");
    EXPECT_TRUE(folder->available);
    EXPECT_TRUE(folder->paths.empty());
}

}  // namespace
