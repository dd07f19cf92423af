// Sending runs that need what only a POSIX system lets a test make: a pipe in place of a
// listed file, names that are not valid UTF-8, processes that have ended, a relay of POSIX
// sockets that cuts a connection, and the private temporary folder's permissions and links.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "support/environment.h"
#include "relay.h"
#include "scenario.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using sendtest::Move;
using std::chrono::milliseconds;
using std::chrono::seconds;

using sendtest::files_in;
using sendtest::files_open_under;

TEST(Sending, APipeSinceTheListingIsNotedNeverRead) {
    Move move;
    sendtest::write_file(move.drive / "Alpha/pipe now.pdf", "content");
    sendtest::write_file(move.drive / "Alpha/fine.pdf", "fine");
    move.prepare({"Alpha"});
    fs::remove(move.drive / "Alpha/pipe now.pdf");
    ASSERT_EQ(::mkfifo((move.drive / "Alpha/pipe now.pdf").c_str(), 0600), 0);

    move.run();  // ends on its own: the pipe is never read
    EXPECT_EQ(move.progress->sent.load(), 1u);
    EXPECT_EQ(move.progress->failed.load(), 1u);
    for (const auto& result : move.progress->results_copy()) {
        if (result.path != "Alpha/pipe now.pdf") continue;
        EXPECT_EQ(result.state, api::FileState::failed);
        EXPECT_EQ(result.why, api::not_regular_note);
    }
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a pipe is not waited on";
    EXPECT_EQ(files_open_under(move.drive), 0u);
}

TEST(Sending, NamesThatAreNotTextAreReadByTheirOwnName) {
    Move move;
    const std::string bytes = sendtest::content(11, 3000);
    sendtest::write_file(move.drive / "Alpha/scan \xFF.pdf", bytes);
    sendtest::write_file(move.drive / "Alpha/folder \xFE/inner.pdf", "inner");
    move.prepare({"Alpha"});
    ASSERT_EQ(move.listing->files.size(), 2u);

    move.run();
    EXPECT_EQ(move.progress->sent.load(), 2u);
    EXPECT_TRUE(move.sleeper.waits().empty());
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.count("Alpha/scan \xEF\xBF\xBD.pdf"), 1u);
    EXPECT_EQ(stored.find("Alpha/scan \xEF\xBF\xBD.pdf")->second, sendtest::sha256_hex(bytes));
    EXPECT_EQ(stored.count("Alpha/folder \xEF\xBF\xBD/inner.pdf"), 1u);
}

TEST(Sending, CopiesLeftByEarlierRunsAreRemovedOnlyWhenTheirsAndDone) {
    sendtest::Sandbox sandbox;
    const fs::path folder = sandbox.root() / "copies";
    const fs::path outside = sandbox.root() / "outside.pdf";
    sendtest::write_file(outside, "a document the link points at");
    const std::string hex(64, 'a');
    // A process that has ended (its id is free again) and one still running.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    struct Entry {
        std::string name;
        bool removed;
    };
    const std::vector<Entry> entries{
        {std::to_string(ended) + "-" + hex, true},                           // an ended run's copy
        {std::to_string(::getpid()) + "-" + hex, true},                      // this process runs nothing now
        {std::to_string(running) + "-" + hex, false},                        // another instance at work
        {std::to_string(ended) + "-" + std::string(63, 'a'), false},         // not the program's pattern
        {std::to_string(ended) + "-" + std::string(64, 'A'), false},
        {"report.csv", false},
        {"-" + hex, false},
    };
    for (const auto& entry : entries) sendtest::write_file(folder / entry.name, "copy");
    fs::create_symlink(outside, folder / (std::to_string(ended) + "-" + std::string(64, 'b')));
    fs::create_directory(folder / (std::to_string(ended) + "-" + std::string(64, 'c')));

    EXPECT_EQ(api::remove_leftover_copies(folder), 2u);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    for (const auto& entry : entries) EXPECT_EQ(fs::exists(folder / entry.name), !entry.removed) << entry.name;
    EXPECT_TRUE(fs::is_symlink(folder / (std::to_string(ended) + "-" + std::string(64, 'b')))) << "links are left alone";
    EXPECT_EQ(sendtest::read_file(outside), "a document the link points at");
    EXPECT_TRUE(fs::is_directory(folder / (std::to_string(ended) + "-" + std::string(64, 'c'))));
}

