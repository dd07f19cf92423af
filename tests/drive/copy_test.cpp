/*
 * Runs copy_and_hash on real files in a sandbox and checks the copy's bytes, size and SHA-256
 * digest, or the reason why there is none. An outcome holds copy on success; otherwise error has
 * the text, while failure, side, disk_full and over_limit tell the causes apart. Named pipes and
 * /dev/full provide sources that must be refused and targets that are slow or full. File sizes and
 * expected counts are built around reads of 1 MiB, so a different buffer size in the copier would
 * change what these tests prove.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "drive/copy.h"
#include "sandbox.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, which
// then fails the comparison.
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
    // SHA-256 of zero bytes: an empty source is a success with a digest and an empty copy, not an
    // error.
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
    // The first term steps by 31 from byte to byte, the second adds one more every 2048 bytes:
    // byte 0 is 0, byte 1 is 31 and byte 2048 is 1. The digest below belongs to exactly this
    // content, so changing the formula or the length changes it.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + (i >> 11)) & 0xFF);
    const auto source = box.file("big.bin", content);
    box.file("copy", "an older copy that is longer than nothing and must be truncated");
    std::atomic<bool> stop{false};
    const auto outcome = copy_and_hash(source, box / "copy", stop);
    ASSERT_TRUE(outcome.copy) << outcome.error;
    EXPECT_EQ(outcome.copy->sha256, "61c050553febd371b3996461ecaf968198ff21f476b653a008323b3acd0eb64d");
    EXPECT_EQ(outcome.copy->size, content.size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(read_all(box / "copy") == content);
}

TEST(CopyAndHash, FailuresGiveTheSystemsTextAndWhyTheSourceCouldNotBeRead) {
    Sandbox box;
    const auto source = box.file("a.pdf", "content");
    ASSERT_EQ(::mkfifo((box / "pipe").c_str(), 0600), 0);
    using shiftover::platform::OpenFailure;
    struct Case {
        const char* proves;
        fs::path source;
        fs::path copy;
        std::string error;
        OpenFailure failure;
    };
    const std::vector<Case> cases{
        {"a file that is not there is gone", box / "missing.pdf", box / "copy1", "No such file or directory",
         OpenFailure::gone},
        {"a folder on its way that became a file: gone too", box / "a.pdf/inner.pdf", box / "copy2", "Not a directory",
         OpenFailure::gone},
        {"a folder is no document", box.root(), box / "copy3", "not a regular file", OpenFailure::not_regular},
        // Opened without waiting for a writer, then refused: the test would hang otherwise.
        {"a pipe is never read", box / "pipe", box / "copy4", "not a regular file", OpenFailure::not_regular},
        {"the copy's folder is missing: a failure that may pass", source, box / "no folder/copy",
         "No such file or directory", OpenFailure::other},
    };
    std::atomic<bool> stop{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proves);
        const auto outcome = copy_and_hash(c.source, c.copy, stop);
        EXPECT_FALSE(outcome.copy);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.failure, c.failure);
        // gone and not_regular mean that the source was refused, which has to happen before the
        // copy is created. other stands here for trouble on the copy's side.
        if (c.failure != OpenFailure::other) {
            EXPECT_FALSE(fs::exists(c.copy)) << "nothing is created for a source not read";
        }
    }
}

TEST(CopyAndHash, WriteFailuresEndTheCopyForSmallAndLargeFiles) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Sandbox box;
    std::atomic<bool> stop{false};
    // A small file is written by the copying thread, a large one beside the hashing.
    for (const std::size_t size : {std::size_t{10}, std::size_t{2 * 1048576 + 3}}) {
        const auto source = box.file("src.bin", std::string(size, 'q'));
        // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
        // 10 bytes and 2 MiB + 3 take the two ways of writing, and both must report the same
        // failure.
        const auto outcome = copy_and_hash(source, "/dev/full", stop);
        EXPECT_FALSE(outcome.copy) << size;
        EXPECT_EQ(outcome.error, "No space left on device") << size;
        EXPECT_EQ(outcome.side, shiftover::drive::CopySide::copy) << "the copy's disk failed, not the document";
        EXPECT_TRUE(outcome.disk_full) << size;
    }
    // A copy that cannot be created at all is the copy's failure too, but no full disk.
    const auto source = box.file("src.bin", "q");
    const auto outcome = copy_and_hash(source, box / "no such folder" / "copy", stop);
    EXPECT_EQ(outcome.side, shiftover::drive::CopySide::copy);
    EXPECT_FALSE(outcome.disk_full);
    const auto unread = copy_and_hash(box / "missing.bin", box / "copy", stop);
    EXPECT_EQ(unread.side, shiftover::drive::CopySide::source);
}

TEST(CopyAndHash, ASourceLargerThanItsLimitEndsBeforeTheLimitIsPassed) {
    Sandbox box;
    std::atomic<bool> stop{false};
    const std::string bytes(3 * 1048576 + 7, 'g');
    const auto source = box.file("grown.bin", bytes);
    struct Case {
        std::uint64_t limit;
        bool copied;
    };
    // The limit itself is still allowed: the source has 3 * 1048576 + 7 = 3145735 bytes, so a
    // limit of 3145735 copies it and 3145734 does not. 1048576 ends exactly at a read boundary,
    // and 0 allows no byte.
    for (const Case c :
         {Case{bytes.size(), true}, Case{bytes.size() - 1, false}, Case{1048576, false}, Case{0, false}}) {
        const auto outcome = copy_and_hash(source, box / "copy", stop, c.limit);
        EXPECT_EQ(outcome.copy.has_value(), c.copied) << c.limit;
        EXPECT_EQ(outcome.over_limit, !c.copied) << c.limit;
        // A refused copy leaves its file behind, shortened or empty; file_size would throw if
        // there were none.
        EXPECT_LE(fs::file_size(box / "copy"), c.limit) << "never more than the limit written";
    }
}

TEST(CopyAndHash, StopSetDuringAFileEndsItAtTheNextRead) {
    Sandbox box;
    const auto source = box.file("large.bin", std::string(3 * 1048576, 'q'));
    // The copy goes into a pipe that the test empties, so the copy waits for the test: the
    // stop is set while the first piece is being written, and the copy ends before the next.
    const auto slow_copy = box / "slow copy";
    ASSERT_EQ(::mkfifo(slow_copy.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    CopyOutcome outcome;
    // Opening a pipe waits for its other end, so the copier needs its own thread, started before
    // the open below: each open lets the other go on.
    std::thread copier([&] { outcome = copy_and_hash(source, slow_copy, stop); });
    const int drain = ::open(slow_copy.c_str(), O_RDONLY);
    ASSERT_GE(drain, 0);
    std::vector<char> buffer(65536);
    std::size_t drained = 0;
    for (;;) {
        // A pipe holds 64 KiB by default on Linux, so after 512 KiB the copier is still writing
        // its first 1 MiB. Draining goes on after the stop, or that write would never finish.
        if (drained >= 512 * 1024) stop = true;
        const ssize_t got = ::read(drain, buffer.data(), buffer.size());
        // read returns 0 once the copier has closed its end, which is how the loop learns that the
        // copy is over.
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    // outcome is written by the other thread and may be read only after the join.
    copier.join();
    ::close(drain);
    EXPECT_FALSE(outcome.copy);
    EXPECT_EQ(outcome.error, "stopped");
    EXPECT_EQ(drained, 1048576u) << "one piece of 1 MiB, not more";
}

TEST(CopyAndHash, StopAlreadySetEndsBeforeReading) {
    Sandbox box;
    const auto source = box.file("a.pdf", "content");
    std::atomic<bool> stop{true};
    const auto outcome = copy_and_hash(source, box / "copy", stop);
    EXPECT_FALSE(outcome.copy);
    EXPECT_EQ(outcome.error, "stopped");
    // The copy is created before the flag is looked at, so an empty file remains.
    EXPECT_EQ(fs::file_size(box / "copy"), 0u);
}

}  // namespace
