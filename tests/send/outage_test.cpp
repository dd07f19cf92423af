// Whole runs against the substitute server behind a relay that goes away and comes back:
// ZARVO restarting, the office's line or proxy down, answers lost after the work was done.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "api/outage_hold.h"
#include "api/sending.h"
#include "drive/copy.h"
#include "net/reach.h"
#include "platform/path_text.h"
#include "relay.h"
#include "scenario.h"
#include "support/server.h"

namespace {

namespace api = shiftover::api;
using sendtest::Move;
using sendtest::Relay;
using std::chrono::seconds;

// A run of `count` files through the relay; its hold asks again after a short real pause, so
// that an outage of the test's making is asked about a bounded number of times.
struct RelayedMove {
    // Holds the direct connection, used for the setup; through is the one that the relay stands in
    // front of.
    Move move;
    std::unique_ptr<Relay> relay;
    std::shared_ptr<api::Connection> through;

    explicit RelayedMove(std::size_t count, std::size_t size = 40'000) {
        // File i gets size + i bytes, so no two files of a run are equally long: with the default,
        // 40,000 for the first and 40,059 for the sixtieth.
        move.make_files({"Alpha", "Beta"}, count, [size](std::size_t i) { return size + i; });
        // Preparation finishes before the relay exists, so an outage can only meet the run itself
        // and never the setup.
        move.prepare({"Alpha", "Beta"});
        const int port = std::stoi(move.server->address.substr(move.server->address.rfind(':') + 1));
        relay = std::make_unique<Relay>(port);
        // A copy, so that changing the address leaves move.connection pointing straight at the
        // server. Tests rely on that for a way around the relay.
        through = std::make_shared<api::Connection>(*move.connection);
        through->address = relay->address();
    }

