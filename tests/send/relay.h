#pragma once
// A TCP relay on 127.0.0.1 in front of a server that cuts one connection once it has
// carried a given number of request bytes: a connection dropped in the middle of an upload.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendtest {

class CuttingRelay {
public:
    // Relays to 127.0.0.1:`target_port`; the first connection to pass `cut_after` bytes
    // towards the server is closed on both sides at that point.
    CuttingRelay(int target_port, std::uint64_t cut_after);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::string address() const;  // "http://127.0.0.1:{port}"
    int cuts() const { return cuts_.load(); }

private:
    void accept_loop();
    void pump(int client, int server);

    int target_port_;
    std::uint64_t cut_after_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> cuts_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
    std::vector<int> sockets_;
};

}  // namespace sendtest
