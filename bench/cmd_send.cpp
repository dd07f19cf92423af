// shiftover-bench send DIR --server URL --code CODE [--again N]: a whole move of the
// documents of DIR through the real sending engine, timed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/connect.h"
#include "api/connection_text.h"
#include "api/documents.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/endpoints.h"
#include "api/sending.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "delay_relay.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int fail(const std::string& what) {
    std::fprintf(stderr, "send: %s\n", what.c_str());
    return 1;
}

// The top-level folders of the listing, as the Accounts list names them.
std::set<std::string> account_names(const shiftover::drive::DriveListing& listing) {
    std::set<std::string> names;
    for (const auto& file : listing.files) {
        const auto slash = file.path.find('/');
        if (slash != std::string::npos) names.insert(file.path.substr(0, slash));
    }
    return names;
}

std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void print_run(const char* label, const api::SendProgress& progress, double seconds) {
    std::printf("%s: total %llu done %llu have %llu sent %llu skip %llu refused %llu failed %llu bytes %llu in %.3f s\n",
                label, static_cast<unsigned long long>(progress.total.load()),
                static_cast<unsigned long long>(progress.done.load()),
                static_cast<unsigned long long>(progress.have.load()),
                static_cast<unsigned long long>(progress.sent.load()),
                static_cast<unsigned long long>(progress.skip.load()),
                static_cast<unsigned long long>(progress.refused.load()),
                static_cast<unsigned long long>(progress.failed.load()),
                static_cast<unsigned long long>(progress.bytes_sent.load()), seconds);
}

// The reference: `processes` curl programs at once, each uploading its share of the files
// with one request per file over one reused connection, queries computed beforehand. The
// files go under "{account}/curl reference/…", so that the server stores each one in full
// (a path it already holds would be answered without storing anything), and each is a twin
// with its first byte changed, so that the server writes its content as it did the engine's.
// Its wall time in seconds, or nothing.
std::optional<double> curl_reference(const api::Connection& connection, std::int64_t id, const fs::path& folder,
                                     const shiftover::drive::DriveListing& listing, std::size_t processes) {
    const auto private_folder = shiftover::platform::private_temp_folder(shiftover::platform::system_temp_folder(),
                                                                         "Tallowick Shiftover bench");
    if (!std::holds_alternative<fs::path>(private_folder)) return std::nullopt;
    const fs::path scratch = std::get<fs::path>(private_folder);
    std::vector<std::ofstream> configs;
    std::vector<fs::path> config_paths;
    for (std::size_t i = 0; i < processes; ++i) {
        config_paths.push_back(scratch / ("curl-" + std::to_string(i) + ".conf"));
        configs.emplace_back(config_paths.back(), std::ios::binary | std::ios::trunc);
    }
    std::atomic<bool> stop{false};
    const fs::path copy = scratch / "hash-only";
    const fs::path twins = scratch / "twins";
    fs::create_directories(twins);
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const auto& file = listing.files[i];
        // A twin of the document with its first byte changed: the server keeps each content
        // once, so the same bytes would be spared the writing the engine's upload paid for.
        const fs::path source = twins / std::to_string(i);
        {
            std::ifstream in(shiftover::drive::resolve_listed_path(folder, file.path), std::ios::binary);
            std::ofstream out(source, std::ios::binary | std::ios::trunc);
            std::vector<char> buffer(1 << 20);
            bool first = true;
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
                if (first) buffer[0] = static_cast<char>(~buffer[0]);
                first = false;
                out.write(buffer.data(), in.gcount());
            }
        }
        const auto hashed = shiftover::drive::copy_and_hash(source, copy, stop);
        if (!hashed.copy) return std::nullopt;
        const auto slash = file.path.find('/');
        const std::string path = file.path.substr(0, slash) + "/curl reference" + file.path.substr(slash);
        std::ofstream& out = configs[i % processes];
        if (i >= processes) out << "next\n";  // between requests, not after the last
        out << "url = \"" << api::endpoints::document_upload(connection.address, id, path, hashed.copy->size,
                                                             hashed.copy->sha256, file.mtime)
            << "\"\nheader = \"authorization: Bearer " << connection.key
            << "\"\nheader = \"content-type: application/octet-stream\"\nheader = \"Expect:\"\nrequest = \"POST\"\nupload-file = \"" << shiftover::platform::path_display(source)
            << "\"\noutput = \"/dev/null\"\nfail\nsilent\n";
    }
    std::error_code ignored;
    fs::remove(copy, ignored);
    for (auto& out : configs) out.close();

    std::vector<std::thread> runners;
    std::vector<std::optional<bench::perf::Timing>> timings(processes);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < processes; ++i)
        runners.emplace_back([&, i] { timings[i] = bench::perf::run_timed({"curl", "-K", shiftover::platform::path_display(config_paths[i])}); });
    for (auto& runner : runners) runner.join();
    const double wall = seconds_since(start);
    for (const auto& path : config_paths) fs::remove(path, ignored);  // they hold the key
    fs::remove_all(twins, ignored);
    for (const auto& timing : timings)
        if (!timing) return std::nullopt;
    return wall;
}

