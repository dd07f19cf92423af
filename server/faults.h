// Faults the server can be told to commit, for tests of the app's retries.
// Off unless --faults is given. Choices are deterministic for a given seed
// and order of requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

extern const char *const fault_syntax;  // shown by --help

struct FaultPlan {
    std::uint64_t seed = 1;
    int delay_ms = 0;
    struct Error {
        int status = 0;
        double share = 0;        // of matching requests, or
        std::int64_t first = 0;  // the first this many matching requests
    };
    std::vector<Error> errors;
    double drop_share = 0;
    std::int64_t drop_first = 0;
    std::int64_t key_after = 0;  // 0: keys never stop working
    std::int64_t revoke_at = 0;  // 0: never; N: the firm's keys are revoked as the Nth document upload arrives
    std::string hold_until;      // a file: matching requests wait, before any work, until it exists
    std::string only = "/api/admin/";
};

// Parses "seed=7,delay=200,error=503:0.2,error=500x2,drop=0.1,keyafter=40,revoke=31,only=/api/admin/".
std::optional<FaultPlan> parse_faults(const std::string &text, std::string &error);

class Faults {
public:
    explicit Faults(FaultPlan plan) : plan_(std::move(plan)) {}

    struct Decision {
        int delay_ms = 0;
        int status = 0;          // answer this instead of the real answer
        bool drop = false;       // cut the reply in the middle of its body
        std::string hold_until;  // wait until this file exists (bounded) before anything else
    };
    Decision decide(const std::string &path);
    // Counts one request with this key; true once the key has been used more than allowed.
    bool key_spent(const std::string &key);
    // Finds the firm of one document upload's key and counts the upload; at the one at which
    // the firm's keys are revoked, `revoke` is called and no firm is given. Finding, counting and
    // revoking happen under one lock, so an upload counted after the revoking one cannot have
    // found its key before the keys were taken back.
    std::optional<std::int64_t> upload_firm(const std::function<std::optional<std::int64_t>()> &find,
                                            const std::function<void(std::int64_t)> &revoke);

private:
    double draw(std::uint64_t n, std::uint64_t salt) const;
    FaultPlan plan_;
    std::mutex mu_;
    std::uint64_t count_ = 0;
    std::vector<std::int64_t> error_seen_;
    std::int64_t drop_seen_ = 0;
    std::map<std::string, std::int64_t> key_uses_;
    std::int64_t uploads_ = 0;
};

}  // namespace zarvo