TEST(Sending, ARunStartsByRemovingWhatEarlierRunsLeft) {
    Move move;
    sendtest::write_file(move.drive / "Alpha/a.pdf", "a");
    move.prepare({"Alpha"});
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const fs::path leftover = move.copies / (std::to_string(ended) + "-" + std::string(64, 'd'));
    sendtest::write_file(leftover, "a client's document, copied by a run that was closed");
    move.run();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(files_in(move.copies), 0u);
}

TEST(Sending, ConnectionCutInTheMiddleOfAnUploadIsTriedAgain) {
    Move move;
    const std::string bytes = sendtest::content(5, 4 * 1024 * 1024);
    sendtest::write_file(move.drive / "Alpha/big scan.pdf", bytes);
    move.prepare({"Alpha"});

    const int port = std::stoi(move.server->address.substr(move.server->address.rfind(':') + 1));
    sendtest::CuttingRelay relay(port, 2 * 1024 * 1024);  // well past the checks, inside the upload's body
    auto through = std::make_shared<api::Connection>(*move.connection);
    through->address = relay.address();
    sendtest::run_to_end(through, move.id, move.drive, move.listing, move.progress, move.env());

    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_EQ(move.uploads_seen(), 2u);
    EXPECT_EQ(move.sleeper.waits(), (std::vector<seconds>{seconds(2)}));
    ASSERT_EQ(move.progress->results_copy().size(), 1u);
    EXPECT_EQ(move.progress->results_copy().front().state, api::FileState::sent);
    EXPECT_EQ(move.progress->bytes_sent.load(), bytes.size());
    EXPECT_EQ(files_open_under(move.drive), 0u);
    EXPECT_EQ(files_open_under(move.copies), 0u) << "the copy of a cut upload is closed";
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->second, sendtest::sha256_hex(bytes));
}


fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST(TempFolder, PrivateFolderOfThisUser) {
    sendtest::Sandbox sandbox;
    const fs::path base = sandbox.root() / "tmp";
    const fs::path expected = base / ("Tallowick Shiftover-" + std::to_string(::geteuid()));

    // Made with missing parents, closed to others whatever the umask.
    const mode_t old_mask = ::umask(0);
    auto made = shiftover::platform::private_temp_folder(base, "Tallowick Shiftover");
    ::umask(old_mask);
    ASSERT_TRUE(std::holds_alternative<fs::path>(made)) << std::get<std::string>(made);
    EXPECT_EQ(std::get<fs::path>(made), expected);
    EXPECT_EQ(mode_of(expected), fs::perms::owner_all);

    // Our own folder left open to others is closed again and kept.
    fs::permissions(expected, fs::perms::all);
    made = shiftover::platform::private_temp_folder(base, "Tallowick Shiftover");
    ASSERT_TRUE(std::holds_alternative<fs::path>(made));
    EXPECT_EQ(std::get<fs::path>(made), expected);
    EXPECT_EQ(mode_of(expected), fs::perms::owner_all);
}

TEST(TempFolder, LinkPlantedInItsPlaceIsNotFollowed) {
    sendtest::Sandbox sandbox;
    const fs::path base = sandbox.root() / "tmp";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(base);
    fs::create_directories(elsewhere);
    const fs::path planted = base / ("Tallowick Shiftover-" + std::to_string(::geteuid()));
    fs::create_directory_symlink(elsewhere, planted);

    auto made = shiftover::platform::private_temp_folder(base, "Tallowick Shiftover");
    ASSERT_TRUE(std::holds_alternative<fs::path>(made)) << std::get<std::string>(made);
    const fs::path folder = std::get<fs::path>(made);
    EXPECT_NE(folder, planted);
    EXPECT_EQ(folder.parent_path(), base);
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_symlink(planted)) << "the planted link is left alone";
}