int run_send(const std::vector<std::string>& args) {
    std::string folder_text, server, code;
    long again = 0;
    long reference = 0;
    bool reference_first = false;
    long delay_ms = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--server" && i + 1 < args.size())
            server = args[++i];
        else if (args[i] == "--code" && i + 1 < args.size())
            code = args[++i];
        else if (args[i] == "--again" && i + 1 < args.size())
            again = std::strtol(args[++i].c_str(), nullptr, 10);
        else if (args[i] == "--curl" && i + 1 < args.size())
            reference = std::strtol(args[++i].c_str(), nullptr, 10);
        else if (args[i] == "--curl-first")
            reference_first = true;
        else if (args[i] == "--delay-ms" && i + 1 < args.size())
            delay_ms = std::strtol(args[++i].c_str(), nullptr, 10);
        else if (folder_text.empty())
            folder_text = args[i];
        else
            return fail("unexpected argument " + args[i]);
    }
    const fs::path folder = shiftover::platform::path_from_utf8(folder_text);
    auto address = api::normalise_address(server);
    const auto normal_code = api::normalise_code(code);
    if (folder_text.empty() || !address || !normal_code || again < 0 || reference < 0 || delay_ms < 0) {
        std::fprintf(stderr, "usage: shiftover-bench send DIR --server URL --code CODE [--again N] [--curl P [--curl-first]] "
                             "[--delay-ms D]\n");
        return 2;
    }

    // A long path: everything goes through a relay holding each piece D ms each way.
    std::unique_ptr<bench::DelayRelay> relay;
    if (delay_ms > 0) {
        const auto colon = address->rfind(':');
        const long port = colon == std::string::npos ? 0 : std::strtol(address->c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535 || address->find("127.0.0.1") == std::string::npos)
            return fail("--delay-ms needs a server on 127.0.0.1 with its port in the address");
        relay = std::make_unique<bench::DelayRelay>(static_cast<std::uint16_t>(port), std::chrono::milliseconds(delay_ms));
        *address = address->substr(0, colon + 1) + std::to_string(relay->port());
        std::printf("through a relay adding %ld ms each way: %s\n", delay_ms, address->c_str());
    }

    auto connected = api::connect(*address, *normal_code);
    if (auto* error = std::get_if<std::string>(&connected)) return fail(*error);
    const auto connection = std::get<api::Connected>(connected).connection;

    auto start = Clock::now();
    std::atomic<bool> stop{false};
    auto listing = std::make_shared<shiftover::drive::DriveListing>(shiftover::drive::list_drive(folder, stop, {}));
    std::printf("listed %zu files in %.3f s\n", listing->files.size(), seconds_since(start));

    // The Accounts list names every top-level folder, so that each folder is a client's.
    const fs::path scratch = shiftover::platform::system_temp_folder() / ("shiftover-bench-accounts-" +
                                                                          std::to_string(shiftover::platform::process_id()));
    fs::create_directories(scratch);
    const fs::path accounts = scratch / "Accounts.csv";
    {
        std::ofstream out(accounts, std::ios::binary);
        out << "Account name\n";
        for (const auto& name : account_names(*listing)) out << csv_cell(name) << "\n";
    }
    auto added = api::add_lists(*connection, std::nullopt, {accounts});
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (auto* failed = std::get_if<api::ListsFailed>(&added)) return fail(failed->message);
    const std::int64_t id = std::get<api::ListsAdded>(added).id;

    start = Clock::now();
    auto put = api::put_listing(*connection, id, listing, api::listing_name(folder_text));
    if (auto* error = api::error_of(put)) return fail(error->message);
    std::printf("listing put in %.3f s\n", seconds_since(start));
    auto imported = api::import_clients(*connection, id);
    if (auto* error = api::error_of(imported)) return fail(error->message);
    std::printf("shiftover %lld imported\n", static_cast<long long>(id));

    // Every document in the page cache first, so that neither the engine nor the reference
    // pays for reading it from disk.
    for (const auto& file : listing->files) {
        std::ifstream in(shiftover::drive::resolve_listed_path(folder, file.path), std::ios::binary);
        static std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }

    std::optional<double> reference_wall;
    if (reference > 0 && reference_first) {
        reference_wall = curl_reference(*connection, id, folder, *listing, static_cast<std::size_t>(reference));
        if (!reference_wall) return fail("the curl reference failed");
    }

    auto progress = std::make_shared<api::SendProgress>();
    const api::SendRun run{connection, id, folder, listing, progress, {}};
    start = Clock::now();
    api::run_sending(run);
    const double first = seconds_since(start);
    print_run("run", *progress, first);
    if (first > 0)
        std::printf("rate: %.1f files/s, %.1f MB/s\n", static_cast<double>(progress->sent.load()) / first,
                    static_cast<double>(progress->bytes_sent.load()) / first / 1e6);

    if (relay && first > 0) {
        // Each file the server lacks costs a check and an upload, each at least one round
        // trip; the workers overlap them and nothing else should cost a round trip.
        const double round_trip = 2.0 * static_cast<double>(delay_ms) / 1000.0;
        const double allowed = static_cast<double>(api::sending_workers) / (2.0 * round_trip);
        const double rate = static_cast<double>(progress->sent.load()) / first;
        std::printf("long path: %.2f files/s against %.2f allowed by %zu workers making two requests per file, "
                    "ratio %.2f (goal at least 0.80); %llu connections opened in all\n",
                    rate, allowed, api::sending_workers, rate / allowed,
                    static_cast<unsigned long long>(relay->connections()));
    }

    if (reference > 0 && !reference_first) {
        reference_wall = curl_reference(*connection, id, folder, *listing, static_cast<std::size_t>(reference));
        if (!reference_wall) return fail("the curl reference failed");
    }
    if (reference_wall && first > 0) {
        const auto wall = reference_wall;
        const double files = static_cast<double>(listing->files.size());
        std::printf("curl x%ld (%s): %.3f s, %.1f files/s; engine/curl files per second %.2f\n", reference,
                    reference_first ? "before the engine" : "after the engine", *wall, files / *wall,
                    (static_cast<double>(progress->sent.load()) / first) / (files / *wall));
    }

    double runs_total = 0, checks_total = 0;
    for (long i = 1; i <= again; ++i) {
        start = Clock::now();
        api::run_sending(run);
        const double seconds = seconds_since(start);
        const std::string label = "again " + std::to_string(i);
        print_run(label.c_str(), *progress, seconds);

        // The same batch checks alone, one after another, as the reference of a no-op run.
        const auto& files = listing->files;
        start = Clock::now();
        for (std::size_t at = 0; at < files.size(); at += api::check_batch_size) {
            const auto end = std::min(files.size(), at + api::check_batch_size);
            std::vector<shiftover::drive::ListedFile> batch(files.begin() + static_cast<std::ptrdiff_t>(at),
                                                            files.begin() + static_cast<std::ptrdiff_t>(end));
            auto answer = api::check_files(*connection, id, api::batch_check_body(batch));
            if (auto* error = api::error_of(answer)) return fail(error->message);
        }
        const double checks = seconds_since(start);
        runs_total += seconds;
        checks_total += checks;
        std::printf("%s: batch checks alone %.3f s, ratio run/checks %.2f (goal at most 1.5)\n", label.c_str(),
                    checks, checks > 0 ? seconds / checks : 0.0);
    }
    if (again > 0 && checks_total > 0)
        std::printf("no-op runs: %.3f s against batch checks alone %.3f s, ratio %.2f (goal at most 1.5)\n",
                    runs_total, checks_total, runs_total / checks_total);
    return progress->failed.load() == 0 ? 0 : 1;
}

const bench::Command send_command{"send", "DIR --server URL --code CODE [--again N] [--curl P [--curl-first]] [--delay-ms D]",
                                  "move the documents of DIR to ZARVO with the real sending engine, timed; "
                                  "--again N: N no-op runs against their batch checks alone; --curl P: P curl "
                                  "processes uploading the same files, as the reference; --delay-ms D: "
                                  "everything through a relay adding D ms each way",
                                  run_send};

}  // namespace
