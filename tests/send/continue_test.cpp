// A move that is ended at any moment and continued, again and again, from the command line
// ("shiftover-bench send DIR --continue", which continues as "Continue it" does), while the
// server answers errors, cuts replies and is itself ended and started again: in the end
// every file is held once, with its content, and no copy of a document is left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/connect.h"
#include "api/lists.h"
#include "fixture.h"
#include "platform/path_text.h"

extern char** environ;

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// "shiftover-bench send …" with its own temporary folder, its output in a file.
class BenchRun {
public:
    BenchRun(const std::vector<std::string>& args, const fs::path& temp, const fs::path& output) {
        std::vector<std::string> env_strings{"TMPDIR=" + temp.native()};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env_strings.emplace_back(*e);
        std::vector<char*> env;
        for (auto& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        std::vector<std::string> all{SHIFTOVER_BENCH_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BenchRun() { kill(); }
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for the end until `deadline`; its exit code, or nothing while it still runs.
    std::optional<int> wait_until(Clock::time_point deadline) {
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return std::nullopt;
    }
    // Ended as a closed program is: at once, with no chance to tidy up.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Files in the folders where runs put their copies of documents.
std::size_t copies_below(const fs::path& temp) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(temp, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string top = fs::relative(it->path(), temp).begin()->native();
        count += it->is_regular_file() && top.rfind("Tallowick Shiftover", 0) == 0;
    }
    return count;
}

TEST(ContinuedFromTheCommandLine, KilledAnyTimeWhileTheServerFailsEveryFileArrivesOnce) {
    sendtest::Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome";
    const fs::path data = sandbox.root() / "data";
    const fs::path temp = sandbox.root() / "tmp";
    fs::create_directories(temp);
    // Three clients, files from a few bytes to a few MiB (read in several pieces).
    std::map<std::string, std::string> files;
    const char* accounts[] = {"Acme Ltd", "Berg & Sons", "Cora Ruiz"};
    for (std::size_t i = 0; i < 36; ++i) {
        const std::string path = std::string(accounts[i % 3]) + "/" + (i % 2 ? "2023/" : "") + "doc " +
                                 std::to_string(i) + ".pdf";
        const std::size_t size = i % 9 == 0 ? 2 * 1048576 + i : 1000 + 731 * i;
        files[path] = sendtest::content(i + 1, size);
        sendtest::write_file(drive / shiftover::platform::path_from_utf8(path), files[path]);
    }

    auto server = std::make_unique<sendtest::ZarvoServer>(data);
    const int port = server->port();
    std::mt19937 random(20240618);  // the same kill points on every run of the test
    std::uniform_int_distribution<int> kill_after_ms(100, 2500);
    std::uniform_int_distribution<int> fault_seed(1, 1000000);
    const auto faulty = [&] {
        return std::vector<std::string>{"--faults", "seed=" + std::to_string(fault_seed(random)) +
                                                        ",error=503:0.06,error=500:0.03,drop=0.05,delay=2,"
                                                        "only=/api/admin/shiftover/"};
    };
    server = std::make_unique<sendtest::ZarvoServer>(data, faulty(), port);

    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string code = sendtest::issue_code(data);
        BenchRun run({"send", shiftover::platform::path_display(drive), "--server", server->address, "--code", code,
                      "--continue"},
                     temp,
                     sandbox.root() / shiftover::platform::path_from_utf8("round " + std::to_string(round) + ".txt"));
        ASSERT_TRUE(run.started());
        const auto kill_at = Clock::now() + milliseconds(kill_after_ms(random));
        if (round % 3 == 1) {
            // The server too is ended in the middle, and comes back where it was.
            std::this_thread::sleep_for(milliseconds(kill_after_ms(random) / 3));
            server->kill_hard();
            std::this_thread::sleep_for(milliseconds(150));
            server = std::make_unique<sendtest::ZarvoServer>(data, faulty(), port);
        }
        if (!run.wait_until(kill_at)) run.kill();  // unless it ended by itself: finished, or failed at a fault
    }

    // Continued once more, to its end, with a server that no longer fails.
    server = std::make_unique<sendtest::ZarvoServer>(data, std::vector<std::string>{}, port);
    const fs::path last_output = sandbox.root() / "last round.txt";
    BenchRun last({"send", shiftover::platform::path_display(drive), "--server", server->address, "--code",
                   sendtest::issue_code(data), "--continue"},
                  temp, last_output);
    ASSERT_TRUE(last.started());
    const auto exit_code = last.wait_until(Clock::now() + std::chrono::seconds(120));
    const std::string printed = sendtest::read_file(last_output);
    ASSERT_TRUE(exit_code.has_value()) << "the last run did not end\n" << printed;
    EXPECT_EQ(*exit_code, 0) << printed;
    EXPECT_NE(printed.find("continuing shiftover"), std::string::npos) << printed;
    EXPECT_NE(printed.find("total 36 done 36"), std::string::npos) << printed;
    EXPECT_NE(printed.find("failed 0 gone 0"), std::string::npos) << printed;

    // Held once each, with the drive's content; nothing else; each content kept once.
    const auto held = sendtest::stored_documents(data);
    for (const auto& [path, bytes] : files) {
        ASSERT_EQ(held.count(path), 1u) << path;
        EXPECT_EQ(held.find(path)->second, sendtest::sha256_hex(bytes)) << path;
    }
    EXPECT_EQ(held.size(), files.size());
    EXPECT_EQ(sendtest::stored_blobs(data), files.size());
    // The server keeps a repeated upload once, so only what arrived shows a run that sent a
    // file again after the server had said it was stored.
    EXPECT_EQ(sendtest::sent_again_after_stored(data), std::vector<std::string>{});
    // The runs that were killed left copies of documents; the later runs removed them.
    EXPECT_EQ(copies_below(temp), 0u) << "copies of documents were left behind";
}

// A draft whose Accounts list ZARVO holds goes on with that list, as "Continue it" does: the
// listing and the import are made again, and no list is added to it.
TEST(ContinuedFromTheCommandLine, ADraftGoesOnWithItsOwnLists) {
    sendtest::Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome";
    const fs::path data = sandbox.root() / "data";
    const fs::path temp = sandbox.root() / "tmp";
    fs::create_directories(temp);
    sendtest::write_file(drive / "Acme Ltd/2023/return.pdf", sendtest::content(1, 5000));
    sendtest::write_file(drive / "Berg & Sons/letter.pdf", sendtest::content(2, 700));
    const fs::path accounts = sandbox.root() / "Accounts.csv";
    sendtest::write_file(accounts,
                         "Account name,Email\nAcme Ltd,office@acme.example.com\nBerg & Sons,berg@example.com\n");
    sendtest::ZarvoServer server(data);

    // The draft, made as the lists step makes it.
    auto connected = api::connect(server.address, sendtest::issue_code(data));
    ASSERT_TRUE(std::holds_alternative<api::Connected>(connected));
    const auto& connection = *std::get<api::Connected>(connected).connection;
    auto added = api::add_lists(connection, std::nullopt, {accounts});
    ASSERT_TRUE(std::holds_alternative<api::ListsAdded>(added));
    const std::int64_t id = std::get<api::ListsAdded>(added).id;

    const fs::path output = sandbox.root() / "continued.txt";
    BenchRun run({"send", shiftover::platform::path_display(drive), "--server", server.address, "--code",
                  sendtest::issue_code(data), "--continue"},
                 temp, output);
    ASSERT_TRUE(run.started());
    const auto exit_code = run.wait_until(Clock::now() + std::chrono::seconds(120));
    const std::string printed = sendtest::read_file(output);
    ASSERT_TRUE(exit_code.has_value()) << "the run did not end\n" << printed;
    EXPECT_EQ(*exit_code, 0) << printed;
    EXPECT_NE(printed.find("continuing shiftover " + std::to_string(id) + " (draft)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("total 2 done 2"), std::string::npos) << printed;

    const auto record = api::get_shiftover(connection, id);
    ASSERT_FALSE(api::error_of(record));
    const auto& files = std::get<nlohmann::json>(record).at("files");
    ASSERT_EQ(files.size(), 1u) << "the draft's own list, and no other: " << files.dump();
    EXPECT_EQ(sendtest::stored_documents(data).size(), 2u);
}

}  // namespace
