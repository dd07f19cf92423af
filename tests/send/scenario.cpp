/*
 * Sets up a move for the sending tests and reads back what the run asked of the server. Runs go
 * through a recording client, while preparing the shiftover uses the direct connection, so its
 * requests do not enter the counts. The order is files first, then prepare, then run; a restart
 * may come between runs and keeps the data folder, listing, id and progress.
 */
#include "scenario.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/reach.h"

namespace sendtest {

// Noted before it is passed on, so a request whose answer is lost still counts. The lock is
// released first, so requests from several workers can be under way together.
shiftover::net::HttpOutcome RecordingClient::perform(const shiftover::net::HttpRequest& request) const {
    {
        std::lock_guard guard(lock_);
        seen_.push_back(Seen{request.method, request.url, request.body.value_or(std::string())});
    }
    return inner_->perform(request);
}

std::vector<RecordingClient::Seen> RecordingClient::seen() const {
    std::lock_guard guard(lock_);
    return seen_;
}

void RecordingClient::clear() const {
    std::lock_guard guard(lock_);
    seen_.clear();
}

Move::Move() {
    fs::create_directories(drive);
    server = std::make_unique<ZarvoServer>(data);
    direct = sendtest::connect(server->address, issue_code(data));
    recorder = std::make_shared<RecordingClient>(direct->client);
    auto through = std::make_shared<Connection>(*direct);
    through->client = recorder;
    connection = through;
}

// Accounts take turns and each hundred files share a folder: with Alpha, Beta and Gamma, file 205
// is "Beta/0002/doc 00205.pdf". The list of accounts must not be empty, as the index is taken
// modulo its size.
void Move::make_files(const std::vector<std::string>& accounts, std::size_t count,
                      const std::function<std::size_t(std::size_t)>& size_of) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& account = accounts[i % accounts.size()];
        char name[64];
        std::snprintf(name, sizeof name, "%s/%04zu/doc %05zu.pdf", account.c_str(), i / 100, i);
        write_file(shiftover::drive::resolve_listed_path(drive, name), content(i + 1, size_of(i)));
    }
}

void Move::prepare(const std::vector<std::string>& accounts, std::optional<shiftover::drive::DriveListing> given) {
    if (!given) {
        std::atomic<bool> stop{false};
        given = shiftover::drive::list_drive(drive, stop, nullptr);
    }
    listing = std::make_shared<shiftover::drive::DriveListing>(std::move(*given));
    id = prepare_shiftover(*direct, sandbox.root() / "lists", accounts, *listing);
}

void Move::restart(const std::vector<std::string>& extra) {
    // The old server must be gone before the new one starts on the same data folder; plain
    // assignment would build the new one first.
    server.reset();
    server = std::make_unique<ZarvoServer>(data, extra);
    direct = reconnect(*direct, server->address);
    // A fresh recorder, so the counts after a restart leave out what was asked before it.
    recorder = std::make_shared<RecordingClient>(direct->client);
    auto through = std::make_shared<Connection>(*direct);
    through->client = recorder;
    connection = through;
}

shiftover::api::SendEnvironment Move::env() {
    shiftover::api::SendEnvironment env{sleeper.sleeper(), copies};
    env.hold_wait = sleeper.hold_waiter();
    env.local_time = [] { return std::optional<shiftover::platform::LocalReading>({1, 14, 2}); };
    return env;
}

void Move::run() { run_to_end(connection, id, drive, listing, progress, env()); }

// A check of one file carries its sha256, a batch check does not; that alone tells them apart. For
// 1001 new files the batches give 500, 500, 1.
std::vector<std::size_t> Move::checks_seen(bool single) const {
    std::vector<std::size_t> counts;
    for (const auto& seen : recorder->seen()) {
        if (seen.url.find("/app/check") == std::string::npos) continue;
        const auto body = nlohmann::json::parse(seen.body);
        const bool is_single = !body["files"].empty() && body["files"][0].contains("sha256");
        if (is_single == single) counts.push_back(body["files"].size());
    }
    return counts;
}

std::size_t Move::uploads_seen() const {
    std::size_t count = 0;
    for (const auto& seen : recorder->seen()) count += seen.url.find("/app/file?") != std::string::npos;
    return count;
}

// Needs the id that prepare sets. With id 7 and "check" it gives
// "only=/api/admin/shiftover/7/app/check".
std::string Move::fault_prefix(const char* what) const {
    return "only=/api/admin/shiftover/" + std::to_string(id) + "/app/" + what;
}

}  // namespace sendtest
