// A whole move through the real pages: the page harness over a real AppState, real task
// threads, the real sending run, and the substitute server as a separate process, with the
// names and files real offices have.
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/client.h"
#include "demo_server.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "drive/locate.h"
#include "fixture.h"
#include "main/ui/texture.h"
#include "net/diagnosis.h"
#include "net/reach.h"
#include "net/support_mail.h"
#include "page_harness.h"
#include "platform/csv.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "screen_capture.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/system.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::platform::path_display;
using shiftover::platform::path_from_utf8;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::Sandbox;
using ui::Drawn;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(path_display(entry.path()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> lines_of(const fs::path& file) {
    const std::string text = shiftover::testing::read_file(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A journey is judged by its progress, never by a total time: it fails when nothing the
// window shows of it moves on for this long, however slow the machine.
constexpr std::chrono::seconds stall_limit{120};

// How far a journey got, as the window's state shows it: it changes whenever a step, a
// task, the listing or the sending run moves on.
std::string progress_shown(const AppState& state) {
    std::string shown = std::to_string(static_cast<int>(state.step)) + "|" + (state.busy ? state.busy->text : "") +
                        "|" + state.page_message.value_or("") + "|" + (state.connect.connection ? "c" : "") +
                        (state.move.import.preview ? "p" : "") + (state.move.drive.listing ? "l" : "") +
                        (state.move.check.finish_answer ? "f" : "") + (state.move.check.report_saved_to ? "r" : "");
    if (state.drive.progress) {
        std::lock_guard lock(state.drive.progress->lock);
        shown += "|" + std::to_string(state.drive.progress->files) + "," +
                 std::to_string(state.drive.progress->account_folders);
    }
    if (const auto& run = state.run.progress) {
        for (const auto* count : {&run->total, &run->done, &run->have, &run->sent, &run->bytes_sent, &run->failed})
            shown += "," + std::to_string(count->load());
        shown += run->running.load() ? "+" : "-";
    }
    return shown;
}

// Runs frames until `done` holds; false when the journey's progress stalled first.
// `moved` hears of each new point of progress.
bool run_while_moving(PageHarness& h, const AppState& state, const std::function<bool()>& done,
                      const std::function<void(const std::string&)>& moved = {}) {
    std::string last = progress_shown(state);
    auto last_moved = std::chrono::steady_clock::now();
    for (;;) {
        if (h.run_until(done, std::chrono::milliseconds(0))) return true;  // one frame
        const std::string now = progress_shown(state);
        if (now != last) {
            last = now;
            last_moved = std::chrono::steady_clock::now();
            if (moved) moved(now);
        } else if (std::chrono::steady_clock::now() - last_moved > stall_limit) {
            std::string notes;
            if (const auto& run = state.run.progress) {
                if (const auto hold = run->hold_copy()) notes += "\n  holding: " + *hold;
                if (const auto room = run->room_wait_copy()) notes += "\n  waiting for room: " + *room;
                for (const auto& path : run->reading_copy()) notes += "\n  in hand: " + path;
                if (state.run.upload_pace)
                    notes += "\n  files in flight: " + std::to_string(state.run.upload_pace->files_in_flight());
                for (const auto& result : run->results_copy())
                    if (result.state == api::FileState::failed)
                        notes += "\n  failed: " + result.path + ": " + result.why;
            }
            ADD_FAILURE() << "no progress for " << stall_limit.count() << " s; last seen: " << last << notes;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// With SHIFTOVER_SCREENSHOTS set to a folder (and a display), the journey saves a picture of
// every page there: the user guide's screenshots.
class Screenshots {
public:
    Screenshots() {
        if (auto folder = platform::env_path("SHIFTOVER_SCREENSHOTS")) folder_ = *folder;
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
        EXPECT_TRUE(capture_->save(folder_ / path_from_utf8(name + ".png"))) << name;
    }
    static constexpr int width = 1060;
    static constexpr int height = 1300;

private:
    fs::path folder_;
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
        for (const auto& file : shiftover::testing::files_below(folder))
            EXPECT_FALSE(in(shiftover::testing::read_file(file))) << path_display(file);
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

// The office network, when the test runs on one: the server over HTTPS under a name only the
// office's proxy knows, with a certificate from an authority the system trusts. On Linux
// office_network.sh makes it and names the proxy, which the program finds in HTTPS_PROXY; the
// Windows test stage sets the proxy in the system's settings instead. Otherwise plain HTTP on
// 127.0.0.1.
struct Office {
    Office() {
        const auto host = platform::env_text("SHIFTOVER_OFFICE_HOST");
        if (!host) return;
        host_ = *host;
        cert_ = platform::env_text("SHIFTOVER_OFFICE_CERT").value_or("");
        key_ = platform::env_text("SHIFTOVER_OFFICE_KEY").value_or("");
        // The program finds the proxy where users' computers name it.
        if (const auto proxy = platform::env_text("SHIFTOVER_OFFICE_PROXY"))
            shiftover::testing::set_env_text("HTTPS_PROXY", *proxy);
    }
    bool on() const { return !host_.empty(); }
    std::vector<std::string> server_arguments() const {
        if (!on()) return {};
        return {"--cert", cert_, "--key", key_};
    }
    // The address users are given: the server's name and port.
    std::string address_of(const DemoServer& server) const {
        if (!on()) return server.address;
        return "https://" + host_ + server.address.substr(server.address.rfind(':'));
    }
    // Only the proxy can find the server: from this computer its name leads nowhere.
    bool name_unknown_here(const std::string& address) const {
        const auto error = net::try_way(address, net::ReachWay{});
        return error && error->kind == net::FailureKind::HostNotFound;
    }

private:
    std::string host_, cert_, key_;
};

// The rows of a CSV file as the report writes it (quoted fields may hold commas, quotes and
// line breaks; the byte-order mark is passed over).
std::vector<std::vector<std::string>> csv_rows(const fs::path& file) {
    return shiftover::platform::read_csv_text(shiftover::testing::read_file(file)).rows;
}

// Every listed file of the drive is, on the server, either stored exactly once with the
// drive's content, or not stored at all because it was refused or left out.
void expect_holdings_match_drive(const fs::path& drive, const std::vector<std::string>& listed, const fs::path& data,
                                 const std::set<std::string>& not_brought) {
    const auto held = sendtest::stored_documents(data);
    ASSERT_FALSE(listed.empty());
    for (const auto& path : listed) {
        const auto copies = held.count(path);
        if (not_brought.count(path)) {
            EXPECT_EQ(copies, 0u) << path << " was left in TaxDome, yet the server holds it";
            continue;
        }
        ASSERT_EQ(copies, 1u) << path << " is held " << copies << " times";
        const auto on_disk = sendtest::read_file(drive::resolve_listed_path(drive, path));
        EXPECT_EQ(held.find(path)->second, sendtest::sha256_hex(on_disk)) << path;
    }
    EXPECT_EQ(held.size() + not_brought.size(), listed.size()) << "the server holds documents the drive does not";
    // The server keeps a repeated upload once, so only what arrived shows a file sent again
    // after the server had answered "stored" for it.
    EXPECT_EQ(sendtest::sent_again_after_stored(data), std::vector<std::string>{});
}

std::vector<std::string> listed_paths(const AppState& state) {
    std::vector<std::string> paths;
    for (const auto& file : state.move.drive.listing->listing.files) paths.push_back(file.path);
    return paths;
}

// Connects by pasting the "Copy both" text, as a user does.
void connect_through_window(PageHarness& h, AppState& state, const std::string& address, const std::string& code) {
    h.set_clipboard(address + " " + code);
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    ASSERT_EQ(state.connect.address_text, address);
    ASSERT_TRUE(h.click("Connect"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.connect.connection) << state.page_message.value_or("");
}

// Saves the report through the window and reads its rows back (header first).
std::vector<std::vector<std::string>> saved_report(PageHarness& h, AppState& state, const fs::path& home) {
    const shiftover::testing::ScopedEnv profile("USERPROFILE", path_display(home));
    state.move.check.report_saved_to.reset();
    EXPECT_TRUE(h.click("Save a report"));
    EXPECT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    if (!state.move.check.report_saved_to) {
        ADD_FAILURE() << state.page_message.value_or("no report");
        return {};
    }
    return csv_rows(path_from_utf8(*state.move.check.report_saved_to));
}

// Settles every doubtful client and open folder, then imports.
void settle_and_import(PageHarness& h, AppState& state) {
    for (int guard = 0; guard < 100; ++guard) {
        h.frame();
        if (h.click("A different client: add as new") || h.click("Leave out")) {
            ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
            ASSERT_FALSE(state.page_message) << *state.page_message;
            continue;
        }
        break;
    }
    h.frame();
    ASSERT_TRUE(h.find("Import", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Import"));
    ASSERT_TRUE(state.move.import.confirming);
    h.frame();
    ASSERT_EQ(h.count("Import"), 2u);
}

// A demo TaxDome Drive of `files` files with its lists, and the server with its demo firm on
// the office network, each answer delayed by `delay_ms` when given, committing `faults` too.
struct OfficeMove {
    OfficeMove(int files, int delay_ms, const std::string& faults = {}) {
        shiftover::testing::make_demo(drive, lists, files);
        auto arguments = office.server_arguments();
        std::string committed = faults;
        if (delay_ms > 0)
            committed += (committed.empty() ? "" : ",") + std::string("delay=") + std::to_string(delay_ms);
        if (!committed.empty())
            arguments.insert(arguments.end(), {"--faults", committed + ",only=/api/admin/shiftover/"});
        server = std::make_unique<DemoServer>(data, arguments);
        address = office.address_of(*server);
    }
    // A new run of the program, with the drive found by itself.
    AppState new_state() const { return construct_with({{"A copy in OneDrive: " + path_display(drive), drive}}); }

    Sandbox sandbox;
    fs::path drive = sandbox.root() / "OneDrive" / "TaxDome Drive";
    fs::path lists = sandbox.root() / "lists";
    fs::path data = sandbox.root() / "server";
    Office office;
    std::unique_ptr<DemoServer> server;
    std::string address;
};

// Adds the lists by dropping them and lists the drive found by itself.
void lists_and_listing(PageHarness& h, AppState& state, const fs::path& lists) {
    h.drop(files_in(lists));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    h.frame();
    ASSERT_TRUE(h.click("Next"));
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
}

// On to Check and import, every doubt settled, the window "Import now?" open.
void up_to_the_import(PageHarness& h, AppState& state) {
    ASSERT_TRUE(h.click("Next"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy && state.move.import.preview; }));
    settle_and_import(h, state);
}

// "Continue it" on the offer, the drive listed again: sending goes on until the check.
void continue_to_the_check(PageHarness& h, AppState& state) {
    h.frame();
    ASSERT_TRUE(h.click("Continue it")) << "no offer to continue";
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Drive) << state.page_message.value_or("");
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
        << state.page_message.value_or("");
    h.frame();
}

// "Finish" on the check page, leaving refused files in TaxDome when there are any.
void finish_through_window(PageHarness& h, AppState& state) {
    if (h.find("Leave these files in TaxDome and finish", Drawn::Kind::checkbox)) {
        ASSERT_TRUE(h.click("Leave these files in TaxDome and finish", Drawn::Kind::checkbox));
    }
    ASSERT_TRUE(h.click("Finish"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return state.move.check.finish_answer.has_value() && !state.busy; }));
}

// The files of a report that were neither brought over nor already in ZARVO.
std::set<std::string> not_brought_over(const std::vector<std::vector<std::string>>& rows) {
    std::set<std::string> paths;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() == 5 && rows[i][1] != "Brought over" && rows[i][1] != "Already in ZARVO")
            paths.insert(rows[i][0]);
    return paths;
}

// An office's computer: the user's profile folder and its company OneDrive named with
// letters beyond ASCII, TaxDome Drive synced into that OneDrive, and in it the files real
// offices have besides the demo's: names with accents and CJK, a path longer than 260
// characters, a read-only file, and one that another program holds open.
struct OfficeComputer {
    explicit OfficeComputer(const Sandbox& sandbox)
        : profile(sandbox.root() / "Users" / path_from_utf8("Jürgen Müller-Łukasiewicz")),
          onedrive(profile / path_from_utf8("OneDrive - Müller GmbH")),
          drive(onedrive / "TaxDome Drive"),
          lists(sandbox.root() / "lists"),
          profile_env("USERPROFILE", path_display(profile)),
          onedrive_env("OneDrive", path_display(onedrive)) {
        shiftover::testing::make_demo(drive, lists, 150);
        // The first client's folder: one that holds TaxDome's folders, so that it is imported.
        for (const auto& folder : drive::list_subfolders(drive)) {
            if (fs::is_directory(folder.path / "Private")) {
                client = folder.path;
                break;
            }
        }
        const auto write = [&](std::string_view relative, std::string_view content) {
            const fs::path file = drive::resolve_listed_path(client, relative);
            shiftover::testing::write_file(file, content);
            return file;
        };
        write("Private/Steuerbescheid Müller – 2023 (Änderung).pdf", "Bescheid");
        write("Firm docs shared with client/契約書 2024年.pdf", "contract");
        write("Client uploaded documents/Ærø Résumé.docx", "résumé");
        std::string deep = "Client uploaded documents";
        for (int year = 2018; year < 2024; ++year)
            deep += "/Jahresabschluss und Belege " + std::to_string(year) + " – geprüft";
        long_path = write(deep + "/Kontoauszug Dezember – Sparkasse Köln.pdf", "deep statement");
        read_only = write("Private/Gesellschaftsvertrag (schreibgeschützt).pdf", "read only");
        shiftover::testing::make_read_only(read_only);
        open_elsewhere = write("Private/Lohnabrechnung März.xlsx", "open in a spreadsheet");
    }

    // The candidate the program's own search found in the OneDrive folder.
    std::string onedrive_label() const { return "A copy in OneDrive: " + path_display(drive); }
    // A file's path as the listing names it.
    std::string listed(const fs::path& file) const {
        std::string path;
        for (const auto& piece : file.lexically_relative(drive))
            path.append(path.empty() ? "" : "/").append(path_display(piece));
        return path;
    }

    fs::path profile, onedrive, drive, lists, client, long_path, read_only, open_elsewhere;
    shiftover::testing::ScopedEnv profile_env, onedrive_env;
};

}  // namespace

// What reading `file` for sending gives now.
std::string read_error_of(const fs::path& file, const fs::path& scratch) {
    std::atomic<bool> stop{false};
    return drive::copy_and_hash(file, scratch, stop).error;
}

TEST(Journey, AWholeMoveThroughTheWindow) {
    KeyWatch key_watch;
    Sandbox sandbox;
    OfficeComputer computer(sandbox);
    const fs::path& drive = computer.drive;
    const fs::path& lists = computer.lists;
    ASSERT_TRUE(fs::is_directory(computer.client));
    EXPECT_GT(computer.long_path.native().size(), 260u);
    Office office;
    DemoServer server(sandbox.root() / "server", office.server_arguments());
    const std::string address = office.address_of(server);
    if (office.on()) {
        EXPECT_TRUE(office.name_unknown_here(address));
    }

    // The program's own search finds the copy in the company OneDrive.
    AppState state = construct();
    sendtest::RecordingSleeper sleeper;
    state.env.sleep = sleeper.sleeper();
    Screenshots shots;
    PageHarness h(state, Screenshots::width, shots.wanted() ? Screenshots::height : 2400);
    shots.start(h);
    h.frame();
    shots.take(h, "1-connect");

    // Connect with the pasted "Copy both" text.
    h.set_clipboard(address + " " + server.code);
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    EXPECT_EQ(state.connect.address_text, address);
    EXPECT_EQ(state.connect.code_text.size(), 16u);
    ASSERT_TRUE(h.click("Connect"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    ASSERT_TRUE(state.connect.connection);
    key_watch.know(state.connect.connection->key);
    if (office.on()) {
        // Only through the office's proxy, and there both TLS stacks trust the office's
        // authority where the system keeps it.
        const auto found = net::remembered_way();
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->way.proxy) << "the server's name is known only to the proxy";
        for (const auto tls : {net::TlsChoice::AppTls, net::TlsChoice::SystemTls}) {
            const auto error = net::try_way(address, net::ReachWay{found->way.proxy, tls});
            EXPECT_FALSE(error) << (tls == net::TlsChoice::AppTls ? "the program's TLS: " : "the system's TLS: ")
                                << (error ? error->text : std::string());
        }
    }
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
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    h.frame();
    EXPECT_TRUE(h.find("Accounts"));
    look("3-lists");
    ASSERT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::Drive);

    // The copy in OneDrive, found by the program itself (a drive labelled TaxDome may come
    // first: the user picks the copy).
    h.frame();
    ASSERT_TRUE(h.find(computer.onedrive_label(), Drawn::Kind::radio)) << "the OneDrive copy was not found";
    if (state.drive.text != path_display(drive)) {
        ASSERT_TRUE(h.click(computer.onedrive_label(), Drawn::Kind::radio));
    }
    EXPECT_EQ(state.drive.text, path_display(drive));
    look("4-drive");
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.find("account folders"));
    look("5-drive-listed");
    const std::size_t listed = state.move.drive.listing->listing.files.size();
    EXPECT_GT(listed, 100u);
    const auto listed_now = listed_paths(state);
    for (const auto& file : {computer.long_path, computer.read_only, computer.open_elsewhere})
        EXPECT_NE(std::find(listed_now.begin(), listed_now.end(), computer.listed(file)), listed_now.end())
            << computer.listed(file);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::CheckImport);
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy && state.move.import.preview; }));

    look("6-check-and-import");
    // Settle every doubtful client and open folder.
    settle_and_import(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    look("7-import-now");
    // A spreadsheet is open in another program that lets nobody else read it.
    shiftover::testing::HeldWithoutSharing spreadsheet(computer.open_elsewhere);
    const std::string held_error = spreadsheet.held() ? read_error_of(computer.open_elsewhere, sandbox.root() / "probe")
                                                      : std::string();
    // A line of 20 Mbit/s: the run lasts a few seconds, so that the test acts between its
    // first stored document and its end (at full speed on loopback the run may end, and its
    // check start, within one frame).
    state.run.upload_pace->choose({api::SpeedMode::at_most, 20.0, false});
    ASSERT_TRUE(h.click_nth("Import", 1));
    if (shots.wanted()) {
        run_while_moving(h, state, [&] { return state.run.progress->done.load() > 20; });
        look("8-move");
    }
    // Where no other program can hold a file unshared, a document goes missing on the server
    // instead: deleted in ZARVO once it arrived, before the check that follows the run (the
    // check starts from a frame of the window, and none is drawn meanwhile).
    std::optional<std::string> deleted_on_server;
    if (!spreadsheet.held()) {
        ASSERT_TRUE(run_while_moving(h, state, [&] { return state.run.progress->sent.load() > 0; }))
            << state.page_message.value_or("");
        for (const auto& result : state.run.progress->results_copy())
            if (result.state == api::FileState::sent) deleted_on_server = result.path;
        ASSERT_TRUE(deleted_on_server);
        const std::string deleted = shiftover::testing::run_server_tool(
            {"delete-document", "--data", shiftover::testing::server_path(sandbox.root() / "server"), "--path",
             *deleted_on_server});
        EXPECT_EQ(deleted, "deleted 1\n");
    }
    state.run.upload_pace->choose({api::SpeedMode::full, 20.0, false});
    ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
        << state.page_message.value_or("");

    if (deleted_on_server) {
        // The check misses it; "Try again" sends it, and only it.
        h.frame();
        EXPECT_TRUE(h.shows("1 file is not in ZARVO yet. Click Try again: only these are read and sent."));
        ASSERT_TRUE(h.click("Try again"));
        ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
            << state.page_message.value_or("");
        EXPECT_EQ(state.run.progress->sent.load(), 1u) << "only the file missing on the server is sent";
        const auto results = state.run.progress->results_copy();
        const auto sent = std::find_if(results.begin(), results.end(),
                                       [](const api::FileResult& r) { return r.state == api::FileState::sent; });
        ASSERT_NE(sent, results.end());
        EXPECT_EQ(sent->path, *deleted_on_server);
    }

    if (spreadsheet.held()) {
        // The run noted the file it could not read, after trying again, and went on.
        ASSERT_FALSE(held_error.empty());
        const auto results = state.run.progress->results_copy();
        const auto held_result = std::find_if(results.begin(), results.end(), [&](const api::FileResult& r) {
            return r.path == computer.listed(computer.open_elsewhere);
        });
        ASSERT_NE(held_result, results.end());
        EXPECT_EQ(held_result->state, api::FileState::failed);
        EXPECT_EQ(held_result->why, api::read_failure_note(held_error));
        EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::seconds>(api::read_waits.begin(), api::read_waits.end())));
        EXPECT_EQ(state.run.progress->failed.load(), 1u);
        h.frame();
        EXPECT_TRUE(h.shows("not in ZARVO yet. Click Try again"));
        // The other program closes the file; the user tries again.
        spreadsheet.release();
        ASSERT_TRUE(h.click("Try again"));
        ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
            << state.page_message.value_or("");
        EXPECT_EQ(state.run.progress->sent.load(), 1u) << "only the file that was held is sent";
    }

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
    ASSERT_TRUE(run_while_moving(h, state, [&] { return state.move.check.finish_answer.has_value() && !state.busy; }));
    h.frame();
    EXPECT_TRUE(h.shows("Your shiftover is finished"));

    // The report describes every listed file; it is saved in the user's profile.
    ASSERT_TRUE(h.click("Save a report"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));  // written off the window's thread
    ASSERT_TRUE(state.move.check.report_saved_to) << state.page_message.value_or("");
    const fs::path report_file = path_from_utf8(*state.move.check.report_saved_to);
    EXPECT_EQ(report_file.parent_path(), computer.profile);
    const auto report = lines_of(report_file);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0],
              "\xEF\xBB\xBF"
              "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note");
    EXPECT_EQ(report.size(), listed + 1);

    // File by file: the report names every listed file once, and the server holds each
    // file brought over exactly once, with the drive's content.
    const auto rows = csv_rows(report_file);
    std::set<std::string> reported, not_brought;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u) << "row " << i;
        EXPECT_TRUE(reported.insert(rows[i][0]).second) << rows[i][0] << " is reported twice";
        const std::string& result = rows[i][1];
        EXPECT_NE(result, "Not brought over yet") << rows[i][0];
        if (result != "Brought over" && result != "Already in ZARVO") not_brought.insert(rows[i][0]);
    }
    for (const auto& file : state.move.drive.listing->listing.files)
        EXPECT_TRUE(reported.count(file.path)) << file.path;
    for (const auto& file : {computer.long_path, computer.read_only, computer.open_elsewhere})
        EXPECT_FALSE(not_brought.count(computer.listed(file))) << computer.listed(file);
    expect_holdings_match_drive(drive, listed_paths(state), sandbox.root() / "server", not_brought);
    h.frame();
    EXPECT_TRUE(h.shows("Saved to "));
    look("10-finished");
    // Nowhere on disk: not in the report, the temporary copies' folder, the lists, the drive,
    // nor what the server keeps.
    key_watch.expect_not_in_files(sandbox.root());
    const auto temp = platform::private_temp_folder(platform::system_temp_folder(), "Tallowick Shiftover");
    if (const auto* folder = std::get_if<fs::path>(&temp)) key_watch.expect_not_in_files(*folder);

    // Not in a failure of a request that carried it, nor in what support is sent after a
    // search that found no way.
    api::Connection elsewhere = *state.connect.connection;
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

    // Not in the environment that started programs inherit, nor printed by anyone.
    for (const auto& entry : shiftover::testing::environment_entries()) EXPECT_FALSE(key_watch.in(entry));
    key_watch.expect_not_printed();
}

