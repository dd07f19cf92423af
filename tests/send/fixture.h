#pragma once
// Fixtures of the sending tests: a sandbox folder, the substitute ZARVO server running in
// it on a free loopback port, a shiftover made ready for sending, and a view of what the
// server ended up holding.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/send_progress.h"
#include "api/sending.h"
#include "drive/types.h"
#include "support/sandbox.h"
#include "support/server.h"

namespace sendtest {

namespace fs = std::filesystem;
using shiftover::api::Connection;

using Sandbox = shiftover::testing::Sandbox;
using ZarvoServer = shiftover::testing::ServerProcess;
using shiftover::testing::issue_code;
using shiftover::testing::read_file;
using shiftover::testing::sent_again_after_stored;
using shiftover::testing::write_file;

// Redeems `code` at the server: a connection made of the program's own HTTP client.
std::shared_ptr<const Connection> connect(const std::string& address, const std::string& code);
// The same key, at another address (the same data folder served again).
std::shared_ptr<const Connection> reconnect(const Connection& connection, const std::string& address);

// Creates a shiftover, uploads an Accounts list naming `accounts`, puts the listing and
// imports the clients: the shiftover's id. Fails the test on any error.
std::int64_t prepare_shiftover(const Connection& connection, const fs::path& scratch,
                               const std::vector<std::string>& accounts, const shiftover::drive::DriveListing& listing);

std::string sha256_hex(const std::string& bytes);
// Bytes that differ from file to file, `size` of them.
std::string content(std::uint64_t seed, std::size_t size);

// Polls `condition` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Records every wait asked for and returns at once.
class RecordingSleeper {
public:
    shiftover::api::Sleeper sleeper();
    std::vector<std::chrono::seconds> waits();
    // The waits of the run's outage hold between its asks, kept apart from the retries' waits.
    std::function<void(std::chrono::seconds, const std::atomic<bool>&)> hold_waiter();
    std::vector<std::chrono::seconds> hold_waits();

private:
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::chrono::seconds>> waits_ = std::make_shared<std::vector<std::chrono::seconds>>();
    std::shared_ptr<std::vector<std::chrono::seconds>> hold_waits_ =
        std::make_shared<std::vector<std::chrono::seconds>>();
};

// Runs a whole sending run through `start_sending_run` and waits (bounded) for its end.
void run_to_end(const std::shared_ptr<const Connection>& connection, std::int64_t id, const fs::path& drive,
                const std::shared_ptr<const shiftover::drive::DriveListing>& listing,
                const std::shared_ptr<shiftover::api::SendProgress>& progress, shiftover::api::SendEnvironment env);

// The documents the server holds: path -> SHA-256 of the content kept for each; and the
// number of content files it keeps.
std::multimap<std::string, std::string> stored_documents(const fs::path& data);
std::size_t stored_blobs(const fs::path& data);

// The entries of a folder (none when it cannot be read).
std::size_t files_in(const fs::path& folder);
// How many files below `folder` are held open: after a run, every file of TaxDome Drive and
// every copy is closed, whatever went wrong with it.
std::size_t files_open_under(const fs::path& folder);

}  // namespace sendtest
