#include "delay_relay.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One direction of one connection: a reader stamps what arrives, a writer passes each
// piece on once its time has come. The write side is shut down after the last piece.
void pump(int from, int to, std::chrono::milliseconds delay) {
    struct Piece {
        Clock::time_point due;
        std::string data;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> pieces;
    bool ended = false;

    std::thread writer([&] {
        for (;;) {
            Piece piece;
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return !pieces.empty() || ended; });
                if (pieces.empty()) break;
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.due);
            if (!write_all(to, piece.data.data(), piece.data.size())) break;
        }
        ::shutdown(to, SHUT_WR);
    });

    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::lock_guard held(lock);
        pieces.push_back({Clock::now() + delay, std::string(buffer.data(), static_cast<std::size_t>(n))});
        changed.notify_one();
    }
    {
        std::lock_guard held(lock);
        ended = true;
    }
    changed.notify_one();
    writer.join();
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

struct DelayRelay::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::uint16_t target = 0;
    std::chrono::milliseconds delay{};
    std::atomic<bool> quit{false};
    std::atomic<std::uint64_t> connections{0};
    std::thread acceptor;
};

DelayRelay::DelayRelay(std::uint16_t target_port, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()) {
    auto& s = *state_;
    s.target = target_port;
    s.delay = delay;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 64) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s.listener >= 0) ::close(s.listener);
        throw std::runtime_error("the delaying relay cannot listen on 127.0.0.1");
    }
    s.port = ntohs(address.sin_port);
    // The connection threads hold the state, so that they may outlive the relay object.
    s.acceptor = std::thread([state = state_] {
        for (;;) {
            pollfd p{state->listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                if (state->quit) return;
                continue;
            }
            const int client = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = connect_to(state->target);
            if (server < 0) {
                ::close(client);
                continue;
            }
            ++state->connections;
            no_delay(client);
            no_delay(server);
            std::thread([client, server, delay = state->delay] {
                std::thread back([&] { pump(server, client, delay); });
                pump(client, server, delay);
                back.join();
                ::close(client);
                ::close(server);
            }).detach();
        }
    });
}

DelayRelay::~DelayRelay() {
    state_->quit = true;
    state_->acceptor.join();
    ::close(state_->listener);
}

std::uint16_t DelayRelay::port() const { return state_->port; }
std::uint64_t DelayRelay::connections() const { return state_->connections.load(); }

}  // namespace bench