// The usual folder cannot be used (a link is planted in its place): every start uses the
// same private folder instead of making one more, and a start sweeps the copies of earlier
// runs from the other ones this user has and removes those that are then empty.
TEST(TempFolder, FallbackFoldersAreReusedAndSweptAtStart) {
    sendtest::Sandbox sandbox;
    const fs::path base = sandbox.root() / "tmp";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(base);
    fs::create_directories(elsewhere);
    const std::string own = "Tallowick Shiftover-" + std::to_string(::geteuid());
    fs::create_directory_symlink(elsewhere, base / own);

    auto first = shiftover::platform::private_temp_folder(base, "Tallowick Shiftover");
    ASSERT_TRUE(std::holds_alternative<fs::path>(first)) << std::get<std::string>(first);
    const fs::path in_use = std::get<fs::path>(first);
    EXPECT_EQ(std::get<fs::path>(shiftover::platform::private_temp_folder(base, "Tallowick Shiftover")), in_use)
        << "a second start makes no new folder";

    // What earlier starts left: a fallback folder with an ended run's copy and a file of
    // another name, and an empty one; beside them a link and a folder of other names.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string copy = std::to_string(ended) + "-" + std::string(64, 'e');
    // Sorted after the one in use, so that starts keep choosing it.
    const fs::path with_copy = base / (own + "-zzzzz1");
    const fs::path with_other = base / (own + "-zzzzz2");
    const fs::path empty = base / (own + "-zzzzz3");
    const fs::path linked = base / (own + "-zzzzz4");
    const fs::path unlike = base / (own + "-zzzz");
    for (const auto& folder : {with_copy, with_other, empty, unlike}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    sendtest::write_file(with_copy / copy, "copy");
    sendtest::write_file(with_other / copy, "copy");
    sendtest::write_file(with_other / "notes.txt", "not a copy");
    sendtest::write_file(elsewhere / copy, "copy behind a link");
    fs::create_directory_symlink(elsewhere, linked);
    sendtest::write_file(in_use / copy, "copy");

    const auto others = shiftover::platform::other_private_temp_folders(base, "Tallowick Shiftover", in_use);
    EXPECT_EQ(others, (std::vector<fs::path>{with_copy, with_other, empty}));

    const shiftover::testing::ScopedEnv tmp("TMPDIR", shiftover::platform::path_display(base));
    EXPECT_EQ(api::remove_leftover_copies(), 3u);
    EXPECT_TRUE(fs::is_directory(in_use)) << "the folder in use stays";
    EXPECT_FALSE(fs::exists(in_use / copy));
    EXPECT_FALSE(fs::exists(with_copy)) << "emptied, then removed";
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(with_other / "notes.txt")) << "what is not a copy stays, and its folder with it";
    EXPECT_FALSE(fs::exists(with_other / copy));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(elsewhere / copy)) << "a link is never followed";
    EXPECT_TRUE(fs::is_directory(unlike));
}

TEST(TempFolder, FolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    sendtest::Sandbox sandbox;
    const fs::path base = sandbox.root() / "tmp";
    const fs::path taken = base / ("Tallowick Shiftover-" + std::to_string(::geteuid()));
    fs::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    ::chmod(taken.c_str(), 0700);

    auto made = shiftover::platform::private_temp_folder(base, "Tallowick Shiftover");
    ASSERT_TRUE(std::holds_alternative<fs::path>(made)) << std::get<std::string>(made);
    EXPECT_NE(std::get<fs::path>(made), taken);
    struct stat info {};
    ASSERT_EQ(::stat(std::get<fs::path>(made).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

}  // namespace
