/*
 * Writes the outcome of a sending run as a CSV file. save_report takes a snapshot of the results,
 * plan_report turns it into sorted row numbers, and write_rows asks planned_row for one line at a
 * time, so the text of the whole report is never held in memory. Both kinds of row, from a
 * FileResult or from a plan, go through row_of and so get the same quoting. Errors travel back as
 * text, and an empty optional means success.
 */
#include "api/report_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/csv.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"

namespace shiftover::api {
namespace {

// Collects small writes into 8 KiB pieces; the first error is kept and ends all writing.
class BufferedWriter {
public:
    // Keeps a reference, so the file must outlive the writer. There is no flush on destruction:
    // the caller has to call flush() last, or the final partial piece is lost.
    explicit BufferedWriter(platform::OutputFile& out) : out_(out) {}

    // Splits text across pieces where needed. With 8000 bytes used and 500 to write, 192 fill the
    // buffer, it is flushed, and the other 308 start the next piece. After an error the rest of
    // the text is dropped.
    void write(std::string_view text) {
        while (!text.empty() && !error_) {
            const std::size_t room = buffer_.size() - used_;
            const std::size_t take = std::min(room, text.size());
            std::memcpy(buffer_.data() + used_, text.data(), take);
            used_ += take;
            text.remove_prefix(take);
            // Flushing as soon as the buffer is full keeps `room` above zero on each pass; with no
            // room the loop would never advance.
            if (used_ == buffer_.size()) flush();
        }
    }

