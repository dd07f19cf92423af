#pragma once
// One way of reaching the server, and what a search that found none leaves behind.
#include <optional>
#include <string>
#include <vector>

#include "net/failure_kind.h"

namespace shiftover::net {

enum class TlsChoice {
    AppTls,     // the TLS implementation the program carries
    SystemTls,  // the operating system's own
};

struct ReachWay {
    std::optional<std::string> proxy;  // absent: direct
    TlsChoice tls = TlsChoice::AppTls;
    friend bool operator==(const ReachWay&, const ReachWay&) = default;
};

struct ReachAttempt {
    ReachWay way;
    std::optional<std::string> error;              // absent when the way worked
    FailureKind kind = FailureKind::OtherFailure;  // what failed, where `error` is set
};

// Why one way did not work: the text shown for it, and its kind.
struct WayFailure {
    std::string text;
    FailureKind kind = FailureKind::OtherFailure;
    friend bool operator==(const WayFailure&, const WayFailure&) = default;
};

struct ReachReport {
    std::string address;                 // exactly as the search was given it
    std::vector<ReachAttempt> attempts;  // in the order tried; each has an error
    std::vector<std::string> proxies;
    std::optional<std::string> plain_answer;
};

}  // namespace shiftover::net
