// Sending runs that need what only a POSIX system lets a test make: reads that wait on a
// pipe, a relay of POSIX sockets that cuts a connection, and the private temporary folder's
// permissions and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/temp_folder.h"
#include "relay.h"
#include "scenario.h"
#include "support/system.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using sendtest::Move;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

std::size_t files_open_under(const fs::path& folder) { return shiftover::testing::files_held_open_under(folder); }

TEST(Sending, PauseWhileThreeFilesAreReadRecordsThemStopped) {
    Move move;
    shiftover::drive::DriveListing listing;
    std::vector<int> writers;
    for (int i = 1; i <= 3; ++i) {
        const fs::path pipe = move.drive / "Alpha" / ("slow " + std::to_string(i) + ".pdf");
        fs::create_directories(pipe.parent_path());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // Held open for writing, so that each read waits for bytes instead of ending.
        writers.push_back(::open(pipe.c_str(), O_RDWR | O_CLOEXEC));
        listing.files.push_back({"Alpha/slow " + std::to_string(i) + ".pdf", 4096, 1700000000000 + i});
    }
    for (int i = 1; i <= 2; ++i) {
        const std::string path = "Alpha/later " + std::to_string(i) + ".pdf";
        sendtest::write_file(move.drive / path, "later");
        listing.files.push_back({path, 5, 1700000000000});
    }
    move.prepare({"Alpha"}, listing);

    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, move.env());
    ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->reading_copy().size() == 3; }, seconds(60)));
    for (int fd : writers) ASSERT_EQ(::write(fd, "abc", 3), 3);
    api::pause_sending(*move.progress);
    for (int fd : writers) ASSERT_EQ(::write(fd, "def", 3), 3);  // wakes a read that began before the pause
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, seconds(60)));
    for (int fd : writers) ::close(fd);

    EXPECT_EQ(move.progress->done.load(), 3u);
    EXPECT_EQ(move.progress->failed.load(), 3u);
    EXPECT_EQ(move.progress->total.load(), 5u);
    for (const auto& result : move.progress->results_copy()) {
        EXPECT_EQ(result.path.rfind("Alpha/slow ", 0), 0u) << result.path;
        EXPECT_EQ(result.why, api::read_failure_note("stopped"));
    }
    EXPECT_TRUE(move.progress->reading_copy().empty());
    EXPECT_EQ(files_open_under(move.drive), 0u) << "stopped reads close their files";
    EXPECT_EQ(files_open_under(move.copies), 0u);
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a stopped read is not tried again";
    EXPECT_EQ(files_in(move.copies), 0u);
    EXPECT_EQ(move.uploads_seen(), 0u);
    EXPECT_TRUE(sendtest::stored_documents(move.data).empty());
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
