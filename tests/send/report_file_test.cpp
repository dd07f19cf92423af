// The CSV report: its fields, its order, its bytes on disk and where it goes.
#include <cstdio>

#include <gtest/gtest.h>

#include "api/report_file.h"
#include "api/sending.h"
#include "fixture.h"
#include "platform/path_text.h"
#include "support/system.h"

namespace {

using shiftover::api::FileResult;
using shiftover::api::FileState;
namespace api = shiftover::api;

// Kept as raw bytes so the comparisons below are made on what is on disk. A report that lost its
// mark, or had it written twice, fails in each test that reads a file back.
const std::string bom = "\xEF\xBB\xBF";
const std::string header = "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note\n";

// The state comes second here, before the optional texts, while FileResult itself takes path,
// client, folder, note and then state. The texts are all plain strings, so two of them swapped in
// this call would still compile and only show up as columns in the wrong place.
FileResult result(std::string path, FileState state, std::string client = {}, std::string folder = {},
                  std::string why = {}) {
    return FileResult{std::move(path), std::move(client), std::move(folder), std::move(why), state};
}

struct ReportCase {
    const char* proves;
    std::vector<FileResult> results;  // in the order their outcomes arrived
    std::string body;                 // what follows the byte-order mark and the header
};

// Each case goes the whole way a run's report does: outcomes are recorded one by one, the report
// is saved, and the file is read back and compared byte for byte. Sorting, quoting and the choice
// of folder are therefore checked together, and the case's first text says which rule broke.
TEST(Report, FileHoldsBomHeaderAndSortedQuotedRows) {
    // The guard against formulas and the quoting are separate steps, and a field can need both.
    // The note that starts with a carriage return gets the leading single quote and, because of
    // its return and comma, double quotes around the result. The note that starts with a tab gets
    // the single quote alone, since a tab does not call for quoting.
    const std::vector<ReportCase> cases{
        {"nothing decided: byte-order mark and header only", {}, ""},
        {"a note with a comma is quoted",
         {result("A/x.pdf", FileState::failed, "", "", "Busy, try again")},
         "A/x.pdf,Not brought over yet,,,\"Busy, try again\"\n"},
        {"a double quote is doubled inside quotes",
         {result("A/say \"hi\".pdf", FileState::sent, "#4 Alpha", "From TaxDome")},
         "\"A/say \"\"hi\"\".pdf\",Brought over,#4 Alpha,From TaxDome,\n"},
        {"line breaks are quoted",
         {result("A/x.pdf", FileState::refused, "", "", "line one\r\nline two")},
         "A/x.pdf,Not accepted by ZARVO,,,\"line one\r\nline two\"\n"},
        {"a non-ASCII folder without a comma stays unquoted",
         {result("Ü/a.pdf", FileState::have, "#2 Müller", "Steuer/2023")},
         "Ü/a.pdf,Already in ZARVO,#2 Müller,Steuer/2023,\n"},
        {"rows are ordered by path: a/y.pdf before b/x.pdf",
         {result("b/x.pdf", FileState::skip), result("a/y.pdf", FileState::have)},
         "a/y.pdf,Already in ZARVO,,,\nb/x.pdf,Left out (its account folder was left out),,,\n"},
        {"a shorter path that begins a longer one comes first",
         {result("a/b", FileState::have), result("a", FileState::have)},
         "a,Already in ZARVO,,,\na/b,Already in ZARVO,,,\n"},
        {"bytes, not locale: upper case before lower case, ASCII before UTF-8",
         {result("é", FileState::have), result("b", FileState::have), result("B", FileState::have)},
         "B,Already in ZARVO,,,\nb,Already in ZARVO,,,\né,Already in ZARVO,,,\n"},
        {"a field a spreadsheet would take for a formula gets a leading quote, and nothing else changes",
         {result("=HYPERLINK(x)", FileState::have, "+1 Client", "-folder", "@note"),
          result("A/cmd.pdf", FileState::failed, "", "\tindented", "\rreturn, and a comma")},
         "'=HYPERLINK(x),Already in ZARVO,'+1 Client,'-folder,'@note\n"
         "A/cmd.pdf,Not brought over yet,,'\tindented,\"'\rreturn, and a comma\"\n"},
        {"a sign inside a field is no formula",
         {result("A/a=b+c-d@e.pdf", FileState::gone, "#3 O'Brien")},
         "A/a=b+c-d@e.pdf,No longer in TaxDome Drive,#3 O'Brien,,\n"},
        {"equal paths keep the order in which their outcomes arrived",
         {result("a", FileState::failed, "", "", "first"), result("0", FileState::have),
          result("a", FileState::sent, "", "", "second")},
         "0,Already in ZARVO,,,\na,Not brought over yet,,,first\na,Brought over,,,second\n"},
    };
    // One sandbox serves all the cases, and each saves under number 42, so from the second case on
    // a save also has to replace the file of the case before.
    sendtest::Sandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proves);
        // A new record for each case, as outcomes add up in it and rows of an earlier case would
        // otherwise appear in the next report.
        auto progress = std::make_shared<api::SendProgress>();
        for (const auto& r : c.results) api::record_outcome(*progress, r);
        // With no USERPROFILE the report goes by HOME, which here is the sandbox itself. It has no
        // Documents folder, so the file lands directly in it, as the path check below expects.
        const auto saved = api::save_report(*progress, 42, api::ReportPlaces{std::nullopt, sandbox.root(), {}});
        // The error text is only fetched when the check fails, so std::get does not throw on a
        // good save. The check has to end the test on failure, because the next line takes the
        // other alternative.
        ASSERT_TRUE(std::holds_alternative<api::ReportSaved>(saved)) << std::get<std::string>(saved);
        const auto path = std::get<api::ReportSaved>(saved).path;
        EXPECT_EQ(path, sandbox.root() / "Tallowick Shiftover report 42.csv");
        EXPECT_EQ(sendtest::read_file(path), bom + header + c.body);
    }
}

