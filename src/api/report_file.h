#pragma once
// The CSV report of the last sending run: one row per file that got an outcome.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/send_progress.h"

namespace shiftover::api {

inline constexpr std::string_view report_header =
    "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note";

// "Already in ZARVO", "Brought over", … for the report's Result column.
std::string_view result_words(FileState state);

// A field as written: between double quotes, inner quotes doubled, when it holds a comma,
// a double quote, a carriage return or a line feed; otherwise unchanged.
std::string csv_field(std::string_view text);

// The five fields of one row joined by commas, without the line end.
std::string report_row(const FileResult& result);

// Sorted by path, comparing UTF-8 bytes; equal paths keep their order.
std::vector<FileResult> report_order(std::vector<FileResult> results);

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

// "The report could not be saved: {error}"
std::string report_failed_message(std::string_view error);

// Copies the results under their lock, then writes the report without holding it.
// The path written, or the message to show.
struct ReportSaved {
    std::filesystem::path path;
};
std::variant<ReportSaved, std::string> save_report(SendProgress& progress, std::int64_t shiftover_id,
                                                   const ReportPlaces& places = system_report_places());

}  // namespace shiftover::api
