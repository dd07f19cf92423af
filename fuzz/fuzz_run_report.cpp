// The report of a run, as "Save a report" writes it: whatever the listing and the run's
// outcomes hold (paths, clients, folders, notes, outcomes of files the listing does not
// hold, several outcomes of one file), the file read back as CSV is written strictly (every line ended) and gives the
// header and one row per listed file (its last outcome, or "Not sent yet") and one per
// outcome of an unlisted path, sorted by path, with no field a spreadsheet would run as a
// formula.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <variant>

#include "api/report_file.h"
#include "fuzz_support.h"
#include "platform/csv.h"

namespace {

using namespace shiftover;

// The report of shiftover 1 in the current folder (scripts/fuzz.sh gives each run a folder
// of its own; the normal tests' replay runs in its build folder), removed at exit. Its name
// is the same on every run: the engine learns from the values the code compares, and a
// name made of the process id would make two runs of one commit differ. (The path is never
// freed, so that it outlives every static destructor.)
const api::ReportPlaces& report_places() {
    static const auto* places = new api::ReportPlaces{std::nullopt, std::nullopt, "."};
    static const bool removed_at_exit = [] {
        return std::atexit([] {
                   std::error_code ignored;
                   std::filesystem::remove(api::report_path(1, report_places()), ignored);
               }) == 0;
    }();
    (void)removed_at_exit;
    return *places;
}

// What one group of the input makes.
enum class Kind { listed, listed_with_outcome, another_outcome, unlisted_outcome };

struct Group {
    Kind kind = Kind::listed;
    api::FileResult result;
    std::size_t pick = 0;  // another_outcome: which listed file, modulo the listing's size
};

// One expected row of the report: its path and its four other fields.
struct Row {
    std::string path;
    std::string result;
    std::string client;
    std::string folder;
    std::string why;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Five fields a group, cut at NUL bytes: path, client, folder, note, and a field whose
    // first byte gives the outcome (modulo 6) and the kind (divided by 6, modulo 4), and
    // whose second byte picks the listed file that another outcome is for.
    const std::vector<std::string> fields = fuzz::split_input(fuzz::as_text(data, size), '\0');
    std::vector<Group> groups;
    auto listing = std::make_shared<drive::DriveListing>();
    listing->folder = ".";
    for (std::size_t i = 0; i + 5 <= fields.size(); i += 5) {
        Group g;
        const std::string& code = fields[i + 4];
        const unsigned first = code.empty() ? 4 : static_cast<unsigned char>(code[0]);
        g.kind = static_cast<Kind>((first / 6) % 4);
        g.pick = code.size() > 1 ? static_cast<unsigned char>(code[1]) : 0;
        g.result.path = fields[i];
        g.result.client = fields[i + 1];
        g.result.folder = fields[i + 2];
        g.result.why = fields[i + 3];
        g.result.state = static_cast<api::FileState>(first % 6);
        if (g.kind == Kind::listed || g.kind == Kind::listed_with_outcome)
            listing->files.push_back(drive::ListedFile{g.result.path, 0, std::nullopt});
        groups.push_back(std::move(g));
    }

    // The run, as its workers record it, and what its report must say.
    api::SendProgress progress;
    progress.results.reset(listing);
    const std::size_t listed = listing->files.size();
    std::vector<Row> listed_rows;
    std::vector<Row> unlisted_rows;
    std::uint32_t next_listed = 0;
    const auto row_of = [](const std::string& path, const api::FileResult& r) {
        return Row{path, std::string(api::result_words(r.state)), r.client, r.folder, r.why};
    };
    for (const auto& file : listing->files)
        listed_rows.push_back(Row{file.path, std::string(api::not_sent_yet_words), {}, {}, {}});
    for (const Group& g : groups) {
        switch (g.kind) {
            case Kind::listed: ++next_listed; break;
            case Kind::listed_with_outcome:
                progress.results.add(g.result, next_listed);
                listed_rows[next_listed] = row_of(listing->files[next_listed].path, g.result);
                ++next_listed;
                break;
            case Kind::another_outcome:
                if (listed == 0) break;
                {
                    const auto file = static_cast<std::uint32_t>(g.pick % listed);
                    progress.results.add(g.result, file);
                    listed_rows[file] = row_of(listing->files[file].path, g.result);
                }
                break;
            case Kind::unlisted_outcome:
                progress.results.add(g.result, std::nullopt);
                unlisted_rows.push_back(row_of(g.result.path, g.result));
                break;
        }
    }
    // Listed files first, then unlisted outcomes in arrival order; equal paths keep that order.
    std::vector<Row> expected = std::move(listed_rows);
    expected.insert(expected.end(), unlisted_rows.begin(), unlisted_rows.end());
    std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) { return a.path < b.path; });

    const auto saved = api::save_report(progress, 1, report_places());
    FUZZ_CHECK(std::holds_alternative<api::ReportSaved>(saved));
    const std::filesystem::path& path = std::get<api::ReportSaved>(saved).path;
    FUZZ_CHECK(path == api::report_path(1, report_places()));
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    FUZZ_CHECK(written.starts_with("\xEF\xBB\xBF"));
    const platform::CsvText read = platform::read_csv_text(std::string_view(written).substr(3));
    FUZZ_CHECK(read.strict && read.ended_with_line_end);
    const std::vector<platform::CsvRow>& records = read.rows;
    FUZZ_CHECK(records.size() == expected.size() + 1);
    FUZZ_CHECK(
        (records[0] == platform::CsvRow{"File in TaxDome Drive", "Result", "ZARVO client", "Folder in ZARVO", "Note"}));
    // A field a spreadsheet would take for a formula comes back with one quote before it.
    const auto as_written = [](const std::string& field) {
        return api::looks_like_formula(field) ? std::string("'").append(field) : field;
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];
        const platform::CsvRow want{as_written(r.path), r.result, as_written(r.client), as_written(r.folder),
                                    as_written(r.why)};
        for (const auto& field : records[i + 1]) FUZZ_CHECK(!api::looks_like_formula(field));
        FUZZ_CHECK(records[i + 1] == want);
    }
    return 0;
}
