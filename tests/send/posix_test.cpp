// Sending runs that need what only a POSIX system lets a test make: a pipe in place of a
// listed file, names that are not valid UTF-8, processes that have ended, a relay of POSIX
// sockets that cuts a connection, the private temporary folder's permissions and links, and
// a small file system for the copies.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "api/copy_room.h"
#include "platform/disk_space.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "relay.h"
#include "scenario.h"
#include "small_disk.h"
#include "support/environment.h"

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
        {std::to_string(ended) + "-" + hex, true},                    // an ended run's copy
        {std::to_string(::getpid()) + "-" + hex, true},               // this process runs nothing now
        {std::to_string(running) + "-" + hex, false},                 // another instance at work
        {std::to_string(ended) + "-" + std::string(63, 'a'), false},  // not the program's pattern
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
    EXPECT_TRUE(fs::is_symlink(folder / (std::to_string(ended) + "-" + std::string(64, 'b'))))
        << "links are left alone";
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
    sendtest::Relay relay(port, 2 * 1024 * 1024);  // well past the checks, inside the upload's body
    auto through = std::make_shared<api::Connection>(*move.connection);
    through->address = relay.address();
    sendtest::run_to_end(through, move.id, move.drive, move.listing, move.progress, move.env());

    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_EQ(move.uploads_seen(), 2u) << "the server never had the whole body: it asks for it again";
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a cut connection is waited out, not counted as a try";
    EXPECT_EQ(move.sleeper.hold_waits(), (std::vector<seconds>{seconds(1)}));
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

// A temporary folder where a link to another folder was planted in place of this user's.
struct PlantedLink {
    explicit PlantedLink(const fs::path& root) : base(root / "tmp"), elsewhere(root / "elsewhere") {
        fs::create_directories(base);
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, planted);
    }
    const std::string own = "Tallowick Shiftover-" + std::to_string(::geteuid());
    fs::path base;
    fs::path elsewhere;
    fs::path planted = base / own;
};

TEST(TempFolder, LinkPlantedInItsPlaceIsNotFollowed) {
    sendtest::Sandbox sandbox;
    const PlantedLink link(sandbox.root());
    const fs::path& base = link.base;
    const fs::path& planted = link.planted;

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
    const PlantedLink link(sandbox.root());
    const fs::path& base = link.base;
    const fs::path& elsewhere = link.elsewhere;
    const std::string& own = link.own;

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

// A file system of 4 MB for the copies, mounted in a mount namespace of this process's own
// (root mounts directly; anyone else through a user namespace of their own), so that nothing
// of it is seen outside and it goes with the process whatever happens.
class SmallFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = enter_private_mounts();
        if (!why.empty()) GTEST_SKIP() << "no small file system can be mounted here: " << why;
        point_ = outer_.dir("small disk");
        if (::mount("tmpfs", point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0)
            GTEST_SKIP() << "no small file system can be mounted here: mount tmpfs: " << std::strerror(errno);
        mounted_ = true;
        copies_ = point_ / "Tallowick Shiftover";
        fs::create_directories(copies_);
    }
    void TearDown() override {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }

    // What the file system has free, as any program asks it.
    std::uint64_t free_bytes() const {
        struct statvfs info {};
        if (::statvfs(point_.c_str(), &info) != 0) return 0;
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    fs::path copies_;

private:
    static bool write_text(const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        out.close();
        return static_cast<bool>(out);
    }
    // Empty once this process has mounts of its own; otherwise why it cannot.
    static std::string enter_private_mounts() {
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        } else {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return std::string("not root, and no user namespace: ") + std::strerror(errno);
            if (!write_text("/proc/self/setgroups", "deny") ||
                !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return "the user namespace could not be set up";
        }
        // Mounts made from here on stay in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making mounts private: ") + std::strerror(errno);
        return {};
    }

    sendtest::Sandbox outer_;
    fs::path point_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, CopiesKeepTheDiskReserveFree) {
    sendtest::move_through_small_disk({copies_, [this] { return free_bytes(); }});
}

// A disk that gives no figures is written to as it comes: a copy it cannot hold fails on the
// full disk, names it, and its partial file goes at once.
TEST_F(SmallFileSystem, AFullDiskWithoutFiguresIsNamedAndTheCopyRemoved) {
    Move move;
    move.copies = copies_;
    const std::string bytes = sendtest::content(9, 5'000'000);
    sendtest::write_file(move.drive / "Alpha/video.pdf", bytes);
    move.prepare({"Alpha"});
    auto env = move.env();
    env.disk = [](const fs::path&) { return std::optional<shiftover::platform::DiskSpace>(); };
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    ASSERT_EQ(move.progress->results_copy().size(), 1u);
    const auto result = move.progress->results_copy().front();
    EXPECT_EQ(result.state, api::FileState::failed);
    EXPECT_EQ(result.why, api::disk_full_note(shiftover::platform::disk_name(copies_), std::strerror(ENOSPC)));
    EXPECT_EQ(result.why.find("TaxDome Drive"), std::string::npos) << result.why;
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a full disk is not tried again blindly";
    EXPECT_EQ(files_in(copies_), 0u);
    EXPECT_EQ(files_open_under(copies_), 0u);
    EXPECT_EQ(move.uploads_seen(), 0u);
}

TEST(DiskSpace, FiguresAndNameOfTheDiskOfAFolder) {
    sendtest::Sandbox sandbox;
    const fs::path deep = sandbox.dir("a/b");
    const auto space = shiftover::platform::disk_space(deep);
    ASSERT_TRUE(space);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(deep.c_str(), &info), 0);
    EXPECT_EQ(space->size, static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize);
    EXPECT_GT(space->block, 0u);
    EXPECT_FALSE(shiftover::platform::disk_space(sandbox / "no such folder"));

    // The mount point: the same device as the folder, and the folder above it is another.
    const fs::path name = shiftover::platform::path_from_utf8(shiftover::platform::disk_name(deep));
    struct stat of_folder {
    }, of_disk{};
    ASSERT_EQ(::stat(deep.c_str(), &of_folder), 0);
    ASSERT_EQ(::stat(name.c_str(), &of_disk), 0) << name;
    EXPECT_EQ(of_disk.st_dev, of_folder.st_dev);
    if (name != name.root_path()) {
        struct stat above {};
        ASSERT_EQ(::stat(name.parent_path().c_str(), &above), 0);
        EXPECT_NE(above.st_dev, of_disk.st_dev);
    }
    EXPECT_EQ(shiftover::platform::disk_name(fs::path("/proc/self")), "/proc");
}

}  // namespace
