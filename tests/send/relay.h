#pragma once
// A TCP relay on 127.0.0.1 in front of a server: the way to ZARVO as an office's line or
// proxy gives it. A test sends it away and brings it back (ZARVO restarting, the line down for
// minutes), lets requests through while their answers are lost, or has it cut one connection
// once it has carried a given number of request bytes (a connection dropped in the middle of an
// upload).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sendtest {

class Relay {
public:
    enum class Mode {
        up,            // everything passes
        away,          // every connection is cut, and new ones are closed as soon as they come
        answers_lost,  // requests reach the server whole; its answers are cut off before they arrive
    };

    // Relays to 127.0.0.1:`target_port`. With `cut_after`, the first connection to pass that
    // many bytes towards the server is closed on both sides at that point.
    explicit Relay(int target_port, std::optional<std::uint64_t> cut_after = std::nullopt);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::string address() const;  // "http://127.0.0.1:{port}"
    // Takes effect at once: going away cuts every connection open now.
    void set(Mode mode);
    int cuts() const { return cuts_.load(); }
    // Connections refused, and answers cut off, since the relay was made.
    int refused() const { return refused_.load(); }
    int answers_cut() const { return answers_cut_.load(); }

private:
    void accept_loop();
    void pump(int client, int server, std::uint64_t generation);

    int target_port_;
    std::optional<std::uint64_t> cut_after_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::up};
    std::atomic<std::uint64_t> generation_{0};  // raised by each change of mode
    std::atomic<int> cuts_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> answers_cut_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
    std::vector<int> sockets_;
};

}  // namespace sendtest
