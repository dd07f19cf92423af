/*
 * Prepares a shiftover for a benchmark and times its checks. The first folder of each listed path
 * becomes an account name, the names become a CSV in the scratch folder, and that file is sent
 * through the API and then deleted. The id this yields is what the batch checks take, together
 * with the same listing. Functions that can fail return a variant whose string alternative is the
 * error message, so a caller tests for that before taking the value.
 */
#include "move_steps.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "api/documents.h"
#include "api/lists.h"
#include "platform/csv.h"
#include "platform/path_text.h"

namespace bench {
namespace {

namespace api = shiftover::api;

// "acme.family.0007@example.com" for "Acme Family 0007": letters and digits only.
std::string email_for(const std::string& name) {
    // Each run of other characters becomes one dot, with none at either end: "Smith & Co." gives
    // "smith.co". Bytes outside ASCII count as separators too.
    std::string local;
    for (const char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            local += c;
        else if (c >= 'A' && c <= 'Z')
            local += static_cast<char>(c - 'A' + 'a');
        else if (!local.empty() && local.back() != '.')
            local += '.';
    }
    while (!local.empty() && local.back() == '.') local.pop_back();
    return (local.empty() ? std::string("client") : local) + "@example.com";
}

}  // namespace

std::vector<std::string> account_names(const shiftover::drive::DriveListing& listing) {
    std::set<std::string> names;
    for (const auto& file : listing.files) {
        const auto slash = file.path.find('/');
        // A file at the top of the listing has no slash and belongs to no account. The set merges
        // repeats and sorts, so the result doesn't depend on the listing's order.
        if (slash != std::string::npos) names.insert(file.path.substr(0, slash));
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> account_folders(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overloads keep this from throwing on an unreadable folder: the loop ends and
    // the names found so far are returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that an entry whose type can't be read is skipped without ending
        // the loop.
        std::error_code kind;
        if (it->is_directory(kind)) names.insert(shiftover::platform::file_name_text(it->path()));
    }
    return {names.begin(), names.end()};
}

std::variant<std::filesystem::path, std::string> write_accounts_list(const std::vector<std::string>& names,
                                                                     const std::filesystem::path& scratch) {
    std::error_code ignored;
    // A failure here needs no check of its own: the stream below then can't open, and the test of
    // out reports it.
    std::filesystem::create_directories(scratch, ignored);
    const std::filesystem::path accounts = scratch / "Accounts.csv";
    std::ofstream out(accounts, std::ios::binary | std::ios::trunc);
    out << "Account name,Email\n";
    for (const auto& name : names) out << shiftover::platform::csv_row({name, email_for(name)}, "\n");
    if (!out) return std::string("the Accounts list could not be written");
    return accounts;
}

std::variant<std::int64_t, std::string> start_shiftover_with_accounts(const api::Connection& connection,
                                                                      const shiftover::drive::DriveListing& listing,
                                                                      const std::filesystem::path& scratch,
                                                                      std::optional<std::int64_t> existing) {
    auto written = write_accounts_list(account_names(listing), scratch);
    if (auto* error = std::get_if<std::string>(&written)) return *error;
    const std::filesystem::path accounts = std::get<std::filesystem::path>(written);
    std::error_code ignored;

    auto added = api::add_lists(connection, existing, {accounts});
    // Removed before the result is looked at, so the list goes whether or not it was accepted.
    std::filesystem::remove(accounts, ignored);
    if (auto* failed = std::get_if<api::ListsFailed>(&added)) return failed->message;
    return std::get<api::ListsAdded>(added).id;
}

std::variant<double, std::string> batch_checks_alone(const api::Connection& connection, std::int64_t id,
                                                     const shiftover::drive::DriveListing& listing) {
    const auto& files = listing.files;
    const auto start = std::chrono::steady_clock::now();
    // Were the batch size 500, 1200 files would go as 500, 500 and 200. Building each body counts
    // towards the time, and the first error ends the run without a figure.
    for (std::size_t at = 0; at < files.size(); at += api::check_batch_size) {
        const auto end = std::min(files.size(), at + api::check_batch_size);
        std::vector<shiftover::drive::ListedFile> batch(files.begin() + static_cast<std::ptrdiff_t>(at),
                                                        files.begin() + static_cast<std::ptrdiff_t>(end));
        auto answer = api::check_files(connection, id, api::batch_check_body(batch));
        if (auto* error = api::error_of(answer)) return error->message;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string run_summary(const api::SendProgress& progress, double seconds) {
    // Nine counters of at most 20 digits and 66 characters of fixed text leave over 70 for the
    // seconds.
    char text[320];
    std::snprintf(
        text, sizeof text,
        "total %llu done %llu have %llu sent %llu skip %llu refused %llu failed %llu gone %llu bytes %llu in %.3f s",
        static_cast<unsigned long long>(progress.total.load()), static_cast<unsigned long long>(progress.done.load()),
        static_cast<unsigned long long>(progress.have.load()), static_cast<unsigned long long>(progress.sent.load()),
        static_cast<unsigned long long>(progress.skip.load()), static_cast<unsigned long long>(progress.refused.load()),
        static_cast<unsigned long long>(progress.failed.load()), static_cast<unsigned long long>(progress.gone.load()),
        static_cast<unsigned long long>(progress.bytes_sent.load()), seconds);
    return text;
}

}  // namespace bench
