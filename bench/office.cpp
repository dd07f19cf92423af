/*
 * Plays both ends of the office's traffic: an endpoint that answers lines, and a client that times
 * small requests and can also push bulk data. Each runs on its own threads, which share a State
 * through a shared_ptr and look at atomic quit flags between waits of at most 100 ms. The request
 * thread stores each round trip under a lock, where round_trips picks them out by sending time.
 * Stopping means setting the flag first and joining afterwards.
 */
#include "office.h"

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

using namespace std::chrono_literals;

// An answer not come after this long means the path is broken, not slow.
constexpr auto longest_wait = 10s;

// Waits for `events` on `fd` in steps of 100 ms, giving up when `quit` is set or at `until`.
bool wait_for(int fd, short events, const std::atomic<bool>& quit, RelayClock::time_point until) {
    while (!quit.load() && RelayClock::now() < until) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, 100);
        // Also true when poll reports an error or hang-up; the send or recv that follows then
        // finds out which.
        if (n > 0) return true;
        if (n < 0) return false;
    }
    return false;
}

bool send_all(int fd, const char* data, std::size_t size, const std::atomic<bool>& quit) {
    // One deadline covers the whole buffer, so a trickle of small writes does not extend it.
    const auto until = RelayClock::now() + longest_wait;
    while (size > 0) {
        if (!wait_for(fd, POLLOUT, quit, until)) return false;
        // The sockets are blocking, so without MSG_DONTWAIT a large send could sleep past `quit`
        // and the deadline. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct OfficeEndpoint::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> quit{false};
    std::thread acceptor;
    std::mutex lock;
    std::vector<std::thread> connections;
};

OfficeEndpoint::OfficeEndpoint() : state_(std::make_shared<State>()) {
    auto& s = *state_;
    s.listener = listen_on_loopback(s.port, 16);
    // Checked before the thread starts: a constructor that throws gets no destructor call to join
    // it.
    if (s.listener < 0) throw std::runtime_error("the office's endpoint cannot listen on 127.0.0.1");
    s.acceptor = std::thread([state = state_] {
        while (!state->quit.load()) {
            // Waiting in poll rather than in accept4 lets the thread notice `quit` within about
            // 100 ms.
            pollfd p{state->listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard guard(state->lock);
            state->connections.emplace_back([state, fd] {
                const std::string answer = std::string(office_answer_bytes - 1, 'a') + "\n";
                std::vector<char> buffer(64 * 1024);
                for (;;) {
                    pollfd q{fd, POLLIN, 0};
                    const int ready = ::poll(&q, 1, 100);
                    if (state->quit.load() || ready < 0) break;
                    if (ready == 0) continue;
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0) break;
                    bool answered = true;
                    // Counting line ends, not reads, makes the answers independent of how TCP cuts
                    // the stream. A 400-byte request that arrives as 250 and 150 bytes has its
                    // line end in the second piece and gets one answer.
                    for (ssize_t i = 0; i < n && answered; ++i)
                        if (buffer[static_cast<std::size_t>(i)] == '\n')
                            answered = send_all(fd, answer.data(), answer.size(), state->quit);
                    if (!answered) break;
                }
                ::close(fd);
            });
        }
    });
}

// The acceptor is joined first because it adds to `connections`; after that the list can be walked
// without the lock. The listener is closed last, when no thread polls it any more.
OfficeEndpoint::~OfficeEndpoint() {
    state_->quit = true;
    state_->acceptor.join();
    for (auto& connection : state_->connections) connection.join();
    ::close(state_->listener);
}

std::uint16_t OfficeEndpoint::port() const { return state_->port; }

struct Office::State {
    std::uint16_t port = 0;
    std::chrono::milliseconds interval{100};
    std::atomic<bool> quit{false};
    std::atomic<bool> quit_bulk{false};
    std::thread requests;
    std::thread bulk;

    mutable std::mutex lock;  // the samples and the error
    struct Sample {
        RelayClock::time_point sent;
        double round_trip_ms;
    };
    std::vector<Sample> samples;
    std::size_t made = 0;
    std::optional<std::string> error;

    // Keeps the first error, since later ones may only follow from it. Takes the lock itself, so
    // it must not be called with the lock held.
    void fail(const std::string& what) {
        std::lock_guard guard(lock);
        if (!error) error = what;
    }
};

Office::Office(std::uint16_t port, std::chrono::milliseconds interval) : state_(std::make_shared<State>()) {
    state_->port = port;
    state_->interval = interval;
}

Office::~Office() { stop(); }

void Office::start_requests() {
    if (state_->requests.joinable()) return;
    state_->requests = std::thread([state = state_] {
        const int fd = connect_loopback(state->port);
        if (fd >= 0) no_delay(fd);
        if (fd < 0) return state->fail("the office cannot connect through the path");
        // Exactly one line end, in the last byte, so the endpoint answers once and only after the
        // whole request has arrived.
        const std::string request = std::string(office_request_bytes - 1, 'q') + "\n";
        std::vector<char> answer(office_answer_bytes);
        auto next = RelayClock::now();
        while (!state->quit.load()) {
            std::this_thread::sleep_until(next);
            const auto sent = RelayClock::now();
            {
                std::lock_guard guard(state->lock);
                // Counted before sending, so that requests() includes one that fails or stays
                // unanswered.
                ++state->made;
            }
            if (!send_all(fd, request.data(), request.size(), state->quit)) {
                if (!state->quit.load()) state->fail("a request of the office could not be sent");
                break;
            }
            std::size_t got = 0;
            const auto until = sent + longest_wait;
            // The answer may come in pieces. Only one request is under way at a time, so the next
            // office_answer_bytes bytes all belong to it.
            while (got < answer.size() && wait_for(fd, POLLIN, state->quit, until)) {
                const ssize_t n = ::recv(fd, answer.data() + got, answer.size() - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got < answer.size()) {
                if (!state->quit.load()) state->fail("a request of the office was not answered within 10 s");
                break;
            }
            const double ms = std::chrono::duration<double, std::milli>(RelayClock::now() - sent).count();
            {
                std::lock_guard guard(state->lock);
                state->samples.push_back({sent, ms});
            }
            // Keeps to a fixed beat without catching up. At 100 ms, an answer after 30 ms leaves
            // the next request due at 100; one after 250 ms moves it to 250, not to a burst for
            // the beats missed.
            next += state->interval;
            if (next < RelayClock::now()) next = RelayClock::now();
        }
        ::close(fd);
    });
}

void Office::start_bulk() {
    if (state_->bulk.joinable()) return;
    // Cleared so that a bulk upload can start again after stop_bulk; the earlier thread has been
    // joined by then. `quit` is not cleared, so after stop() a new thread sends nothing.
    state_->quit_bulk = false;
    state_->bulk = std::thread([state = state_] {
        const int fd = connect_loopback(state->port);
        if (fd >= 0) no_delay(fd);
        if (fd < 0) return state->fail("the office's bulk upload cannot connect through the path");
        // Bytes with no line end: the endpoint drops them without answering.
        const std::vector<char> block(64 * 1024, 'b');
        while (!state->quit.load() && !state->quit_bulk.load()) {
            // A full queue is normal for the upload, so a wait that runs out is no error: the loop
            // checks both flags and waits again.
            if (!wait_for(fd, POLLOUT, state->quit_bulk, RelayClock::now() + longest_wait)) continue;
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                state->fail("the office's bulk upload broke off");
                break;
            }
        }
        ::close(fd);
    });
}

void Office::stop_bulk() {
    state_->quit_bulk = true;
    if (state_->bulk.joinable()) state_->bulk.join();
}

// `quit` is set before the first join, so both threads wind down together. Calling it again does
// no harm, as joined threads are skipped.
void Office::stop() {
    state_->quit = true;
    stop_bulk();
    if (state_->requests.joinable()) state_->requests.join();
}

// `to` itself is excluded, so a request on the border of two adjoining windows counts in one of
// them only.
std::vector<double> Office::round_trips(RelayClock::time_point from, RelayClock::time_point to) const {
    std::lock_guard guard(state_->lock);
    std::vector<double> found;
    for (const auto& sample : state_->samples)
        if (sample.sent >= from && sample.sent < to) found.push_back(sample.round_trip_ms);
    return found;
}

std::size_t Office::requests() const {
    std::lock_guard guard(state_->lock);
    return state_->made;
}

std::optional<std::string> Office::error() const {
    std::lock_guard guard(state_->lock);
    return state_->error;
}

}  // namespace bench