    api::SendEnvironment env() {
        api::SendEnvironment env = move.env();
        // The length asked for is recorded, but the real pause is 20 ms whatever it was. Six waits
        // of 1, 2, 4, 8, 16 and 30 seconds, 61 in all, pass in about 120 ms. Once stop is set
        // there is no pause at all, so a paused run is not held up here.
        env.hold_wait = [record = move.sleeper.hold_waiter()](seconds wait, const std::atomic<bool>& stop) {
            record(wait, stop);
            if (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        return env;
    }

    // Builds a new environment on each call but keeps the same id and progress, so a second call
    // after the run has ended carries on with the same shiftover. A test that changes the
    // environment has to call start_sending_run itself.
    void start() { api::start_sending_run(through, move.id, move.drive, move.listing, move.progress, env()); }
    bool wait_for(const std::function<bool()>& condition) {
        return sendtest::wait_until(condition, std::chrono::minutes(2));
    }
    bool ended() {
        return wait_for([&] { return !move.progress->running.load(); });
    }
    bool holding() {
        // A hold shows as a line of text in the progress; the line is absent while nothing is
        // being waited for.
        return wait_for([&] { return move.progress->hold_copy().has_value(); });
    }
};

// The notes of the files that failed, for a test's message.
std::string failed_notes(api::SendProgress& p) {
    std::string notes;
    // Only failed files are listed, each on a line of its own, so the text is empty when nothing
    // failed and adds nothing to the message.
    for (const auto& r : p.results_copy())
        if (r.state == api::FileState::failed) notes += "\n  " + r.path + ": " + r.why;
    return notes;
}

// Every listed file ended brought over or already there, once, and the server counted nothing
// as sent again.
void expect_every_file_once(RelayedMove& m, std::size_t count) {
    auto& p = *m.move.progress;
    EXPECT_EQ(p.failed.load(), 0u) << "no file fails because ZARVO was away" << failed_notes(p);
    EXPECT_EQ(p.done.load(), count);
    // Each file has to fall under exactly one of the two counts. Together with done, this catches
    // a file counted twice as well as one left out.
    EXPECT_EQ(p.sent.load() + p.have.load(), count);
    // The documents come as a multimap, so a path listed twice would push the size above count
    // instead of hiding behind its first entry.
    EXPECT_EQ(sendtest::stored_documents(m.move.data).size(), count);
    EXPECT_EQ(shiftover::testing::sent_again_after_stored(m.move.data), std::vector<std::string>{});
    // A run that has ended must not leave its waiting line behind.
    EXPECT_EQ(p.hold_copy(), std::nullopt);
}

TEST(Outage, ZarvoAwayInTheMiddleOfARunIsWaitedOut) {
    RelayedMove m(60);
    m.start();
    // Ten of sixty files are over before the relay goes, so the outage falls inside the sending
    // with work still left to do.
    ASSERT_TRUE(m.wait_for([&] { return m.move.progress->sent.load() >= 10; }));
    m.relay->set(Relay::Mode::away);
    ASSERT_TRUE(m.holding());
    EXPECT_EQ(m.move.progress->hold_copy(),
              "ZARVO has not answered since 14:02. The move goes on by itself as soon as it answers.");
    // Asked again and again while away, and still no file has failed.
    ASSERT_TRUE(m.wait_for([&] { return m.move.sleeper.hold_waits().size() >= 8; }));
    EXPECT_EQ(m.move.progress->failed.load(), 0u);
    EXPECT_TRUE(m.move.progress->running.load()) << "the run does not end by itself while files are left";
    const auto waits = m.move.sleeper.hold_waits();
    // The wait doubles from one second, and the sixth would be 32 but is held to 30. Only the
    // first six are compared, since the number of asks made by now depends on timing.
    EXPECT_EQ(std::vector<seconds>(waits.begin(), waits.begin() + 6),
              (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}));
    m.relay->set(Relay::Mode::up);
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 60);
    // Shows that the run really met the closed relay; without this the test could pass with no
    // outage at all.
    EXPECT_GT(m.relay->refused(), 0);
}

TEST(Outage, ZarvoAwayNearTheEndKeepsTheRunGoingUntilEveryFileHasItsOutcome) {
    RelayedMove m(40);
    // The last file is read only once ZARVO has gone: its check and upload meet the outage.
    std::promise<void> gone;
    // A shared future can be copied into the read function, and each copy can be waited on.
    std::shared_future<void> away = gone.get_future().share();
    auto env = m.env();
    env.read = [away](const std::filesystem::path& source, const std::filesystem::path& copy,
                      const std::atomic<bool>& stop, std::uint64_t limit) {
        // Holds back one file while the other 39 go through. The wait has a limit, so a reader is
        // not blocked for good, and wait_for does not throw if the promise is destroyed unset.
        if (shiftover::platform::file_name_text(source) == "doc 00039.pdf") away.wait_for(std::chrono::minutes(2));
        // Once released, the file is read by the program's own copy function with the run's stop
        // flag and limit, so only the timing differs from an ordinary read.
        return shiftover::drive::copy_and_hash(source, copy, stop, limit);
    };
    // Started directly because m.start() would build a fresh environment without the read function
    // set above.
    api::start_sending_run(m.through, m.move.id, m.move.drive, m.move.listing, m.move.progress, env);
    ASSERT_TRUE(m.wait_for([&] { return m.move.progress->done.load() >= 39; }));
    // The relay goes before the promise is set. In the other order the last file could be checked
    // and uploaded before the outage began.
    m.relay->set(Relay::Mode::away);
    gone.set_value();
    // A file is left: the run holds for it rather than ending without it.
    ASSERT_TRUE(m.wait_for([&] { return m.move.sleeper.hold_waits().size() >= 6; }));
    EXPECT_TRUE(m.move.progress->running.load());
    EXPECT_EQ(m.move.progress->failed.load(), 0u);
    m.relay->set(Relay::Mode::up);
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 40);
}

