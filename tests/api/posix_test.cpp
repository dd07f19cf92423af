// The computer's name where POSIX systems keep it: the hostname program on the PATH. Windows
// reads COMPUTERNAME, tested in tests/windows. The computer's calendar in a time zone set by
// TZ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "api/computer_name.h"
#include "api/continue_offer.h"
#include "loopback.h"
#include "net/http.h"
#include "platform/local_time.h"
#include "platform/tcp.h"
#include "support/environment.h"

namespace api = shiftover::api;

namespace {

using EnvScope = shiftover::testing::ScopedEnv;

// Checks what the program reads from the system it runs on: the computer's name, the round trip of
// a TCP connection and the local date. The tests steer these readings through environment
// variables, a script placed on the PATH and an upload to a loopback server. EnvScope objects sit
// in blocks of their own, because later steps count on the former environment being back.
TEST(Connect, ComputerName) {
    {
        // COMPUTERNAME wins here too when it is set, and its spaces stay, unlike those in the
        // output of the hostname program.
        EnvScope name("COMPUTERNAME", std::string("  OFFICE-PC "));
        EXPECT_EQ(api::computer_name(), "  OFFICE-PC ") << "taken unchanged";
    }
    std::random_device random;
    // The random number keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("shiftover-hostname-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    {
        // The block closes the file before it is run; Linux refuses to execute a file that is
        // still open for writing.
        std::ofstream script(dir / "hostname");
        // The doubled backslashes leave the escapes to the shell's printf, which makes a tab of \t
        // and the byte 0xFF of \377. That byte never occurs in valid UTF-8.
        script << "#!/bin/sh\nprintf ' \\tbüro\\377-pc\\n\\n'\n";
    }
    std::filesystem::permissions(dir / "hostname", std::filesystem::perms::owner_all);
    {
        EnvScope name("COMPUTERNAME", std::nullopt);
        // With this folder as the whole PATH, no other hostname program can be found. The script
        // names its shell by full path, so it starts all the same.
        EnvScope path("PATH", dir.native());
        EXPECT_EQ(api::computer_name(), "büro\xEF\xBF\xBD-pc") << "output trimmed, invalid bytes replaced";
        std::filesystem::remove(dir / "hostname");
        // Asked again in the same process, the name is now empty, so the earlier answer was not
        // kept.
        EXPECT_EQ(api::computer_name(), "") << "no hostname program";
    }
    {
        EnvScope name("COMPUTERNAME", std::nullopt);
        EXPECT_FALSE(api::computer_name().empty()) << "the system's own hostname";
    }
    std::filesystem::remove_all(dir);
}

