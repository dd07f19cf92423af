// The HTTP face of the server: every endpoint the app uses, the Shiftover
// page, limits on bodies, keys, and injected faults.
#pragma once

#include "faults.h"
#include "moves.h"
#include "store.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zarvo {

struct Limits {
    std::uint64_t json_body = 1ull << 20;        // every JSON request except those below
    std::uint64_t check_body = 16ull << 20;      // a batch check of 500 paths
    std::uint64_t listing_body = 1ull << 30;     // a listing of about a million files
    std::uint64_t list_file = 2ull << 30;        // one TaxDome export list
    std::uint64_t document = 2048ull * 1000000;  // one document; above the firm's rule so that the rule decides
};

constexpr const char *server_version = "1.0.0";

class Routes {
public:
    Routes(Store &store, Limits limits, std::unique_ptr<Faults> faults, std::string admin_token);
    // The address shown on the Shiftover page, "{scheme}://127.0.0.1:{port}".
    void set_address(std::string address) { address_ = std::move(address); }
    // The demo opens the clients page (/dev-tools) without the start-up token, so that a
    // demo can look in ZARVO and come back; issuing codes stays behind the token.
    void set_demo(bool demo) { demo_ = demo; }
    void mount(httplib::Server &svr);
    // The server is stopping: requests held for a test's gate go on at once, so that the
    // server's stop, which waits for every request, ends. Any thread.
    void stop_holding() { stopping_.store(true); }

private:
    std::optional<std::int64_t> authorise(const httplib::Request &req, httplib::Response &res);
    // Answers an injected error instead of the request, after reading any unread body; true when it did.
    bool answered_fault(httplib::Response &res, const httplib::ContentReader *unread);
    void send(httplib::Response &res, const Answer &a);
    // Why a request's body is refused before it is read (length over the route's limit, or not given), if it is.
    std::optional<Answer> body_refusal(const httplib::Request &req) const;

    Store &store_;
    Limits limits_;
    Moves moves_;
    std::unique_ptr<Faults> faults_;
    std::string admin_token_;
    std::string address_;
    bool demo_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace zarvo