    // Also returns an error kept from an earlier flush, so checking the last call is enough to
    // learn of a failure in any write before it.
    std::optional<std::string> flush() {
        if (!error_ && used_ > 0) error_ = out_.write_all(buffer_.data(), used_);
        used_ = 0;
        return error_;
    }

private:
    platform::OutputFile& out_;
    std::array<char, 8192> buffer_{};
    std::size_t used_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

std::string_view result_words(FileState state) {
    switch (state) {
        case FileState::have: return "Already in ZARVO";
        case FileState::sent: return "Brought over";
        case FileState::skip: return "Left out (its account folder was left out)";
        case FileState::refused: return "Not accepted by ZARVO";
        case FileState::gone: return "No longer in TaxDome Drive";
        case FileState::failed: break;
    }
    return "Not brought over yet";
}

// Only the first character counts: "-5" and "=A1" match, "a=1" and an empty text do not.
bool looks_like_formula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

namespace {

// The field as a spreadsheet must show it: one that looks like a formula gets a leading
// single quote, so that opening the report never runs it.
std::string shown_as_written(std::string_view text) {
    // The quote is added before the CSV quoting, so it ends up inside the double quotes: =A1,B1 is
    // written as "'=A1,B1".
    std::string shown;
    shown.reserve(text.size() + 1);
    if (looks_like_formula(text)) shown.push_back('\'');
    shown.append(text);
    return shown;
}

// The line end is left empty because write_rows adds it after each row.
std::string row_of(std::string_view path, std::string_view result, std::string_view client, std::string_view folder,
                   std::string_view why) {
    return platform::csv_row({shown_as_written(path), shown_as_written(result), shown_as_written(client),
                              shown_as_written(folder), shown_as_written(why)},
                             "");
}

}  // namespace

std::string csv_field(std::string_view text) { return platform::csv_field(shown_as_written(text)); }

std::string report_row(const FileResult& result) {
    return row_of(result.path, result_words(result.state), result.client, result.folder, result.why);
}

std::vector<FileResult> report_order(std::vector<FileResult> results) {
    // std::string compares as unsigned bytes, so UTF-8 text sorts by code point, never by locale.
    std::stable_sort(results.begin(), results.end(),
                     [](const FileResult& a, const FileResult& b) { return a.path < b.path; });
    return results;
}

// Numbers listed files and unlisted outcomes in one range, so that sorting moves only small
// integers. With 3 listed files and outcomes for file 1, an unlisted path and file 1 again, rows
// starts as 0, 1, 2 and gains 4 (3 + outcome 1), while outcome_of[1] ends as 2. The listing's size
// plus the number of outcomes must fit in 32 bits.
ReportPlan plan_report(RunResults::Snapshot results) {
    ReportPlan plan;
    plan.results = std::move(results);
    // Refers to the plan's own copy, since `results` has just been moved from.
    const RunResults::Snapshot& r = plan.results;
    const std::size_t listed = r.listed();
    plan.outcome_of.assign(listed, ReportPlan::none);
    plan.rows.reserve(listed + r.unlisted.size());
    for (std::size_t i = 0; i < listed; ++i) plan.rows.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
        const std::uint32_t file = r.outcomes[i].file;
        if (file < listed)
            plan.outcome_of[file] = static_cast<std::uint32_t>(i);  // the last outcome stands
        else
            plan.rows.push_back(static_cast<std::uint32_t>(listed + i));
    }
    // Undoes the numbering: a row below `listed` is a place in the listing, and any other is an
    // outcome's index after subtracting `listed`.
    const auto path_of_row = [&](std::uint32_t row) -> const std::string& {
        return row < listed ? r.listing->files[row].path : r.path_of(r.outcomes[row - listed]);
    };
    // Listed files first, then unlisted outcomes in arrival order: a stable sort keeps that
    // order among equal paths.
    std::stable_sort(plan.rows.begin(), plan.rows.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return path_of_row(a) < path_of_row(b); });
    return plan;
}

// `at` must be below plan.rows.size(); it is not checked. The row number is read the same way as
// in plan_report, so the two must change together.
std::string planned_row(const ReportPlan& plan, std::size_t at) {
    const RunResults::Snapshot& r = plan.results;
    const std::size_t listed = r.listed();
    const std::uint32_t row = plan.rows[at];
    std::uint32_t outcome = ReportPlan::none;
    std::string_view path;
    if (row < listed) {
        path = r.listing->files[row].path;
        outcome = plan.outcome_of[row];
    } else {
        outcome = static_cast<std::uint32_t>(row - listed);
        path = r.path_of(r.outcomes[outcome]);
    }
    // Only a listed file can get here, as an unlisted row exists because of its outcome.
    if (outcome == ReportPlan::none) return row_of(path, not_sent_yet_words, {}, {}, {});
    const KeptOutcome& kept = r.outcomes[outcome];
    return row_of(path, result_words(kept.state), r.texts[kept.client], r.texts[kept.folder], r.texts[kept.why]);
}

ReportPlaces system_report_places() {
    return ReportPlaces{platform::env_path("USERPROFILE"), platform::env_path("HOME"), platform::system_temp_folder()};
}

// A variable that is set but empty counts as unset, so an empty USERPROFILE falls through to HOME.
std::filesystem::path report_path(std::int64_t shiftover_id, const ReportPlaces& places) {
    std::filesystem::path base = places.temp;
    if (places.user_profile && !places.user_profile->empty())
        base = *places.user_profile;
    else if (places.home && !places.home->empty())
        base = *places.home;
    std::error_code ec;
    // The overload with an error code does not throw; a folder that cannot be examined counts as
    // absent, and the report goes into the base itself.
    if (std::filesystem::is_directory(base / "Documents", ec)) base /= "Documents";
    return base / platform::path_from_utf8("Tallowick Shiftover report " + std::to_string(shiftover_id) + ".csv");
}

namespace {

// Writes the byte-order mark, the header and `count` rows made by `row`.
template <class Row>
std::optional<std::string> write_rows(const std::filesystem::path& path, std::size_t count, const Row& row) {
    platform::OutputFile out;
    if (auto error = out.create(path)) return error;
    BufferedWriter writer(out);
    writer.write(platform::utf8_bom);
    writer.write(report_header);
    writer.write("\n");
    for (std::size_t i = 0; i < count; ++i) {
        writer.write(row(i));
        writer.write("\n");
    }
    // The last piece must reach the file before it is closed. The result of close() is returned
    // too, so a failure that shows only then is still reported.
    if (auto error = writer.flush()) return error;
    return out.close();
}

}  // namespace

// Rows are written in the order given; a caller that wants them sorted passes the list through
// report_order first.
std::optional<std::string> write_report(const std::filesystem::path& path, const std::vector<FileResult>& results) {
    return write_rows(path, results.size(), [&](std::size_t i) { return report_row(results[i]); });
}

std::optional<std::string> write_report(const std::filesystem::path& path, const ReportPlan& plan) {
    return write_rows(path, plan.rows.size(), [&](std::size_t i) { return planned_row(plan, i); });
}

std::string report_failed_message(std::string_view error) {
    return "The report could not be saved: " + std::string(error);
}

// The plan owns its snapshot, so a run that is still recording outcomes does not change the rows
// while they are written.
std::variant<ReportSaved, std::string> save_report(SendProgress& progress, std::int64_t shiftover_id,
                                                   const ReportPlaces& places) {
    const ReportPlan plan = plan_report(progress.results_snapshot());
    const std::filesystem::path path = report_path(shiftover_id, places);
    if (auto error = write_report(path, plan)) return report_failed_message(*error);
    return ReportSaved{path};
}

}  // namespace shiftover::api