TEST(Outage, ZarvoAwayDuringTheBatchChecksIsWaitedOut) {
    // Many small files, 300 to 1,499 bytes each, so the test is about checking in numbers and not
    // about moving bytes.
    RelayedMove m(1'200, 300);
    // The relay is away before the run starts, so its very first requests through it meet the
    // outage.
    m.relay->set(Relay::Mode::away);
    m.start();
    ASSERT_TRUE(m.holding());
    EXPECT_EQ(m.move.progress->done.load(), 0u) << "no batch is recorded failed";
    m.relay->set(Relay::Mode::up);
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 1'200);
}

TEST(Outage, AnswersLostAfterTheWorkWasDoneSendNoBodyTwice) {
    // Bodies of about 200 KB, so that a needless second upload would be a real cost, and one that
    // the upload count below would show.
    RelayedMove m(24, 200'000);
    m.start();
    ASSERT_TRUE(m.wait_for([&] { return m.move.progress->sent.load() >= 4; }));
    // Bodies reach ZARVO whole and are stored; their answers never come back.
    m.relay->set(Relay::Mode::answers_lost);
    // Waits until at least six answers have been cut, so the run has had to deal with work whose
    // outcome it was never told.
    ASSERT_TRUE(m.wait_for([&] { return m.relay->answers_cut() >= 6; }));
    m.relay->set(Relay::Mode::up);
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 24);
    EXPECT_EQ(m.move.uploads_seen(), 24u) << "each body went out once";
    // Such a file is found at the server when asked about, and could be mistaken for one that was
    // there before the run. It has to count under sent, not under have.
    EXPECT_EQ(m.move.progress->sent.load(), 24u) << "a file whose answer was lost is still reported brought over";
}

// Hands the first `cut` answers to uploads back as a proxy that ended the connection inside a
// reply sent without its length does: the status of success, and the body cut to nothing.
class CutAnswers : public shiftover::net::HttpClient {
public:
    CutAnswers(std::shared_ptr<const shiftover::net::HttpClient> inner, int cut)
        : inner_(std::move(inner)), left_(cut) {}
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest& request) const override {
        // The request is always carried out first, so the server has done its work before the
        // answer is spoilt. That is what makes a repeated upload wrong here.
        shiftover::net::HttpOutcome outcome = inner_->perform(request);
        // The counter stands last in the condition, so only uploads that got a reply use it up.
        // With a cut of 5, the first five see 5 down to 1 and lose their body; the sixth sees 0
        // and passes whole, as do those after it. The status is left as it came.
        if (outcome.reply && request.url.find("/app/file?") != std::string::npos && left_.fetch_sub(1) > 0)
            outcome.reply->body.clear();
        return outcome;
    }
    void close_idle_connections() const override { inner_->close_idle_connections(); }

private:
    std::shared_ptr<const shiftover::net::HttpClient> inner_;
    // Mutable because perform is const, and atomic so that uploads running side by side do not
    // spoil more answers than asked for.
    mutable std::atomic<int> left_;
};

TEST(Outage, AnUploadsAnswerCutShortOnItsWayIsAskedAboutAndNoBodyGoesTwice) {
    RelayedMove m(20);
    // Wraps the client already in the connection, which the wrapper then keeps alive. This has to
    // come before the start, as the run uses the connection it is given.
    m.through->client = std::make_shared<CutAnswers>(m.through->client, 5);
    m.start();
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 20);
    EXPECT_EQ(m.move.uploads_seen(), 20u) << "a body whose answer was cut short is not sent again";
    EXPECT_EQ(m.move.progress->sent.load(), 20u) << "and its file is reported brought over";
}

TEST(Outage, PauseEndsAHoldAtOnceAndLeavesTheFilesUndone) {
    RelayedMove m(30);
    m.start();
    ASSERT_TRUE(m.wait_for([&] { return m.move.progress->sent.load() >= 5; }));
    m.relay->set(Relay::Mode::away);
    ASSERT_TRUE(m.holding());
    // The relay stays away here, so the run can only end through the pause and not because the
    // server answered.
    api::pause_sending(*m.move.progress);
    ASSERT_TRUE(m.ended());
    // Files waiting for ZARVO are not done yet; only a file whose reading the pause cut short
    // counts as failed, with the note of a stopped read.
    for (const auto& result : m.move.progress->results_copy()) {
        if (result.state == api::FileState::failed) {
            EXPECT_EQ(result.why, api::read_failure_note("stopped")) << result.path;
        }
    }
    // Files that were waiting must not be counted done, or the next run would have nothing left to
    // show.
    EXPECT_LT(m.move.progress->done.load(), 30u);
    EXPECT_EQ(m.move.progress->hold_copy(), std::nullopt);

    // The next run, with ZARVO back, brings over the rest.
    m.relay->set(Relay::Mode::up);
    // Same shiftover and same progress as before. The check below wants no failures and thirty
    // done, so a file whose reading the pause cut short has to succeed this time and its earlier
    // failure must not linger in the counts.
    m.start();
    ASSERT_TRUE(m.ended());
    expect_every_file_once(m, 30);
}