// The same journey cut short: the program is ended while it sends, started again,
// connected with a new code, and the shiftover continued; nothing arrives twice.
TEST(Journey, ClosedWhileSendingThenContinuedWithNothingSentTwice) {
    // Every answer a little slow, so that the program is surely ended in the middle.
    OfficeMove move(400, 15);
    const fs::path& drive = move.drive;
    const fs::path& lists = move.lists;
    const fs::path& data = move.data;
    const std::string& address = move.address;
    DemoServer& server = *move.server;
    const Sandbox& sandbox = move.sandbox;

    // The first run, in a process of its own: it says when documents have arrived, and is
    // then ended as a closed program is, without any chance to tidy up.
    {
        shiftover::testing::ChildTest first("Journey", "FirstRunUntilSending",
                                            {{"SHIFTOVER_TEST_ADDRESS", address},
                                             {"SHIFTOVER_TEST_CODE", server.code},
                                             {"SHIFTOVER_TEST_DRIVE", path_display(drive)},
                                             {"SHIFTOVER_TEST_LISTS", path_display(lists)},
                                             {"SHIFTOVER_TEST_CHANNEL", path_display(sandbox / "first run says")}},
                                            sandbox / "first run says");
        // Until it says "sending", each new word is a point of its progress.
        std::optional<std::string> said;
        auto last_moved = std::chrono::steady_clock::now();
        while (said != "sending" && !first.wait(std::chrono::milliseconds(0)) &&
               std::chrono::steady_clock::now() - last_moved < stall_limit) {
            auto word = first.said(std::chrono::milliseconds(200));
            if (word && word != said) said = std::move(word), last_moved = std::chrono::steady_clock::now();
        }
        first.kill();
        ASSERT_EQ(said.value_or("nothing"), "sending") << "the first run did not get to sending";
    }
    const std::size_t held_when_closed = sendtest::stored_documents(data).size();
    EXPECT_GE(held_when_closed, 40u);

    // Started again: a new code, the offer to continue, the drive listed again.
    const std::string code = shiftover::testing::issue_code(data);
    AppState state = move.new_state();
    PageHarness h(state, 1060, 2400);
    h.frame();
    connect_through_window(h, state, address, code);
    if (::testing::Test::HasFatalFailure()) return;
    h.frame();
    ASSERT_TRUE(h.find("Continue it", Drawn::Kind::button)) << "no offer to continue";
    ASSERT_TRUE(h.click("Continue it"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Drive) << state.page_message.value_or("");
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(run_while_moving(h, state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    h.frame();
    // A continued shiftover goes on sending as soon as the drive is listed.
    EXPECT_EQ(state.step, Step::Move);
    ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
        << state.page_message.value_or("");

    // The second run found what the first had sent, and sent only the rest.
    ASSERT_TRUE(state.run.progress);
    EXPECT_GE(state.run.progress->have.load(), held_when_closed);
    h.frame();
    EXPECT_FALSE(h.shows("not in ZARVO yet. Click Try again"));
    finish_through_window(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    expect_holdings_match_drive(drive, listed_paths(state), data,
                                not_brought_over(saved_report(h, state, sandbox.root())));
}

// TaxDome Drive changes while the move lasts: files listed are deleted and renamed before
// they are sent, and one already brought over is renamed before the program is started
// again. The first run says which files are gone; continued after a restart, the move
// ends "Finished" with every file of the drive held once, renamed ones under their new
// names and never twice.
TEST(Journey, FilesDeletedAndRenamedMeanwhileThenContinuedAfterARestart) {
    OfficeMove move(150, 0);
    const fs::path& drive = move.drive;
    const fs::path& data = move.data;
    const std::string& address = move.address;
    const auto renamed = [](const std::string& path) {
        return path.substr(0, path.rfind('/')) + "/renamed " + path.substr(path.rfind('/') + 1);
    };

    std::vector<std::string> deleted, moved;
    std::string moved_after_sending;
    {
        AppState state = move.new_state();
        PageHarness h(state, 1060, 2400);
        h.frame();
        connect_through_window(h, state, address, move.server->code);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(state.step, Step::Lists);
        lists_and_listing(h, state, move.lists);
        if (::testing::Test::HasFatalFailure()) return;

        // Documents of clients' folders, far apart in the listing.
        std::vector<std::string> documents;
        for (const auto& file : state.move.drive.listing->listing.files)
            if (file.path.rfind("Old scans", 0) != 0 && file.path.ends_with(".pdf") && file.size < 1'000'000)
                documents.push_back(file.path);
        ASSERT_GE(documents.size(), 40u);
        deleted = {documents[3], documents[17]};
        moved = {documents[9], documents[25]};

        up_to_the_import(h, state);
        if (::testing::Test::HasFatalFailure()) return;
        // Meanwhile, in TaxDome Drive.
        for (const auto& path : deleted) fs::remove(drive::resolve_listed_path(drive, path));
        for (const auto& path : moved)
            fs::rename(drive::resolve_listed_path(drive, path), drive::resolve_listed_path(drive, renamed(path)));
        ASSERT_TRUE(h.click_nth("Import", 1));
        ASSERT_TRUE(run_while_moving(h, state, [&] { return state.step == Step::Finish && !state.busy; }))
            << state.page_message.value_or("");

        // Not waited on: the run says they are gone, and offers a new listing.
        h.frame();
        EXPECT_EQ(state.run.progress->gone.load(), 4u);
        EXPECT_EQ(state.run.progress->failed.load(), 0u);
        EXPECT_TRUE(h.shows("4 files are not in ZARVO yet."));
        EXPECT_TRUE(h.shows("4 files that were listed are no longer in TaxDome Drive"));
        EXPECT_TRUE(h.find("List TaxDome Drive again", Drawn::Kind::button));
        EXPECT_FALSE(h.find("Finish", Drawn::Kind::button));
        const auto rows = saved_report(h, state, move.sandbox.root());
        std::set<std::string> gone_rows, reported;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 5u);
            EXPECT_TRUE(reported.insert(rows[i][0]).second) << rows[i][0];
            if (rows[i][1] == "No longer in TaxDome Drive") gone_rows.insert(rows[i][0]);
            if (moved_after_sending.empty() && rows[i][1] == "Brought over" && rows[i][0].rfind("Old scans", 0) != 0)
                moved_after_sending = rows[i][0];
        }
        EXPECT_EQ(reported.size(), state.move.drive.listing->listing.files.size()) << "every listed file once";
        EXPECT_EQ(gone_rows, (std::set<std::string>{deleted[0], deleted[1], moved[0], moved[1]}));
        ASSERT_FALSE(moved_after_sending.empty());
    }  // the program is closed

    // Already in ZARVO, then renamed in TaxDome Drive while the program was closed.
    fs::rename(drive::resolve_listed_path(drive, moved_after_sending),
               drive::resolve_listed_path(drive, renamed(moved_after_sending)));

    AppState state = move.new_state();
    PageHarness h(state, 1060, 2400);
    h.frame();
    connect_through_window(h, state, address, shiftover::testing::issue_code(data));
    if (::testing::Test::HasFatalFailure()) return;
    continue_to_the_check(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_FALSE(h.shows("not in ZARVO yet. Click Try again")) << "ZARVO has the new listing";
    finish_through_window(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    h.frame();
    EXPECT_TRUE(h.shows("Your shiftover is finished"));
    expect_holdings_match_drive(drive, listed_paths(state), data,
                                not_brought_over(saved_report(h, state, move.sandbox.root())));
    const auto held = sendtest::stored_documents(data);
    for (const auto& path : deleted) EXPECT_EQ(held.count(path), 0u) << path;
    for (const auto& path : moved) {
        EXPECT_EQ(held.count(path), 0u) << path;
        EXPECT_EQ(held.count(renamed(path)), 1u) << renamed(path);
    }
    EXPECT_EQ(held.count(moved_after_sending), 0u) << "the renamed document is not kept under its old name too";
    EXPECT_EQ(held.count(renamed(moved_after_sending)), 1u);
}

// ZARVO stops accepting the app's key in the middle of sending (access taken back in Firm
// Settings). The message leads back to Connect, the address kept; a new code continues the
// move where the server's record says, and it ends "Finished" with every file held once.
TEST(Journey, AKeyRefusedWhileSendingThenConnectedAgainAndFinished) {
    // The server revokes the key as the 31st document upload arrives, with
    // most of the move still to send, however fast or busy the machine.
    OfficeMove move(300, 0, "revoke=31");
    const fs::path& drive = move.drive;
    const fs::path& data = move.data;
    const std::string& address = move.address;

    AppState state = move.new_state();
    PageHarness h(state, 1060, 2400);
    h.frame();
    connect_through_window(h, state, address, move.server->code);
    if (::testing::Test::HasFatalFailure()) return;
    lists_and_listing(h, state, move.lists);
    if (::testing::Test::HasFatalFailure()) return;
    up_to_the_import(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(h.click_nth("Import", 1));
    ASSERT_TRUE(run_while_moving(h, state, [&] {
        return state.run.progress->total.load() > 0 && !state.run.progress->running.load();
    })) << "the run did not end";
    h.frame();
    ASSERT_TRUE(state.run.progress->fatal_copy()) << "the run ended without the key refused";
    EXPECT_TRUE(h.shows(*state.run.progress->fatal_copy()));
    // Documents in flight beside the 31st may be refused with it: what counts is that every
    // document the server stored was counted, and no more.
    const std::uint64_t sent_before = state.run.progress->sent.load();
    EXPECT_GE(sent_before, 1u);
    EXPECT_LE(sent_before, 30u);
    EXPECT_EQ(sendtest::stored_documents(data).size(), sent_before) << "every stored document was counted as sent";
    EXPECT_LT(state.run.progress->done.load(), state.run.progress->total.load());
    ASSERT_TRUE(h.click("Connect again"));
    ASSERT_EQ(state.step, Step::Connect);
    EXPECT_EQ(state.connect.address_text, address);
    EXPECT_TRUE(state.connect.code_text.empty());
    h.frame();
    ASSERT_TRUE(h.find("Connect", Drawn::Kind::button));

    connect_through_window(h, state, address, shiftover::testing::issue_code(data));
    if (::testing::Test::HasFatalFailure()) return;
    continue_to_the_check(h, state);  // the offer picks the move up
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_FALSE(h.shows("not in ZARVO yet. Click Try again"));
    EXPECT_GE(state.run.progress->have.load(), sent_before) << "what arrived before is not sent again";
    finish_through_window(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    expect_holdings_match_drive(drive, listed_paths(state), data,
                                not_brought_over(saved_report(h, state, move.sandbox.root())));
}

// The first run of the journey above, ended by it: it connects, adds the lists, lists the
// drive, imports, and says "sending" once documents have arrived; then goes on sending until
// it is ended (at most ten minutes).
TEST(Journey, DISABLED_FirstRunUntilSending) {
    using shiftover::testing::child_setting;
    const fs::path drive = path_from_utf8(child_setting("SHIFTOVER_TEST_DRIVE"));
    const fs::path lists = path_from_utf8(child_setting("SHIFTOVER_TEST_LISTS"));
    const fs::path channel = path_from_utf8(child_setting("SHIFTOVER_TEST_CHANNEL"));
    // Tells the parent of its progress, at most once a second.
    std::chrono::steady_clock::time_point last_told{};
    const auto tell = [&](const std::string& progress) {
        if (std::chrono::steady_clock::now() - last_told < std::chrono::seconds(1)) return;
        last_told = std::chrono::steady_clock::now();
        shiftover::testing::child_says(channel, "at " + progress);
    };
    Office office;
    AppState state = construct_with({{"A copy in OneDrive: " + path_display(drive), drive}});
    PageHarness h(state, 1060, 2400);
    h.frame();
    connect_through_window(h, state, child_setting("SHIFTOVER_TEST_ADDRESS"), child_setting("SHIFTOVER_TEST_CODE"));
    ASSERT_EQ(state.step, Step::Lists);
    h.drop(files_in(lists));
    ASSERT_TRUE(run_while_moving(
        h, state, [&] { return !state.busy; }, tell));
    h.frame();
    ASSERT_TRUE(h.click("Next"));
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(run_while_moving(
        h, state, [&] { return !state.busy; }, tell));
    ASSERT_TRUE(h.click("Next"));
    ASSERT_TRUE(run_while_moving(
        h, state, [&] { return !state.busy && state.move.import.preview; }, tell));
    settle_and_import(h, state);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(h.click_nth("Import", 1));
    ASSERT_TRUE(run_while_moving(
        h, state, [&] { return state.run.progress->sent.load() >= 40; }, tell));
    shiftover::testing::child_says(channel, "sending");
    h.run_until([] { return false; }, std::chrono::minutes(10));
}
