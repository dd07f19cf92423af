#pragma once
// The CSV report of the last sending run: one row per listed file, with its outcome or
// "Not sent yet", and one per outcome of a path the listing does not hold.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/send_progress.h"

namespace shiftover::api {

inline constexpr std::string_view report_header = "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note";

// "Already in ZARVO", "Brought over", … for the report's Result column.
std::string_view result_words(FileState state);
// The Result of a listed file that the run did not reach (a pause, a refused key, an answer
// that left it out).
inline constexpr std::string_view not_sent_yet_words = "Not sent yet";

// A spreadsheet takes a field that starts with "=", "+", "-", "@", a tab or a carriage
// return for a formula.
bool looks_like_formula(std::string_view text);

// A field as written: one that looks like a formula first gets a leading single quote, so
// that opening the report never runs it; then the field is put between double quotes, inner
// quotes doubled, when it holds a comma, a double quote, a carriage return or a line feed.
// Anything else is written unchanged.
std::string csv_field(std::string_view text);

// The five fields of one row joined by commas, without the line end.
std::string report_row(const FileResult& result);

// Sorted by path, comparing UTF-8 bytes; equal paths keep their order.
std::vector<FileResult> report_order(std::vector<FileResult> results);

// The rows of a run's report in their order. A listed file's row shows its last outcome;
// `outcome_of` is `none` for a file the run did not reach.
struct ReportPlan {
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    RunResults::Snapshot results;
    std::vector<std::uint32_t> outcome_of;  // per listed file: its last outcome, or `none`
    // Below the listing's size, a listed file; from it on, the outcome (its index plus
    // that size) of a path the listing does not hold.
    std::vector<std::uint32_t> rows;
};
// Every listed file once and every outcome of an unlisted path, sorted by path comparing
// UTF-8 bytes; rows with equal paths keep the order their outcomes arrived in.
ReportPlan plan_report(RunResults::Snapshot results);
// The row `at` of the plan, as `report_row` writes it.
std::string planned_row(const ReportPlan& plan, std::size_t at);

// Where reports may go: USERPROFILE, else HOME, else the system's temporary folder.
struct ReportPlaces {
    std::optional<std::filesystem::path> user_profile;
    std::optional<std::filesystem::path> home;
    std::filesystem::path temp;
};
ReportPlaces system_report_places();

// "{base}/Documents/Tallowick Shiftover report {id}.csv" when the base holds "Documents",
// else directly in the base folder.
std::filesystem::path report_path(std::int64_t shiftover_id, const ReportPlaces& places);

// Writes byte-order mark, header and rows (each line ending in one line feed) to `path`,
// replacing an existing file. The system's error text when that fails.
std::optional<std::string> write_report(const std::filesystem::path& path, const std::vector<FileResult>& results);
std::optional<std::string> write_report(const std::filesystem::path& path, const ReportPlan& plan);

// "The report could not be saved: {error}"
std::string report_failed_message(std::string_view error);

// Copies the results under their lock, then writes the report without holding it. Takes
// a while for a large run: not for the window's thread. The path written, or the message
// to show.
struct ReportSaved {
    std::filesystem::path path;
};
std::variant<ReportSaved, std::string> save_report(SendProgress& progress, std::int64_t shiftover_id,
                                                   const ReportPlaces& places = system_report_places());

}  // namespace shiftover::api