TEST(Outage, AKeyRevokedWhileHoldingEndsTheRunWithTheKeysMessage) {
    RelayedMove m(30);
    m.start();
    ASSERT_TRUE(m.wait_for([&] { return m.move.progress->sent.load() >= 5; }));
    m.relay->set(Relay::Mode::away);
    ASSERT_TRUE(m.holding());
    // Changes the server's data while the relay is closed, so the run cannot learn of it until the
    // relay is up and its next request is refused.
    shiftover::testing::run_server_tool({"revoke-keys", "--data", shiftover::testing::server_path(m.move.data)});
    m.relay->set(Relay::Mode::up);
    ASSERT_TRUE(m.ended());
    // The hold waits out a server that is away, but a refused key is an answer, and waiting would
    // not change it. It has to end the run with a message instead of keeping it in the hold.
    EXPECT_TRUE(m.move.progress->fatal_copy().has_value()) << "the key's refusal ends the run, as without a hold";
    // Nothing failed for the outage: only a file whose reading the refusal's stop cut short.
    for (const auto& result : m.move.progress->results_copy()) {
        if (result.state == api::FileState::failed) {
            EXPECT_EQ(result.why, api::read_failure_note("stopped")) << result.path;
        }
    }
    // Files still waiting when the key was refused stay undone and are not recorded with an
    // outcome.
    EXPECT_LT(m.move.progress->done.load(), 30u);
}

TEST(Outage, AWayFoundAgainWhileHoldingCarriesTheRunOn) {
    RelayedMove m(20);
    // The old way is gone for good; a search while holding finds the server directly.
    std::atomic<int> searches{0};
    auto env = m.env();
    // This connection has the server's own address and never touches the relay.
    const auto direct = m.move.connection;
    // Counts its calls, so the test can tell one search from one repeated at each ask. The counter
    // is atomic because the run calls this while the test waits.
    env.find_again = [&](const api::Connection&) {
        ++searches;
        return direct;
    };
    // Never set back to up in this test, so the files can only arrive over the connection that the
    // search returns.
    m.relay->set(Relay::Mode::away);
    api::start_sending_run(m.through, m.move.id, m.move.drive, m.move.listing, m.move.progress, env);
    ASSERT_TRUE(m.ended());
    EXPECT_EQ(searches.load(), 1) << "searched once, after its sixth ask";
    expect_every_file_once(m, 20);
    EXPECT_EQ(m.move.progress->take_way_found(), direct) << "the way found is left for the steps after the run";
    // Taking the way found also clears it, so a second call gives null and no later step picks up
    // the same way twice.
    EXPECT_EQ(m.move.progress->take_way_found(), nullptr);
}

// A real proxy program on a port of its own, killed and started again on the same port: the
// office's proxy restarting.
class ProxyProgram {
public:
    ProxyProgram(std::string kind, const std::filesystem::path& folder) : kind_(std::move(kind)), folder_(folder) {
        // The port is chosen once, here, and kept for the object's life. A restart therefore comes
        // back at the address the clients already hold.
        port_ = free_port();
    }
    // Also stops the program when a failed assertion leaves the test early, so no proxy process
    // outlives it.
    ~ProxyProgram() { kill(); }
    ProxyProgram(const ProxyProgram&) = delete;
    ProxyProgram& operator=(const ProxyProgram&) = delete;

