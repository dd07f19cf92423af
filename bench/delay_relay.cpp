#include "delay_relay.h"

#include "loopback_socket.h"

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
    std::size_t route = 0;
};

}  // namespace

struct DelayRelay::State {
    // One listening port and the port on 127.0.0.1 it leads to.
    struct Route {
        int listener = -1;
        std::uint16_t port = 0;
        std::uint16_t target = 0;
        std::thread acceptor;
    };

    PathShape shape;
    std::atomic<bool> quit{false};

    mutable std::mutex link_lock;  // the pacers and the totals
    LinkPacer up{0, 0};
    LinkPacer down{0, 0};
    std::deque<RelayTotals> totals;  // per route, in the order of `routes`
    double up_busy_seconds = 0;

    std::mutex routes_lock;
    std::deque<Route> routes;  // a deque: a route stays where it is while others are added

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
                RelayTotals& totals = relay.totals[connection.route];
                if (upstream) {
                    totals.up_bytes += size;
                    relay.up_busy_seconds = pacer.busy_seconds();
                } else {
                    totals.down_bytes += size;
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
    return std::max<std::size_t>(16 * 1024,
                                 static_cast<std::size_t>(rate * std::chrono::duration<double>(queue).count()));
}

}  // namespace

namespace {

// Accepts connections to the route `index` until the relay quits, each relayed through the
// shared link.
template <class RelayState>
void accept_connections(const std::shared_ptr<RelayState>& state, std::size_t index, int listener,
                        std::uint16_t target) {
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (state->quit) return;
            continue;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = connect_loopback(target);
        if (server < 0) {
            ::close(client);
            continue;
        }
        {
            std::lock_guard guard(state->link_lock);
            ++state->totals[index].connections;
        }
        no_delay(client);
        no_delay(server);
        auto connection = std::make_shared<Connection>();
        connection->route = index;
        std::list<std::shared_ptr<Connection>>::iterator entry;
        {
            std::lock_guard guard(state->connections_lock);
            entry = state->open.insert(state->open.end(), connection);
        }
        // The connection threads hold the state, so that they may outlive the relay object.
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
}

}  // namespace

DelayRelay::DelayRelay(std::uint16_t target_port, PathShape shape) : state_(std::make_shared<State>()) {
    auto& s = *state_;
    s.shape = shape;
    s.up = LinkPacer(shape.up_bytes_per_second, queue_bytes(shape.up_bytes_per_second, shape.queue));
    s.down = LinkPacer(shape.down_bytes_per_second, queue_bytes(shape.down_bytes_per_second, shape.queue));
    add_route(target_port);
}

std::uint16_t DelayRelay::add_route(std::uint16_t target_port) {
    auto& s = *state_;
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port, 64);
    if (listener < 0) throw std::runtime_error("the delaying relay cannot listen on 127.0.0.1");
    std::lock_guard guard(s.routes_lock);
    std::size_t index;
    {
        std::lock_guard link(s.link_lock);
        index = s.totals.size();
        s.totals.emplace_back();
    }
    auto& route = s.routes.emplace_back();
    route.listener = listener;
    route.port = port;
    route.target = target_port;
    route.acceptor = std::thread(
        [state = state_, index, listener, target_port] { accept_connections(state, index, listener, target_port); });
    return route.port;
}

DelayRelay::~DelayRelay() {
    state_->quit = true;
    std::lock_guard guard(state_->routes_lock);
    for (auto& route : state_->routes) {
        route.acceptor.join();
        ::close(route.listener);
    }
}

std::uint16_t DelayRelay::port() const {
    std::lock_guard guard(state_->routes_lock);
    return state_->routes.front().port;
}

std::uint64_t DelayRelay::connections() const { return totals().connections; }

RelayTotals DelayRelay::totals(std::size_t route) const {
    std::lock_guard guard(state_->link_lock);
    RelayTotals totals = route < state_->totals.size() ? state_->totals[route] : RelayTotals{};
    totals.up_busy_seconds = state_->up_busy_seconds;
    return totals;
}

RelayMoment DelayRelay::moment() const {
    RelayMoment moment;
    {
        std::lock_guard guard(state_->link_lock);
        moment.up_busy = state_->up.busy(RelayClock::now());
    }
    std::lock_guard guard(state_->connections_lock);
    for (const auto& connection : state_->open) {
        if (connection->route != 0) continue;
        if (connection->up_pending.load() > 0)
            ++moment.sending;
        else if (connection->awaiting.load())
            ++moment.waiting;
    }
    return moment;
}

}  // namespace bench
