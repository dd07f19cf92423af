#include "delay_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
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

RelayClock::duration after_seconds(double seconds) {
    return std::chrono::ceil<RelayClock::duration>(std::chrono::duration<double>(seconds));
}

double seconds_between(RelayClock::time_point from, RelayClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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

// Pieces read but not yet written, per direction of a connection: beyond this the relay
// stops reading, so a slow receiver holds its sender back instead of filling memory.
constexpr std::size_t max_held_bytes = 8u << 20;

}  // namespace

LinkPacer::LinkPacer(double bytes_per_second, std::size_t queue_bytes)
    : rate_(bytes_per_second), queue_bytes_(queue_bytes) {}

LinkPacer::Admission LinkPacer::admit(std::size_t size, RelayClock::time_point now) {
    if (!limited()) return {true, now};
    if (free_at_ < now) free_at_ = now;
    const double waiting = seconds_between(now, free_at_) * rate_;  // bytes still to leave
    const auto bytes = static_cast<double>(size);
    if (waiting > 0 && waiting + bytes > static_cast<double>(queue_bytes_)) {
        // Room comes as the queue drains; a piece larger than the whole queue waits for it to empty.
        const double excess = std::min(waiting, waiting + bytes - static_cast<double>(queue_bytes_));
        return {false, now + after_seconds(excess / rate_)};
    }
    const double sending = bytes / rate_;
    free_at_ += after_seconds(sending);
    busy_seconds_ += sending;
    return {true, free_at_};
}

namespace {

// What the relay knows of one connection, for RelayMoment.
struct Connection {
    std::atomic<std::uint64_t> up_pending{0};  // request bytes read from the client, not yet delivered
    std::atomic<bool> awaiting{false};         // request bytes delivered since answer bytes last arrived
};

}  // namespace

struct DelayRelay::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::uint16_t target = 0;
    PathShape shape;
    std::atomic<bool> quit{false};
    std::thread acceptor;

    mutable std::mutex link_lock;  // the pacers and the totals
    LinkPacer up{0, 0};
    LinkPacer down{0, 0};
    RelayTotals totals;

    mutable std::mutex connections_lock;
    std::list<std::shared_ptr<Connection>> open;
};

namespace {

// One direction of one connection: a reader passes what arrives through the link's pacer
// and stamps it with the moment it reaches the far end; a writer hands each piece on at
// that moment. The write side is shut down after the last piece.
template <class RelayState>
void pump(int from, int to, RelayState& relay, Connection& connection, bool upstream) {
    struct Piece {
        RelayClock::time_point due;
        std::string data;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> pieces;
    std::size_t held = 0;
    bool ended = false;
    bool broken = false;
    LinkPacer& pacer = upstream ? relay.up : relay.down;

    std::thread writer([&] {
        for (;;) {
            Piece piece;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return !pieces.empty() || ended; });
                if (pieces.empty()) break;
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.due);
            const bool ok = write_all(to, piece.data.data(), piece.data.size());
            if (upstream) {
                connection.up_pending.fetch_sub(piece.data.size());
                connection.awaiting.store(true);
            } else {
                connection.awaiting.store(false);
            }
            std::lock_guard guard(lock);
            held -= piece.data.size();
            changed.notify_all();
            if (!ok) {
                broken = true;
                ::shutdown(from, SHUT_RD);  // the reader stops at its next read
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    });

    // Small pieces on a limited link, so that connections sharing it take turns finely.
    std::vector<char> buffer(pacer.limited() ? 16 * 1024 : 256 * 1024);
    for (;;) {
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return held < max_held_bytes || broken; });
            if (broken) break;
        }
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        const auto size = static_cast<std::size_t>(n);
        RelayClock::time_point left;
        for (;;) {
            std::unique_lock guard(relay.link_lock);
            const auto admission = pacer.admit(size, RelayClock::now());
            if (admission.admitted) {
                left = admission.at;
                if (upstream) {
                    relay.totals.up_bytes += size;
                    relay.totals.up_busy_seconds = pacer.busy_seconds();
                } else {
                    relay.totals.down_bytes += size;
                }
                break;
            }
            guard.unlock();
            std::this_thread::sleep_until(admission.at);
        }
        if (upstream) connection.up_pending.fetch_add(size);
        std::lock_guard guard(lock);
        held += size;
        pieces.push_back({left + relay.shape.delay, std::string(buffer.data(), size)});
        changed.notify_all();
    }
    {
        std::lock_guard guard(lock);
        ended = true;
    }
    changed.notify_all();
    writer.join();
}

std::size_t queue_bytes(double rate, std::chrono::milliseconds queue) {
    // At least one piece of the reader's size, so that a piece always fits an empty queue.
    return std::max<std::size_t>(16 * 1024, static_cast<std::size_t>(rate * std::chrono::duration<double>(queue).count()));
}

}  // namespace

DelayRelay::DelayRelay(std::uint16_t target_port, PathShape shape) : state_(std::make_shared<State>()) {
    auto& s = *state_;
    s.target = target_port;
    s.shape = shape;
    s.up = LinkPacer(shape.up_bytes_per_second, queue_bytes(shape.up_bytes_per_second, shape.queue));
    s.down = LinkPacer(shape.down_bytes_per_second, queue_bytes(shape.down_bytes_per_second, shape.queue));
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
            {
                std::lock_guard guard(state->link_lock);
                ++state->totals.connections;
            }
            no_delay(client);
            no_delay(server);
            auto connection = std::make_shared<Connection>();
            std::list<std::shared_ptr<Connection>>::iterator entry;
            {
                std::lock_guard guard(state->connections_lock);
                entry = state->open.insert(state->open.end(), connection);
            }
            std::thread([state, client, server, connection, entry] {
                std::thread back([&] { pump(server, client, *state, *connection, false); });
                pump(client, server, *state, *connection, true);
                back.join();
                ::close(client);
                ::close(server);
                std::lock_guard guard(state->connections_lock);
                state->open.erase(entry);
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

std::uint64_t DelayRelay::connections() const { return totals().connections; }

RelayTotals DelayRelay::totals() const {
    std::lock_guard guard(state_->link_lock);
    return state_->totals;
}

RelayMoment DelayRelay::moment() const {
    RelayMoment moment;
    {
        std::lock_guard guard(state_->link_lock);
        moment.up_busy = state_->up.busy(RelayClock::now());
    }
    std::lock_guard guard(state_->connections_lock);
    for (const auto& connection : state_->open) {
        if (connection->up_pending.load() > 0)
            ++moment.sending;
        else if (connection->awaiting.load())
            ++moment.waiting;
    }
    return moment;
}

}  // namespace bench
