// A large list file is streamed from disk: sending it does not make the program grow.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "api/client.h"
#include "loopback.h"
#include "platform/path_text.h"

namespace api = shiftover::api;
namespace fs = std::filesystem;

namespace {

// Peak resident memory of this process so far, in KiB (Linux).
std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value follows the label as padded digits and a unit; `stoull` skips the leading blanks
    // and stops at the unit. Without such a line the result is 0, which the test rejects.
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}

TEST(UploadMemory, ALargeFileIsStreamedNotHeld) {
    constexpr std::uint64_t size = 384ull * 1024 * 1024;
    std::random_device random;
    const fs::path path = fs::temp_directory_path() /
                          shiftover::platform::path_from_utf8("shiftover-large-" + std::to_string(random()));
    {
        // The temporary stream closes at the end of this statement, so the file exists with one
        // byte written before `resize_file` extends it.
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, size);  // sparse: takes no disk
    }

    test::LoopbackServer server;
    std::atomic<std::uint64_t> received{0};
    server.http().Post(
        "/sink", [&received](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            // The server shares this process, so its memory counts towards the same peak: the
            // pieces are counted and dropped, never collected.
            reader([&received](const char*, std::size_t n) {
                received += n;
                return true;
            });
            res.set_content(R"({"files":[]})", "application/json");
        });
    server.start();
    const auto connection = test::connection_to(server.address());

    // Read after the server has started, so that its setup is not counted as growth from the
    // upload.
    const auto before = peak_rss_kib();
    auto opened = std::make_unique<shiftover::platform::InputFile>();
    ASSERT_FALSE(opened->open(path));
    const auto result = api::upload(connection, server.address() + "/sink", std::move(opened), size);
    const auto after = peak_rss_kib();
    // Removed ahead of the checks below, since a failing ASSERT returns at once.
    fs::remove(path);

    ASSERT_FALSE(api::error_of(result)) << api::error_of(result)->message;
    EXPECT_EQ(received.load(), size);
    ASSERT_GT(before, 0u) << "peak memory could not be read";
    // 32 * 1024 KiB is 32 MiB, a twelfth of the 384 MiB sent, so holding the whole body would
    // fail.
    EXPECT_LT(after - before, 32u * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
}

}  // namespace