// These words are what the user reads in the Result column. "Not sent yet" is missing because no
// state stands for it: the report writes it for a listed file that has no outcome, as the next
// test shows.
TEST(Report, ResultWordsOfEveryState) {
    const std::vector<std::pair<FileState, std::string>> rows{
        {FileState::have, "Already in ZARVO"},
        {FileState::sent, "Brought over"},
        {FileState::skip, "Left out (its account folder was left out)"},
        {FileState::refused, "Not accepted by ZARVO"},
        {FileState::failed, "Not brought over yet"},
        {FileState::gone, "No longer in TaxDome Drive"},
    };
    for (const auto& [state, words] : rows) EXPECT_EQ(api::result_words(state), words);
}

TEST(Report, EveryListedFileOnceAndWhatTheRunDidNotReachSaysSo) {
    // A run paused, or stopped by a refused key, or given an answer that left files out:
    // the report still names every listed file, once.
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    // Deliberately out of order, so that a file's index in the listing differs from its row in the
    // report: index 0 is B/second.pdf, which ends up fourth, and index 3 is A/again.pdf, which
    // comes first.
    for (const char* path : {"B/second.pdf", "A/first.pdf", "C/never.pdf", "A/again.pdf"})
        listing->files.push_back(shiftover::drive::ListedFile{path, 1, std::nullopt});
    auto progress = std::make_shared<api::SendProgress>();
    {
        // Tying the results to the listing is what lets the calls below name a file by its index.
        // It is done under the lock that goes with the results.
        std::lock_guard lock(progress->results_lock);
        progress->results.reset(listing);
    }
    // The path is left empty because the index stands for it: the row for index 0 must come out as
    // B/second.pdf, with the name taken from the listing.
    api::record_outcome(*progress, result("", FileState::sent, "#1 Bee", "From TaxDome"), 0);
    api::record_outcome(*progress, result("", FileState::failed, "", "", "stopped"), 3);
    api::record_outcome(*progress, result("", FileState::have), 3);  // the last outcome of a file stands
    api::record_outcome(*progress, result("A/echoed.pdf", FileState::refused, "", "", "odd"));  // not listed

    sendtest::Sandbox sandbox;
    const auto saved = api::save_report(*progress, 5, api::ReportPlaces{sandbox.root(), std::nullopt, {}});
    ASSERT_TRUE(std::holds_alternative<api::ReportSaved>(saved)) << std::get<std::string>(saved);
    // Five rows come from four listed files and one that was not listed. Indexes 1 and 2 never got
    // an outcome and read "Not sent yet"; index 3 got two and shows only the later one, without
    // the note "stopped" of the first.
    EXPECT_EQ(sendtest::read_file(std::get<api::ReportSaved>(saved).path),
              bom + header +
                  "A/again.pdf,Already in ZARVO,,,\n"
                  "A/echoed.pdf,Not accepted by ZARVO,,,odd\n"
                  "A/first.pdf,Not sent yet,,,\n"
                  "B/second.pdf,Brought over,#1 Bee,From TaxDome,\n"
                  "C/never.pdf,Not sent yet,,,\n");
}

