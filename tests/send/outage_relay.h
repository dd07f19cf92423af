#pragma once
// A TCP relay on 127.0.0.1 in front of a server that a test sends away and brings back: the
// way to ZARVO as an office's line or proxy gives it, for minutes at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendtest {

class OutageRelay {
public:
    enum class Mode {
        up,            // everything passes
        away,          // every connection is cut, and new ones are closed as soon as they come
        answers_lost,  // requests reach the server whole; its answers are cut off before they arrive
    };

    explicit OutageRelay(int target_port);
    ~OutageRelay();
    OutageRelay(const OutageRelay&) = delete;
    OutageRelay& operator=(const OutageRelay&) = delete;

    std::string address() const;  // "http://127.0.0.1:{port}"
    // Takes effect at once: going away cuts every connection open now.
    void set(Mode mode);
    // Connections refused, and answers cut off, since the relay was made.
    int refused() const { return refused_.load(); }
    int answers_cut() const { return answers_cut_.load(); }

private:
    void accept_loop();
    void pump(int client, int server, std::uint64_t generation);

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::up};
    std::atomic<std::uint64_t> generation_{0};  // raised by each change of mode
    std::atomic<int> refused_{0};
    std::atomic<int> answers_cut_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
    std::vector<int> sockets_;
};

}  // namespace sendtest
