// The CSV report: whatever the paths, clients, folders and notes hold, the file read back
// by a strict CSV reader gives the header and exactly the rows written, sorted by path, with
// no field that a spreadsheet would run as a formula.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/report_file.h"
#include "csv_reader.h"
#include "fuzz_support.h"

namespace {

using namespace shiftover;

// One file for the whole run, in the current folder (scripts/fuzz.sh gives each run a
// folder of its own; the normal tests' replay runs in its build folder), removed at exit.
// Its name is the same on every run: the engine learns from the values the code compares,
// and a name made of the process id would make two runs of one commit differ. (The path
// is never freed, so that it outlives every static destructor.)
const std::filesystem::path& report_file() {
    static const auto* path = new std::filesystem::path("shiftover-fuzz-report.csv");
    static const bool removed_at_exit = [] {
        return std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(report_file(), ignored);
        }) == 0;
    }();
    (void)removed_at_exit;
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Five fields a result, cut at NUL bytes: path, client, folder, note, state.
    const std::vector<std::string> fields = fuzz::split_input(fuzz::as_text(data, size), '\0');
    std::vector<api::FileResult> results;
    for (std::size_t i = 0; i + 5 <= fields.size(); i += 5) {
        api::FileResult r;
        r.path = fields[i];
        r.client = fields[i + 1];
        r.folder = fields[i + 2];
        r.why = fields[i + 3];
        r.state = static_cast<api::FileState>(fields[i + 4].empty() ? 4 : static_cast<unsigned char>(fields[i + 4][0]) % 6);
        results.push_back(std::move(r));
    }
    const std::vector<api::FileResult> ordered = api::report_order(results);
    FUZZ_CHECK(ordered.size() == results.size());

    const auto error = api::write_report(report_file(), ordered);
    FUZZ_CHECK(!error);
    std::ifstream in(report_file(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    FUZZ_CHECK(written.starts_with("\xEF\xBB\xBF"));
    const auto records = fuzz::read_csv(std::string_view(written).substr(3));
    FUZZ_CHECK(records.has_value());
    FUZZ_CHECK(records->size() == ordered.size() + 1);
    FUZZ_CHECK((*records)[0] == (fuzz::CsvRecord{"File in TaxDome Drive", "Result", "ZARVO client",
                                                  "Folder in ZARVO", "Note"}));
    // A field a spreadsheet would take for a formula comes back with one quote before it.
    const auto as_written = [](const std::string& field) {
        return api::looks_like_formula(field) ? "'" + field : field;
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const api::FileResult& r = ordered[i];
        const fuzz::CsvRecord expected{as_written(r.path), std::string(api::result_words(r.state)), as_written(r.client),
                                       as_written(r.folder), as_written(r.why)};
        for (const auto& field : (*records)[i + 1]) FUZZ_CHECK(!api::looks_like_formula(field));
        FUZZ_CHECK((*records)[i + 1] == expected);
        if (i > 0) FUZZ_CHECK(ordered[i - 1].path <= r.path);
    }
    return 0;
}