TEST(Report, LargeReportPassesThroughTheBufferWhole) {
    // Rows cross the 8 KiB buffer's edges many times; nothing may be lost or repeated there.
    std::vector<FileResult> results;
    std::string expected;
    // Each row is 62 bytes, so the 5000 rows make 310,000 bytes, about 37 buffers' worth. As 8192
    // is not a multiple of 62, successive 8 KiB boundaries fall at different points within a row.
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        // The zero padding makes byte order equal to counting order, so the expected text can be
        // built in the same loop. The comma in the name makes each path a quoted field.
        std::snprintf(name, sizeof name, "Client/%05d, part.pdf", i);
        results.push_back(result(name, FileState::sent, "#1 Client", "From TaxDome"));
        expected += '"' + std::string(name) + "\",Brought over,#1 Client,From TaxDome,\n";
    }
    sendtest::Sandbox sandbox;
    const auto path = sandbox.root() / "r.csv";
    // Writes to a path given directly, without a progress record or a choice of folder. A result
    // that tests true would mean the write failed.
    ASSERT_FALSE(api::write_report(path, results));
    EXPECT_EQ(sendtest::read_file(path), bom + header + expected);
}

TEST(Report, BaseFolderChoice) {
    sendtest::Sandbox sandbox;
    const auto profile = sandbox.root() / "profile";
    const auto home = sandbox.root() / "home";
    const auto temp = sandbox.root() / "temp";
    // Left without a Documents folder on purpose, while home gets one: the first case shows that
    // USERPROFILE wins even when only HOME has Documents.
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(temp);
    const auto name = shiftover::platform::path_from_utf8("Tallowick Shiftover report 7.csv");
    struct Case {
        const char* proves;
        api::ReportPlaces places;
        std::filesystem::path expected;
    };
    const std::vector<Case> cases{
        {"USERPROFILE first, its own folder when it has no Documents", {profile, home, temp}, profile / name},
        {"without USERPROFILE, HOME's Documents", {std::nullopt, home, temp}, home / "Documents" / name},
        {"neither: the temporary folder", {std::nullopt, std::nullopt, temp}, temp / name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proves);
        // Only the path is worked out here; no report is written.
        EXPECT_EQ(api::report_path(7, c.places), c.expected);
    }
}

TEST(Report, ReplacesAnOldReportAndReportsAFailure) {
    sendtest::Sandbox sandbox;
    auto progress = std::make_shared<api::SendProgress>();
    // Far longer than the new report, which is 66 bytes of mark and header. Writing over the old
    // file without cutting it short would leave a tail of x's that the comparison catches.
    sendtest::write_file(sandbox.root() / "Tallowick Shiftover report 0.csv", std::string(100000, 'x'));
    const auto saved = api::save_report(*progress, 0, api::ReportPlaces{sandbox.root(), std::nullopt, {}});
    ASSERT_TRUE(std::holds_alternative<api::ReportSaved>(saved));
    EXPECT_EQ(sendtest::read_file(std::get<api::ReportSaved>(saved).path), bom + header);

    // This folder is never created, and saving must not create it: the call has to give back the
    // text for the user instead of a saved path.
    const auto missing = api::save_report(*progress, 0, api::ReportPlaces{sandbox.root() / "gone", std::nullopt, {}});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing),
              "The report could not be saved: " + shiftover::testing::missing_folder_text());
}

}  // namespace