// Linux gives TCP's own round trip: an upload over a real loopback connection reads it.
TEST(TcpRoundTrip, ALoopbackUploadReadsTheConnectionsOwnRoundTrip) {
    test::LoopbackServer server;
    server.http().Post(
        "/upload", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    const std::size_t size = 8 * 1024 * 1024;
    // Shared with the read function below, so that the test can refill the source for a second
    // upload.
    auto remaining = std::make_shared<std::size_t>(size);
    auto body = std::make_shared<shiftover::net::BodyStream>();
    body->length = size;
    // Hands out at most what the buffer holds and returns 0 once the 8 MiB are used up. The total
    // must match body->length.
    body->read = [remaining](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        const std::size_t n = std::min(capacity, *remaining);
        std::fill(buffer, buffer + n, 't');
        *remaining -= n;
        return n;
    };
    shiftover::net::HttpRequest request;
    request.method = "POST";
    request.url = server.address() + "/upload";
    request.stream = body;
    std::vector<std::chrono::microseconds> round_trips;
    request.watch = std::make_shared<shiftover::net::RequestWatch>();
    // round_trips is captured by reference and must outlive the requests that use this watch.
    request.watch->tcp_round_trip = [&](std::chrono::microseconds rtt) { round_trips.push_back(rtt); };
    // Both uploads go through this one client, since it is the client that keeps the connection
    // open.
    const auto client = test::connection_to(server.address()).client;
    const auto outcome = client->perform(request);
    ASSERT_TRUE(outcome.reply) << outcome.error;
    const std::size_t on_a_new_connection = round_trips.size();
    EXPECT_GT(on_a_new_connection, 0u);
    // The same connection again, kept by the client.
    *remaining = size;
    // The first upload ran the source down to 0. Without the refill above, the body would end at
    // once although its length still promises 8 MiB.
    const auto again = client->perform(request);
    ASSERT_TRUE(again.reply) << again.error;
    EXPECT_GT(round_trips.size(), on_a_new_connection) << "a reused connection is read too";
    for (const auto rtt : round_trips) {
        EXPECT_GT(rtt.count(), 0);
        EXPECT_LT(rtt, std::chrono::seconds(1)) << "a loopback connection";
    }
    // What is no TCP connection gives nothing.
    EXPECT_FALSE(shiftover::platform::tcp_round_trip(0).has_value()) << "standard input";
    EXPECT_FALSE(shiftover::platform::tcp_round_trip(987654).has_value()) << "no such descriptor";
}

TEST(ServerTime, TheComputersZoneAndItsDaylightSavingGiveTheDate) {
    struct Case {
        const char* what;
        const char* zone;
        std::int64_t unix_seconds;
        int year;
        unsigned month, day;
    };
    // New York's rules written out, so that no zone database is needed.
    const char* new_york = "EST5EDT,M3.2.0,M11.1.0";
    // In a TZ rule the number is what must be added to local time to reach UTC, so EST5 lies
    // behind and <+13>-13 ahead. 01:59 UTC less five hours is 20:59 the day before; 11:00 plus
    // thirteen is midnight of the next day. On 30 June, 04:00 less four hours is exactly midnight,
    // while five hours would give 23:00 on the 29th.
    const Case cases[] = {
        {"winter, five hours behind", new_york, 1709603940, 2024, 3, 4},           // 2024-03-05T01:59:00Z
        {"winter, after midnight", new_york, 1709618400, 2024, 3, 5},              // 2024-03-05T06:00:00Z
        {"summer, four hours behind", new_york, 1719717000, 2024, 6, 29},          // 2024-06-30T03:10:00Z
        {"summer, five hours would be wrong", new_york, 1719720000, 2024, 6, 30},  // 2024-06-30T04:00:00Z
        {"thirteen hours ahead", "<+13>-13", 1709636400, 2024, 3, 6},              // 2024-03-05T11:00:00Z
        {"UTC", "UTC0", 1709636400, 2024, 3, 5},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so a zone remembered from the case before would give wrong
        // dates.
        EnvScope zone("TZ", std::string(c.zone));
        const auto date = shiftover::platform::local_date_at(c.unix_seconds);
        ASSERT_TRUE(date.has_value()) << c.what;
        EXPECT_EQ(date->year, c.year) << c.what;
        EXPECT_EQ(date->month, c.month) << c.what;
        EXPECT_EQ(date->day, c.day) << c.what;
    }
    // The offer reads the computer's calendar, and a zone changed while the program runs
    // holds at the next reading.
    const api::ShiftoverSummary summary{
        .status = api::ShiftoverStatus::draft, .from_app = true, .created_at = "2024-03-05T01:59:00Z"};
    {
        EnvScope zone("TZ", std::string(new_york));
        // 01:59 UTC on 5 March is still the evening of 4 March in New York, so the text shows a
        // day earlier than created_at does.
        EXPECT_EQ(api::continue_offer_text(summary),
                  "A shiftover from this app, started 2024-03-04, was not imported yet. Continue it, or start again.");
    }
    {
        EnvScope zone("TZ", std::string("UTC0"));
        EXPECT_TRUE(api::continue_offer_text(summary).starts_with("A shiftover from this app, started 2024-03-05,"));
    }
}

}  // namespace
