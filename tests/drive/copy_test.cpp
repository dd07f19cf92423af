#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "drive/copy.h"
#include "sandbox.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CopyAndHash, EmptyFileIsTheDigestOfNothing) {
    Sandbox box;
    const auto source = box.file("empty.pdf", "");
    std::atomic<bool> stop{false};
    const auto outcome = copy_and_hash(source, box / "copy", stop);
    ASSERT_TRUE(outcome.copy) << outcome.error;
    EXPECT_EQ(outcome.copy->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(outcome.copy->size, 0u);
    EXPECT_TRUE(fs::exists(box / "copy"));
    EXPECT_EQ(fs::file_size(box / "copy"), 0u);
}

TEST(CopyAndHash, FileOfSeveralBuffersIsCopiedWhole) {
    Sandbox box;
    // Three full 1 MiB reads and a short one: a digest or copy that loses a piece at a
    // buffer boundary shows here.
    std::string content(3 * 1048576 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + (i >> 11)) & 0xFF);
    const auto source = box.file("big.bin", content);
    box.file("copy", "an older copy that is longer than nothing and must be truncated");
    std::atomic<bool> stop{false};
    const auto outcome = copy_and_hash(source, box / "copy", stop);
    ASSERT_TRUE(outcome.copy) << outcome.error;
    EXPECT_EQ(outcome.copy->sha256, "61c050553febd371b3996461ecaf968198ff21f476b653a008323b3acd0eb64d");
    EXPECT_EQ(outcome.copy->size, content.size());
    EXPECT_TRUE(read_all(box / "copy") == content);
}

TEST(CopyAndHash, FailuresGiveTheSystemsText) {
    Sandbox box;
    const auto source = box.file("a.pdf", "content");
    std::atomic<bool> stop{false};

    const auto missing = copy_and_hash(box / "missing.pdf", box / "copy1", stop);
    EXPECT_FALSE(missing.copy);
    EXPECT_EQ(missing.error, "No such file or directory");
    EXPECT_FALSE(fs::exists(box / "copy1"));

    const auto no_folder = copy_and_hash(source, box / "no folder/copy", stop);
    EXPECT_FALSE(no_folder.copy);
    EXPECT_EQ(no_folder.error, "No such file or directory");

    const auto a_folder = copy_and_hash(box.root(), box / "copy2", stop);
    EXPECT_FALSE(a_folder.copy);
    EXPECT_EQ(a_folder.error, "Is a directory");
}

TEST(CopyAndHash, WriteFailuresEndTheCopyForSmallAndLargeFiles) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Sandbox box;
    std::atomic<bool> stop{false};
    // A small file is written by the copying thread, a large one beside the hashing.
    for (const std::size_t size : {std::size_t{10}, std::size_t{2 * 1048576 + 3}}) {
        const auto source = box.file("src.bin", std::string(size, 'q'));
        const auto outcome = copy_and_hash(source, "/dev/full", stop);
        EXPECT_FALSE(outcome.copy) << size;
        EXPECT_EQ(outcome.error, "No space left on device") << size;
    }
}

TEST(CopyAndHash, StopSetDuringAFileEndsItAtTheNextRead) {
    Sandbox box;
    const auto fifo = box / "slow source";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    CopyOutcome outcome;
    std::thread copier([&] { outcome = copy_and_hash(fifo, box / "copy", stop); });
    const int feed = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(::write(feed, "abc", 3), 3);
    // Wait, bounded, until the first piece has reached the copy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (fs::file_size(box / "copy", ec) != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    ASSERT_EQ(::write(feed, "def", 3), 3);  // ends the read in progress
    copier.join();
    ::close(feed);
    EXPECT_FALSE(outcome.copy);
    EXPECT_EQ(outcome.error, "stopped");
    EXPECT_EQ(read_all(box / "copy"), "abcdef");
}

TEST(CopyAndHash, StopAlreadySetEndsBeforeReading) {
    Sandbox box;
    const auto source = box.file("a.pdf", "content");
    std::atomic<bool> stop{true};
    const auto outcome = copy_and_hash(source, box / "copy", stop);
    EXPECT_FALSE(outcome.copy);
    EXPECT_EQ(outcome.error, "stopped");
    EXPECT_EQ(fs::file_size(box / "copy"), 0u);
}

}  // namespace