    std::string url() const {
        // With socks5h, host names are resolved by the proxy; with plain socks5 the client would
        // resolve them itself.
        return (kind_ == "microsocks" ? "socks5h://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    // Without the scheme, as the waiting line names the proxy.
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

    // May be called again after kill(). Returns true only once the program accepts connections, so
    // a caller can send through it straight away.
    bool start() {
        std::vector<std::string> argv;
        if (kind_ == "microsocks") {
            argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
        } else {
            const std::filesystem::path conf = folder_ / "tinyproxy.conf";
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before the program is spawned to read it.
            std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                << "LogLevel Critical\nMaxClients 64\n";
            // With -d tinyproxy stays in the foreground, so pid_ is the proxy itself and not a
            // parent that has already exited.
            argv = {"tinyproxy", "-d", "-c", shiftover::platform::path_display(conf)};
        }
        std::vector<char*> args;
        // The pointers lead into the strings of argv, which must stay unchanged until the spawn.
        // The null pushed after them ends the list, as posix_spawnp requires.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const bool spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) pid_ = -1;
        // A successful spawn only means that the process exists; it may not have opened its port
        // yet. Hence the polling, for at most 20 seconds.
        return spawned && sendtest::wait_until([this] { return listening(); }, std::chrono::seconds(20));
    }
    void kill() {
        // This guard matters: ::kill with 0 signals the caller's whole process group, and with -1
        // every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // The process has been reaped by now and its number may be reused. Resetting it makes a
        // second call, such as the destructor's after a kill in the test, do nothing.
        pid_ = -1;
    }

private:
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the bind lets the system pick a free one, which getsockname
        // then reports.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        // The port is stored in network byte order and has to be turned round before it is used as
        // a number.
        return ntohs(address.sin_port);
    }
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A completed connect is proof enough that the program is listening; nothing is sent, and
        // the socket is closed at once.
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string kind_;
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST(Outage, TheOfficesProxyRestartingIsWaitedOutAndNamed) {
    for (const std::string kind : {"tinyproxy", "microsocks"}) {
        SCOPED_TRACE(kind);
        RelayedMove m(60, 60'000);
        ProxyProgram proxy(kind, m.move.sandbox.root());
        ASSERT_TRUE(proxy.start()) << kind << " is installed by the setup script";
        auto made = shiftover::net::client_for_way(shiftover::net::ReachWay{proxy.url()},
                                                   shiftover::net::ClientProfile::Working);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<shiftover::net::HttpClient>>(made));
        // The recorder still sees every request, through the proxy.
        auto recorded = std::make_shared<sendtest::RecordingClient>(
            std::get<std::shared_ptr<shiftover::net::HttpClient>>(made));
        m.move.recorder = recorded;
        // Starts from the direct connection, so the relay made by the constructor plays no part in
        // this test. The outage comes from killing the proxy alone.
        m.through = std::make_shared<api::Connection>(*m.move.connection);
        m.through->client = recorded;
        m.start();
        ASSERT_TRUE(m.wait_for([&] { return m.move.progress->sent.load() >= 10; }));
        proxy.kill();
        // Built from the port in use, since that differs from run to run. The line has to blame
        // the proxy, not ZARVO, which is still up behind it.
        const std::string named = "The proxy " + proxy.host_port() +
                                  " has not let the move through since 14:02. The move goes on by itself as soon as it "
                                  "does.";
        ASSERT_TRUE(m.wait_for([&] { return m.move.progress->hold_copy() == named; }))
            << m.move.progress->hold_copy().value_or("(no hold)");
        EXPECT_EQ(m.move.progress->failed.load(), 0u) << failed_notes(*m.move.progress);
        // The client made earlier still points at this port, so the run can go on only if the
        // proxy comes back on the same one.
        ASSERT_TRUE(proxy.start()) << "the proxy starts again on its port";
        ASSERT_TRUE(m.ended());
        expect_every_file_once(m, 60);
    }
}

TEST(OutageHold, ItsLineNamesWhoIsAway) {
    const struct {
        std::optional<shiftover::platform::LocalReading> reading;
    } since{shiftover::platform::LocalReading{1, 9, 5}};
    // The hour 9 and minute 5 have to come out padded, as 09:05. The cases differ in what went
    // wrong: status 0 means no answer came, while 503 is an answer and so reads as unavailable
    // instead of silent.
    const struct {
        api::ApiError error;
        std::string line;
    } cases[] = {
        {{"", 0, api::ErrorKind::unreachable},
         "ZARVO has not answered since 09:05. The move goes on by itself as soon as it answers."},
        {{"", 503}, "ZARVO has been unavailable since 09:05. The move goes on by itself as soon as it answers."},
        {{"", 0, api::ErrorKind::proxy, "10.1.1.1:3128"},
         "The proxy 10.1.1.1:3128 has not let the move through since 09:05. The move goes on by itself as soon as "
         "it does."},
        {{"", 0, api::ErrorKind::network},
         "This computer has had no network since 09:05. The move goes on by itself as soon as it is back."},
    };
    for (const auto& c : cases) EXPECT_EQ(api::hold_line(api::away_who(c.error), c.error.proxy, since.reading), c.line);
    // With no clock reading the line leaves the time out altogether and does not show an empty
    // one.
    EXPECT_EQ(api::hold_line(api::AwayWho::zarvo, "", std::nullopt),
              "ZARVO is not answering. The move goes on by itself as soon as it answers.");
}

TEST(OutageHold, WaitsGrowToHalfAMinuteAndHonourRetryAfter) {
    // Without a Retry-After the wait is two to the power of asks, capped at 30 seconds: 4 asks
    // give 16, and 5 give 30 instead of 32. The row with 500 asks guards against an overflowing
    // shift. A Retry-After takes the place of the doubling but is kept between 1 and 300 seconds:
    // 120 stays, 0 becomes 1, and a day of 86,400 becomes 300.
    const struct {
        std::size_t asks;
        std::optional<seconds> retry_after;
        seconds wait;
    } cases[] = {
        {0, std::nullopt, seconds(1)},  {1, std::nullopt, seconds(2)},     {4, std::nullopt, seconds(16)},
        {5, std::nullopt, seconds(30)}, {500, std::nullopt, seconds(30)},  {0, seconds(120), seconds(120)},
        {0, seconds(0), seconds(1)},    {3, seconds(86400), seconds(300)},
    };
    for (const auto& c : cases) EXPECT_EQ(api::hold_wait(c.asks, c.retry_after), c.wait) << c.asks;
}

TEST(OutageHold, OneThreadAsksTheOthersWaitForItsWord) {
    std::atomic<bool> stop{false};
    std::atomic<int> asks{0};
    std::atomic<bool> back{false};
    api::HoldWorld world;
    // An empty result means that the server answered; an error means that it is still away. The
    // flag back lets the test decide which.
    world.ask = [&]() -> std::optional<api::ApiError> {
        ++asks;
        if (back.load()) return std::nullopt;
        return api::ApiError{"", 0, api::ErrorKind::unreachable};
    };
    // Ignores the length asked for, so twenty asks take a fraction of a second and not several
    // minutes.
    world.wait = [](seconds, const std::atomic<bool>&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    api::OutageHold hold(world, stop);
    std::atomic<int> through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            // Blocks while the outage lasts, and returns true when the caller may go on with its
            // work.
            if (hold.wait_out(api::ApiError{"", 0, api::ErrorKind::unreachable})) ++through;
        });
    ASSERT_TRUE(sendtest::wait_until([&] { return asks.load() >= 20; }, std::chrono::minutes(1)));
    EXPECT_TRUE(hold.holding());
    // Twenty asks have failed by now, and none of them may have let a waiting thread through.
    EXPECT_EQ(through.load(), 0);
    back = true;
    // Joined before the count is read, so all six have returned from wait_out by then.
    for (auto& t : threads) t.join();
    EXPECT_EQ(through.load(), 6);
    EXPECT_FALSE(hold.holding());
    // However many threads met the outage at once, it was one hold with one asker.
    EXPECT_EQ(hold.holds(), 1u);
    // With the hold over, a thread that comes along now is let through without waiting.
    EXPECT_TRUE(hold.pass());
}

}  // namespace
