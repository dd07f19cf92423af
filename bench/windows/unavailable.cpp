// What the bench does on Linux only: starting reference programs (curl, find, xargs) and the
// relay that lengthens a loopback path. The Windows build of shiftover-bench runs the
// program's own operations; asked for these, it says so and fails.
#include <cstdio>
#include <stdexcept>

#include "cmd_perf_common.h"
#include "delay_relay.h"
#include "office.h"

namespace bench {

namespace perf {

namespace {

void say_linux_only(const std::vector<std::string>& argv) {
    std::fprintf(stderr, "%s: reference programs are run by the Linux build of shiftover-bench only\n",
                 argv.empty() ? "perf" : argv.front().c_str());
}

}  // namespace

std::optional<Timing> run_timed(const std::vector<std::string>& argv) {
    say_linux_only(argv);
    return std::nullopt;
}

std::optional<std::string> run_captured(const std::vector<std::string>& argv) {
    say_linux_only(argv);
    return std::nullopt;
}

}  // namespace perf

struct DelayRelay::State {};

DelayRelay::DelayRelay(std::uint16_t, PathShape) {
    throw std::runtime_error("the delay relay runs in the Linux build of shiftover-bench only");
}

DelayRelay::~DelayRelay() = default;

std::uint16_t DelayRelay::add_route(std::uint16_t) { return 0; }

std::uint16_t DelayRelay::port() const { return 0; }

std::uint64_t DelayRelay::connections() const { return 0; }

RelayTotals DelayRelay::totals(std::size_t) const { return {}; }

RelayMoment DelayRelay::moment() const { return {}; }

struct OfficeEndpoint::State {};

OfficeEndpoint::OfficeEndpoint() {
    throw std::runtime_error("the office's endpoint runs in the Linux build of shiftover-bench only");
}

OfficeEndpoint::~OfficeEndpoint() = default;

std::uint16_t OfficeEndpoint::port() const { return 0; }

struct Office::State {};

Office::Office(std::uint16_t, std::chrono::milliseconds) {
    throw std::runtime_error("the office runs in the Linux build of shiftover-bench only");
}

Office::~Office() = default;

void Office::start_requests() {}

void Office::start_bulk() {}

void Office::stop_bulk() {}

void Office::stop() {}

std::vector<double> Office::round_trips(RelayClock::time_point, RelayClock::time_point) const { return {}; }

std::size_t Office::requests() const { return 0; }

std::optional<std::string> Office::error() const { return std::nullopt; }

}  // namespace bench
