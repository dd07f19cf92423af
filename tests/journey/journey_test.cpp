// A whole move through the real pages: the page harness over a real AppState, real task
// threads, the real sending run, and the substitute server as a separate process.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/client.h"
#include "demo_server.h"
#include "drive/listing.h"
#include "net/diagnosis.h"
#include "net/reach.h"
#include "net/report_slot.h"
#include "net/support_mail.h"
#include "platform/temp_folder.h"
#include "page_harness.h"
#include "main/ui/texture.h"
#include "screen_capture.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::TempFolder;
using ui::Drawn;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// With SHIFTOVER_SCREENSHOTS set to a folder (and a display), the journey saves a picture of
// every page there: the user guide's screenshots.
class Screenshots {
public:
    Screenshots() {
        if (const char* folder = std::getenv("SHIFTOVER_SCREENSHOTS")) folder_ = folder;
    }
    bool wanted() const { return !folder_.empty(); }
    void start(PageHarness& h) {
        if (!wanted()) return;
        capture_ = std::make_unique<shiftover::testing::ScreenCapture>(width, height);
        h.input().make_texture = ui::make_rgba_texture;
    }
    void take(PageHarness& h, const std::string& name) {
        if (!capture_) return;
        h.frame();
        EXPECT_TRUE(capture_->save((fs::path(folder_) / (name + ".png")).string())) << name;
    }
    static constexpr int width = 1060;
    static constexpr int height = 1300;

private:
    std::string folder_;
    std::unique_ptr<shiftover::testing::ScreenCapture> capture_;
};

// The connection's key is a secret: it is sent to ZARVO in a header and goes nowhere else.
// This watch holds the program's standard output and error for the whole journey, and
// looks for the key in what is shown, written and sent to support.
class KeyWatch {
public:
    KeyWatch() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~KeyWatch() { release(); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    void know(const std::string& key) {
        key_ = key;
        ASSERT_GE(key_.size(), 32u);
    }
    // The key, or its secret end alone, in a text.
    bool in(std::string_view text) const {
        return !key_.empty() && (text.find(key_) != std::string_view::npos ||
                                 text.find(std::string_view(key_).substr(key_.size() - 32)) != std::string_view::npos);
    }
    void expect_not_shown(const PageHarness& h, const AppState& state, const std::string& where) const {
        for (const auto& text : h.texts()) EXPECT_FALSE(in(text)) << where << ": " << text;
        EXPECT_FALSE(in(state.page_message.value_or(""))) << where;
    }
    void expect_not_in_files(const fs::path& folder) const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_FALSE(this->in(bytes)) << it->path();
        }
    }
    // What the program and the server printed; both are passed on once looked at.
    void expect_not_printed() {
        release();
        EXPECT_FALSE(in(out_)) << "standard output";
        EXPECT_FALSE(in(err_)) << "standard error";
    }

private:
    void release() {
        if (released_) return;
        released_ = true;
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        std::cout << out_;
        std::cerr << err_;
    }
    std::string key_;
    bool released_ = false;
    std::string out_;
    std::string err_;
};

}  // namespace

