/*
 * Carries a test from a code to a shiftover that is ready to send, using the program's own API
 * calls: the code is exchanged for a key, an account list and a drive listing go up, and the
 * clients are imported. The connection made first is passed to the calls that follow, and the id
 * that preparation returns is what a run is started with. Setup errors are thrown as
 * std::runtime_error, while the run helper reports through gtest assertions. The remaining helpers
 * give repeatable file contents, bounded polling, a record of the waits asked for, and counts of
 * what is stored or still open.
 */
#include "fixture.h"

#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "api/connect.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "net/reach.h"
#include "platform/csv.h"
#include "support/system.h"

namespace sendtest {
namespace api = shiftover::api;

std::shared_ptr<const Connection> connect(const std::string& address, const std::string& code) {
    auto made = shiftover::net::client_for_way(shiftover::net::ReachWay{}, shiftover::net::ClientProfile::Working);
    auto* client = std::get_if<std::shared_ptr<shiftover::net::HttpClient>>(&made);
    if (client == nullptr) throw std::runtime_error("no HTTP client");
    auto answer = api::request_key(**client, address, code, "send-test");
    auto* key = std::get_if<api::ConnectAnswer>(&answer);
    if (key == nullptr) throw std::runtime_error("connect failed: " + std::get<std::string>(answer));
    auto connection = std::make_shared<Connection>();
    connection->address = address;
    connection->key = key->key;
    connection->client = *client;
    connection->firm = key->firm;
    connection->person = key->person;
    return connection;
}

std::shared_ptr<const Connection> reconnect(const Connection& connection, const std::string& address) {
    // Copies the whole connection and changes only the address, so the copy keeps the key and
    // shares the same HTTP client object.
    auto moved = std::make_shared<Connection>(connection);
    moved->address = address;
    return moved;
}

std::int64_t prepare_shiftover(const Connection& connection, const fs::path& scratch,
                               const std::vector<std::string>& accounts,
                               const shiftover::drive::DriveListing& listing) {
    fs::create_directories(scratch);
    std::string csv = "Account name,Email\n";
    // Every account gets an empty Email cell. With no accounts the file holds the header line
    // alone.
    for (const auto& account : accounts) csv += shiftover::platform::csv_row({account, ""}, "\n");
    const fs::path list = scratch / "Accounts.csv";
    write_file(list, csv);

    auto added = api::add_lists(connection, std::nullopt, {list});
    auto* lists = std::get_if<api::ListsAdded>(&added);
    if (lists == nullptr) throw std::runtime_error("lists: " + std::get<api::ListsFailed>(added).message);
    const std::int64_t id = lists->id;

    // The listing is copied into a shared object of its own, so the caller's listing need not
    // outlive this function.
    auto put = api::put_listing(connection, id, std::make_shared<shiftover::drive::DriveListing>(listing),
                                "TaxDome Drive (test)");
    if (const auto* error = api::error_of(put)) throw std::runtime_error("listing: " + error->message);
    auto imported = api::import_clients(connection, id);
    if (const auto* error = api::error_of(imported)) throw std::runtime_error("import: " + error->message);
    return id;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 sets length to 32, which gives 64 hex digits. The buffer has room for the largest
    // digest OpenSSL makes.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string content(std::uint64_t seed, std::size_t size) {
    // The standard fixes this generator's output, so a seed gives the same bytes on every platform
    // and in every run.
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        // Each word gives eight bytes, lowest first. The second bound trims the last word: size 10
        // draws two words and takes two bytes from the second.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The clock is read only after the condition has failed, so a condition that already holds
        // succeeds even with a limit of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

api::Sleeper RecordingSleeper::sleeper() {
    // Captures the shared pointers and not this, so the function stays valid after the recorder is
    // gone.
    return [lock = lock_, waits = waits_](std::chrono::seconds wait) {
        std::lock_guard guard(*lock);
        waits->push_back(wait);
    };
}

std::vector<std::chrono::seconds> RecordingSleeper::waits() {
    std::lock_guard guard(*lock_);
    return *waits_;
}

std::function<void(std::chrono::seconds, const std::atomic<bool>&)> RecordingSleeper::hold_waiter() {
    return [lock = lock_, waits = hold_waits_](std::chrono::seconds wait, const std::atomic<bool>&) {
        std::lock_guard guard(*lock);
        waits->push_back(wait);
    };
}

std::vector<std::chrono::seconds> RecordingSleeper::hold_waits() {
    std::lock_guard guard(*lock_);
    return *hold_waits_;
}

void run_to_end(const std::shared_ptr<const Connection>& connection, std::int64_t id, const fs::path& drive,
                const std::shared_ptr<const shiftover::drive::DriveListing>& listing,
                const std::shared_ptr<api::SendProgress>& progress, api::SendEnvironment env) {
    api::start_sending_run(connection, id, drive, listing, progress, std::move(env));
    // A fatal assertion leaves only this helper, not the test that called it. Were running still
    // false here, the wait below would take a run not yet begun for one that has ended.
    ASSERT_TRUE(progress->running.load()) << "running is set before the call returns";
    ASSERT_TRUE(wait_until([&] { return !progress->running.load(); }, std::chrono::minutes(3)))
        << "the run did not end";
}

std::multimap<std::string, std::string> stored_documents(const fs::path& data) {
    return shiftover::testing::held_by_server(data).documents;
}

std::size_t stored_blobs(const fs::path& data) { return shiftover::testing::held_by_server(data).blobs; }

std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    // Counts direct entries only, a subfolder as one. The error code overloads keep an unreadable
    // folder from throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

std::size_t files_open_under(const fs::path& folder) { return shiftover::testing::files_held_open_under(folder); }

}  // namespace sendtest
