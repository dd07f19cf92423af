// A whole move from TaxDome Drive as a cloud drive: through FUSE where this machine has it
// (the bench's slow drive: a wait for each first open, EIO on the first read of a share of
// the files), else the same behaviour through the run's reader. Every file arrives once, none
// fails for the drive's passing failures, and each is read once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/path_text.h"
#include "scenario.h"
#include "slow_drive.h"
#include "support/server.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sendtest::Move;
using sendtest::SlowDrive;

constexpr double eio_share = 0.3;

[[maybe_unused]] bool mounted(const fs::path& folder) {
    struct stat here {
    }, above{};
    return ::stat(folder.c_str(), &here) == 0 && ::stat(folder.parent_path().c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

// The arguments as exec wants them, made before the fork: the child of a process with
// threads allocates nothing.
std::vector<char*> exec_args(const std::vector<std::string>& args) {
    std::vector<char*> raw;
    for (const auto& arg : args) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    return raw;
}

[[maybe_unused]] int run_program(const std::vector<std::string>& args) {
    std::vector<char*> raw = exec_args(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bench's slow drive serving `source` at `at`, or nothing where FUSE cannot be had here.
class FuseDrive {
public:
    FuseDrive(const fs::path& source, const fs::path& at, const fs::path& stats) : at_(at), stats_(stats) {
#ifdef SHIFTOVER_SLOW_DRIVE_PATH
        if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
            run_program({"sh", "-c", "command -v fusermount3 >/dev/null"}) != 0)
            return;
        fs::create_directories(at);
        using shiftover::platform::path_display;
        const std::vector<std::string> args{SHIFTOVER_SLOW_DRIVE_PATH,
                                            path_display(source),
                                            path_display(at),
                                            "--open-ms",
                                            "50",
                                            "--eio-share",
                                            std::to_string(eio_share),
                                            "--stats",
                                            path_display(stats)};
        std::vector<char*> raw = exec_args(args);
        child_ = ::fork();
        if (child_ == 0) {
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        // Bounded: a drive that does not mount leaves the test to the run's reader.
        if (child_ > 0 &&
            !sendtest::wait_until([&] { return mounted(at_) || ::waitpid(child_, nullptr, WNOHANG) != 0; }, 30s))
            ::kill(child_, SIGKILL);
        if (!mounted(at_)) {
            if (child_ > 0) ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
#else
        (void)source;
#endif
    }
    ~FuseDrive() { unmount(); }
    FuseDrive(const FuseDrive&) = delete;
    FuseDrive& operator=(const FuseDrive&) = delete;

    bool there() const { return child_ > 0; }
    // Unmounts the drive: its counts are then in its stats file, "… opened O bytes B reads R read X".
    std::string unmount() {
        if (child_ <= 0) return {};
        run_program({"fusermount3", "-u", shiftover::platform::path_display(at_)});
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
        return sendtest::read_file(stats_);
    }

private:
    fs::path at_;
    fs::path stats_;
    pid_t child_ = -1;
};

// Through the run's reader, the files that fail once are chosen by their name, as the FUSE
// drive chooses them by their path: the same on every run.
bool fails_once(const std::string& name) {
    return static_cast<double>(std::hash<std::string>{}(name) % 100) < eio_share * 100;
}

TEST(ReadAhead, AMoveFromACloudDriveSendsEveryFileOnceAndReadsEachOnce) {
    Move move;
    move.make_files({"Alpha", "Beta"}, 40, [](std::size_t i) { return 1000 + 5000 * (i % 7); });
    move.prepare({"Alpha", "Beta"});
    std::uint64_t drive_bytes = 0;
    for (const auto& file : move.listing->files) drive_bytes += file.size;

    FuseDrive fuse(move.drive, move.sandbox / "cloud", move.sandbox / "stats.txt");
    SlowDrive::Rules rules;
    rules.downloads = [](const std::string&) { return true; };
    rules.fails_once = fails_once;
    SlowDrive hook(rules);
    hook.let_downloads_go();
    auto env = move.env();
    fs::path drive = move.drive;
    if (fuse.there()) {
        drive = move.sandbox / "cloud";
    } else {
        env.read = hook.reader();
        std::printf("FUSE is not available here: the cloud drive is played through the run's reader\n");
    }
    sendtest::run_to_end(move.connection, move.id, drive, move.listing, move.progress, env);

    EXPECT_EQ(move.progress->sent.load(), 40u);
    EXPECT_EQ(move.progress->failed.load(), 0u);
    const auto held = shiftover::testing::held_by_server(move.data);
    EXPECT_EQ(shiftover::testing::sent_again_after_stored(held), std::vector<std::string>{});
    EXPECT_EQ(held.documents.size(), 40u);
    EXPECT_FALSE(move.sleeper.waits().empty()) << "some first reads failed and were tried again";
    for (const auto wait : move.sleeper.waits()) EXPECT_EQ(wait, api::read_waits[0]);
    if (fuse.there()) {
        const std::string stats = fuse.unmount();
        unsigned long long files = 0, opened = 0, bytes = 0, reads = 0;
        double read = 0;
        ASSERT_EQ(std::sscanf(stats.c_str(), "files %llu opened %llu bytes %llu reads %llu read %lf", &files, &opened,
                              &bytes, &reads, &read),
                  5)
            << stats;
        EXPECT_EQ(opened, 40u);
        EXPECT_EQ(bytes, drive_bytes) << "each file read once";
    } else {
        for (const auto& [name, reads] : hook.reads()) EXPECT_EQ(reads, fails_once(name) ? 2 : 1) << name;
    }
}

}  // namespace