TEST(Journey, AWholeMoveThroughTheWindow) {
    KeyWatch key_watch;
    TempFolder sandbox;
    const fs::path drive = sandbox.path / "OneDrive" / "TaxDome Drive";
    const fs::path lists = sandbox.path / "lists";
    shiftover::testing::make_demo(drive.string(), lists.string(), 150);
    ASSERT_TRUE(fs::is_directory(drive));
    DemoServer server(sandbox.path / "server");

    AppState state = construct_with({{"A copy in OneDrive: " + drive.string(), drive}});
    Screenshots shots;
    PageHarness h(state, Screenshots::width, shots.wanted() ? Screenshots::height : 2400);
    shots.start(h);
    h.frame();
    shots.take(h, "1-connect");

    // Connect with the pasted "Copy both" text.
    h.set_clipboard(server.address + " " + server.code);
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    EXPECT_EQ(state.address_text, server.address);
    EXPECT_EQ(state.code_text.size(), 16u);
    ASSERT_TRUE(h.click("Connect"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    ASSERT_TRUE(state.connection);
    key_watch.know(state.connection->key);
    const auto look = [&](const std::string& page) {
        shots.take(h, page);
        key_watch.expect_not_shown(h, state, page);
    };
    h.frame();
    EXPECT_TRUE(h.shows("Connected to"));
    EXPECT_TRUE(h.shows("Demo Accounting LLC"));
    look("2-lists-empty");

    // Add the lists by dropping them on the window.
    EXPECT_FALSE(h.find("Next", Drawn::Kind::button)->enabled);
    h.drop(files_in(lists));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    h.frame();
    EXPECT_TRUE(h.find("Accounts"));
    look("3-lists");
    ASSERT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::Drive);

    // List the drive found by itself.
    EXPECT_EQ(state.drive_folder, drive.string());
    look("4-drive");
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_TRUE(state.drive_listing) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.find("account folders"));
    look("5-drive-listed");
    const std::size_t listed = state.drive_listing->listing.files.size();
    EXPECT_GT(listed, 100u);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::CheckImport);
    ASSERT_TRUE(h.run_until([&] { return !state.busy && state.preview; }));

    look("6-check-and-import");
    // Settle every doubtful client and open folder.
    for (int guard = 0; guard < 100; ++guard) {
        h.frame();
        if (h.click("A different client: add as new") || h.click("Leave out")) {
            ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
            ASSERT_FALSE(state.page_message) << *state.page_message;
            continue;
        }
        break;
    }
    h.frame();
    ASSERT_TRUE(h.find("Import", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Import"));
    ASSERT_TRUE(state.import_confirming);
    h.frame();
    look("7-import-now");
    ASSERT_EQ(h.count("Import"), 2u);
    ASSERT_TRUE(h.click_nth("Import", 1));
    if (shots.wanted()) {
        h.run_until([&] { return state.send_progress->done.load() > 20; }, std::chrono::seconds(60));
        look("8-move");
    }
    ASSERT_TRUE(h.run_until([&] { return state.step == Step::Finish && !state.busy; },
                            std::chrono::seconds(120)))
        << state.page_message.value_or("");

    // The check: nothing missing; refused files are left in TaxDome.
    h.frame();
    EXPECT_FALSE(h.shows("not in ZARVO yet. Click Try again"));
    look("9-check");
    if (h.find("Leave these files in TaxDome and finish", Drawn::Kind::checkbox)) {
        EXPECT_FALSE(h.find("Finish", Drawn::Kind::button)->enabled);
        ASSERT_TRUE(h.click("Leave these files in TaxDome and finish", Drawn::Kind::checkbox));
    }
    ASSERT_TRUE(h.find("Finish", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Finish"));
    ASSERT_TRUE(h.run_until([&] { return state.finish_answer.has_value() && !state.busy; }));
    h.frame();
    EXPECT_TRUE(h.shows("Your shiftover is finished"));

    // The report describes every listed file.
    setenv("USERPROFILE", sandbox.path.c_str(), 1);
    ASSERT_TRUE(h.click("Save a report"));
    ASSERT_TRUE(state.report_saved_to) << state.page_message.value_or("");
    const auto report = lines_of(*state.report_saved_to);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "\xEF\xBB\xBF" "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note");
    EXPECT_EQ(report.size(), listed + 1);
    h.frame();
    EXPECT_TRUE(h.shows("Saved to "));
    look("10-finished");

    // Nowhere on disk: not in the report, the temporary copies' folder, the lists, the drive,
    // nor what the server keeps.
    key_watch.expect_not_in_files(sandbox.path);
    const auto temp = platform::private_temp_folder(platform::system_temp_folder(), "Tallowick Shiftover");
    if (const auto* folder = std::get_if<fs::path>(&temp)) key_watch.expect_not_in_files(*folder);

    // Not in a failure of a request that carried it, nor in what support is sent after a
    // search that found no way.
    api::Connection elsewhere = *state.connection;
    elsewhere.address = "http://127.0.0.1:1";
    const auto failed = api::get(elsewhere, "/api/admin/shiftover");
    ASSERT_TRUE(api::error_of(failed));
    EXPECT_FALSE(key_watch.in(api::error_of(failed)->message));
    const auto search = net::find_way("https://127.0.0.1:1");
    ASSERT_TRUE(std::holds_alternative<net::ReachReport>(search));
    const auto& report_of_search = std::get<net::ReachReport>(search);
    EXPECT_FALSE(key_watch.in(net::diagnosis_text(report_of_search)));
    EXPECT_FALSE(key_watch.in(net::support_details(report_of_search)));
    EXPECT_FALSE(key_watch.in(net::support_mail_url(report_of_search)));
    (void)net::report_slot_take();

    // Not in the environment that started programs inherit, nor printed by anyone.
    for (char** env = environ; *env != nullptr; ++env) EXPECT_FALSE(key_watch.in(*env));
    key_watch.expect_not_printed();
}
