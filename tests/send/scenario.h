#pragma once
// One move against the substitute server: a TaxDome Drive in a sandbox, the server with its
// data folder, a prepared shiftover, and a run's record.
#include <fcntl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/sending.h"
#include "drive/listing.h"
#include "fixture.h"
#include "net/http.h"

namespace sendtest {

// Passes every request on to the real client and remembers what was asked.
class RecordingClient : public shiftover::net::HttpClient {
public:
    struct Seen {
        std::string method;
        std::string url;
        std::string body;  // a body held in memory; streamed bodies are not kept
    };
    explicit RecordingClient(std::shared_ptr<const shiftover::net::HttpClient> inner) : inner_(std::move(inner)) {}
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest& request) const override;
    void close_idle_connections() const override { inner_->close_idle_connections(); }
    std::vector<Seen> seen() const;
    void clear() const;

private:
    std::shared_ptr<const shiftover::net::HttpClient> inner_;
    mutable std::mutex lock_;
    mutable std::vector<Seen> seen_;
};

struct Move {
    Sandbox sandbox;
    fs::path drive = sandbox.root() / "TaxDome";
    fs::path data = sandbox.root() / "data";
    fs::path copies = sandbox.root() / "copies";
    std::unique_ptr<ZarvoServer> server;
    std::shared_ptr<const Connection> direct;  // the program's own client
    std::shared_ptr<RecordingClient> recorder;
    std::shared_ptr<const Connection> connection;  // through the recorder
    std::int64_t id = 0;
    std::shared_ptr<const shiftover::drive::DriveListing> listing;
    std::shared_ptr<shiftover::api::SendProgress> progress = std::make_shared<shiftover::api::SendProgress>();
    RecordingSleeper sleeper;

    Move();
    // Writes `count` files spread over the accounts, `size_of(i)` bytes each.
    void make_files(const std::vector<std::string>& accounts, std::size_t count,
                    const std::function<std::size_t(std::size_t)>& size_of);
    // Lists the drive (or takes `given`), then prepares the shiftover with these accounts.
    void prepare(const std::vector<std::string>& accounts,
                 std::optional<shiftover::drive::DriveListing> given = std::nullopt);
    // Serves the same data folder again, with these extra arguments (faults).
    void restart(const std::vector<std::string>& extra);
    shiftover::api::SendEnvironment env();
    void run();
    // The check requests seen: the number of items of each, in order.
    std::vector<std::size_t> checks_seen(bool single) const;
    std::size_t uploads_seen() const;
    std::string fault_prefix(const char* what) const;  // "only=/api/admin/shiftover/{id}/app/{what}"
};

}  // namespace sendtest
