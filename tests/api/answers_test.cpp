// The server's answers read once, where they arrive: each answer to its struct, or to the
// error the page shows in its place.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "api/continue_offer.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"

namespace api = shiftover::api;
using api::Json;

namespace {

// The error of an answer that is no answer: the message names what was asked, and nothing
// tries it again by itself.
void expect_unreadable(const api::ApiError& error, const std::string& what) {
    // Holds for each reader that can return an error: the check, the finish and the preview hand
    // their `ApiError` to this helper, so all three have to fail in the same way and differ only
    // in the words of `what`.
    EXPECT_EQ(error.kind, api::ErrorKind::unreadable);
    // The readers are given parsed JSON and no HTTP status, so the error has none to carry and 0
    // stands in its place.
    EXPECT_EQ(error.status, 0);
    // Searched for rather than compared whole, so other text may stand around the sentence. With
    // "the check" it looks for "ZARVO's answer to the check could not be read."
    EXPECT_NE(error.message.find("ZARVO's answer to " + what + " could not be read."), std::string::npos)
        << error.message;
    // Asked separately from the kind, because code that decides on a retry goes by `is_outage`. If
    // this kind counted as an outage, the other expectations here would still pass.
    EXPECT_FALSE(api::is_outage(error));
}

// Bodies that come with success but are not an object: a proxy's or a server's web page
// (read as null), an empty body, a list, a bare value.
constexpr const char* not_objects[] = {"null", "[]", "[{\"here\": 1}]", "\"here\"", "12", "true"};

// An object always gives a `CheckAnswer`, however poor its members; anything else gives an error.
// The line is drawn there because a default answer has no missing files and would look like a
// complete shiftover.
TEST(Answers, TheCheck) {
    const struct {
        const char* why;
        const char* answer;
        // Most rows fill this by position: here, missing count, refused count, left-out files,
        // then the two lists. Reordering the struct's counts would compile and change what the
        // rows mean. The two lists treat bad elements differently: of four `missing` entries the
        // two texts stay, while all three `refused` entries stay, the bad ones with empty texts.
        api::CheckAnswer read;
    } cases[] = {
        {"well-formed",
         R"({"here": 10, "missingCount": 1, "refusedCount": 1, "leftOutFiles": 3, "missing": ["a/b.pdf"],
             "refused": [{"path": "x.exe", "why": "type"}]})",
         {10, 1, 1, 3, {"a/b.pdf"}, {{"x.exe", "type"}}}},
        {"members missing read as none", "{}", {}},
        {"members of the wrong kind read as none",
         R"({"here": "10", "missingCount": 2.5, "refusedCount": null, "leftOutFiles": [3], "missing": {"a": 1},
             "refused": "x.exe"})",
         {}},
        {"elements of the wrong kind",
         R"({"missing": ["a/b.pdf", 7, null, "c.pdf"], "refused": [{"path": "x.exe", "why": "type"}, {"path": 1}, 5]})",
         {0, 0, 0, 0, {"a/b.pdf", "c.pdf"}, {{"x.exe", "type"}, {"", ""}, {"", ""}}}},
        {"members the check does not read are passed over",
         R"({"here": 2, "total": 9, "version": "4.1", "missing": [], "refused": []})",
         {.here = 2}},
        {"empty lists", R"({"here": 0, "missingCount": 0, "missing": [], "refused": []})", {}},
        {"very large counts: the largest is kept, beyond it reads as 0",
         R"({"here": 9223372036854775807, "missingCount": 9223372036854775808, "refusedCount": 1e30,
             "leftOutFiles": -4})",
         {.here = 9223372036854775807, .left_out_files = -4}},
    };
    // Counts are whole numbers within the signed 64-bit range: 2.5 and 1e30 read as 0,
    // 9223372036854775807 is kept and one more reads as 0. A negative count such as -4 comes
    // through unchanged.
    for (const auto& c : cases) {
        const auto read = api::read_check_answer(Json::parse(c.answer));
        // Has to come before `std::get`, which throws on the wrong alternative. A failure here
        // ends the test, so the rows after it do not run.
        ASSERT_TRUE(std::holds_alternative<api::CheckAnswer>(read)) << c.why;
        EXPECT_EQ(std::get<api::CheckAnswer>(read), c.read) << c.why;
    }
    // Each body is valid JSON, so `Json::parse` succeeds and it is the reader that refuses it. The
    // list around `{"here": 1}` is refused too: an answer is not unwrapped from a list.
    for (const char* answer : not_objects) {
        // The helper's failures are reported at the helper's own lines; the trace adds which body
        // was being read.
        SCOPED_TRACE(answer);
        const auto read = api::read_check_answer(Json::parse(answer));
        ASSERT_TRUE(std::holds_alternative<api::ApiError>(read)) << "never \"every file is in ZARVO\"";
        expect_unreadable(std::get<api::ApiError>(read), "the check");
    }
}

// The same split as for the check, with four counts and no lists. A bad member costs only itself:
// with `here` at 18446744073709551615, beyond the signed range, `here` reads as 0 and `total` is
// still 2.
TEST(Answers, TheFinish) {
    const struct {
        const char* why;
        const char* answer;
        // By position: here, total, left-out files, refused count. A fraction is not rounded, so
        // 8.5 reads as 0, and `true` does not count as 1.
        api::FinishAnswer read;
    } cases[] = {
        {"well-formed", R"({"here": 1200, "total": 1204, "leftOutFiles": 1, "refusedCount": 3})", {1200, 1204, 1, 3}},
        {"members missing", R"({"total": 8})", {.total = 8}},
        {"wrong kinds", R"({"here": "1", "total": 8.5, "leftOutFiles": true, "refusedCount": {}})", {}},
        {"extra members", R"({"here": 1, "total": 1, "status": "finished", "finishedAt": "2026-01-04"})", {1, 1, 0, 0}},
        {"a count too large for the type", R"({"here": 18446744073709551615, "total": 2})", {.total = 2}},
    };
    for (const auto& c : cases) {
        const auto read = api::read_finish_answer(Json::parse(c.answer));
        ASSERT_TRUE(std::holds_alternative<api::FinishAnswer>(read)) << c.why;
        EXPECT_EQ(std::get<api::FinishAnswer>(read), c.read) << c.why;
    }
    // Without the error, a web page would read as a finish with every count at 0.
    for (const char* answer : not_objects) {
        SCOPED_TRACE(answer);
        const auto read = api::read_finish_answer(Json::parse(answer));
        ASSERT_TRUE(std::holds_alternative<api::ApiError>(read));
        expect_unreadable(std::get<api::ApiError>(read), "finishing the shiftover");
    }
}

// This reader returns a plain list and has no error to give, so a broken answer and one without
// shiftovers look the same to the caller.
TEST(Answers, TheShiftovers) {
    using Status = api::ShiftoverStatus;
    const struct {
        const char* why;
        const char* answer;
        // `{}` expects an empty list, `{{}}` a list with one default entry. An object without
        // usable members therefore still counts as a shiftover, while an element that is no object
        // vanishes: of `[1, "x", null, [], {"id": 2}]` one entry is left.
        std::vector<api::ShiftoverSummary> read;
    } cases[] = {
        {"well-formed",
         R"({"sessions": [{"id": 4, "fromApp": true, "status": "importing", "createdAt": "2026-12-01T09:00:00Z"},
                          {"id": 5, "fromApp": false, "status": "draft", "createdAt": "2026-12-02"}]})",
         {{4, Status::importing, true, "2026-12-01T09:00:00Z"}, {5, Status::draft, false, "2026-12-02"}}},
        {"members missing", R"({"sessions": [{}]})", {{}}},
        {"wrong kinds", R"({"sessions": [{"id": "4", "fromApp": "true", "status": 1, "createdAt": 20261201}]})", {{}}},
        {"statuses the program does not act on",
         R"({"sessions": [{"id": 1, "status": "finished"}]})",
         {{1, Status::other, false, std::nullopt}}},
        {"extra members",
         R"({"version": 2, "sessions": [{"id": 1, "status": "draft", "firm": "Smith"}]})",
         {{1, Status::draft, false, std::nullopt}}},
        {"elements that are not objects are passed over",
         R"({"sessions": [1, "x", null, [], {"id": 2}]})",
         {{.id = 2}}},
        {"empty", R"({"sessions": []})", {}},
        {"very large ids",
         R"({"sessions": [{"id": 9223372036854775807}, {"id": 9223372036854775808}]})",
         {{.id = INT64_MAX}, {.id = 0}}},
        // No offer is made for an answer without a list, as for an empty one.
        {"no list", R"({"sessions": {"id": 1}})", {}},
        {"not an object", R"([{"id": 1}])", {}},
    };
    // Comparing whole vectors checks length and order as well as members. An id beyond the signed
    // range does not drop its entry, which stays with id 0.
    for (const auto& c : cases) EXPECT_EQ(api::read_shiftovers(Json::parse(c.answer)), c.read) << c.why;
}

// Follows the rules of the shiftovers: a plain list, no error, objects kept with defaults for
// unusable members, other elements passed over.
TEST(Answers, TheListsOfAShiftover) {
    const struct {
        const char* why;
        const char* answer;
        // By position: id, name, kind, rows. An id sent as the text "11" is not converted, and a
        // missing name or kind reads as an empty text.
        std::vector<api::ListFile> read;
    } cases[] = {
        {"well-formed",
         R"({"id": 3, "files": [{"id": 11, "name": "Accounts.xlsx", "kind": "clients", "rows": 40}]})",
         {{11, "Accounts.xlsx", "clients", 40}}},
        {"members missing", R"({"files": [{}]})", {{}}},
        {"wrong kinds", R"({"files": [{"id": "11", "name": 5, "kind": ["clients"], "rows": 1.5}]})", {{}}},
        {"extra members",
         R"({"files": [{"id": 1, "name": "a.csv", "kind": "jobs", "rows": 2, "size": 900}]})",
         {{1, "a.csv", "jobs", 2}}},
        {"elements that are not objects are passed over", R"({"files": [1, null, {"id": 2}]})", {{.id = 2}}},
        {"empty", R"({"files": []})", {}},
        {"very large counts", R"({"files": [{"id": 1, "rows": 9223372036854775807}]})", {{1, "", "", INT64_MAX}}},
        {"no files", R"({"files": "none"})", {}},
        {"not an object", "null", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(api::read_list_files(Json::parse(c.answer)), c.read) << c.why;
}

// Refused types keep their place even when an element is no object: `[5, {"type": 1, "files": -2},
// {"type": "dmg"}]` gives three entries, two of them with an empty type. The lists of shiftovers
// and files drop such elements instead.
TEST(Answers, TheListing) {
    const struct {
        const char* why;
        const char* answer;
        // By position: refused types, too big, largest size in MB. A negative number of files
        // reads as 0 here, unlike the check, which keeps -4.
        api::ListingAnswer read;
    } cases[] = {
        {"well-formed",
         R"({"refusedTypes": [{"type": "exe", "files": 2}], "tooBig": 3, "maxFileMb": 100})",
         {{{"exe", 2}}, 3, 100}},
        {"members missing", R"({"maxFileMb": 100})", {.max_file_mb = 100}},
        {"wrong kinds read as none", R"({"refusedTypes": {"type": "exe"}, "tooBig": "3", "maxFileMb": 99.5})", {}},
        {"elements of the wrong kind",
         R"({"refusedTypes": [5, {"type": 1, "files": -2}, {"type": "dmg"}]})",
         {{{"", 0}, {"", 0}, {"dmg", 0}}, 0, 0}},
        {"extra members",
         R"({"refusedTypes": [], "tooBig": 0, "maxFileMb": 100, "accepted": 9000})",
         {.max_file_mb = 100}},
        {"very large counts",
         R"({"tooBig": 18446744073709551615, "refusedTypes": [{"type": "exe",
             "files": 9223372036854775807}]})",
         {{{"exe", 9223372036854775807u}}, 0, 0}},
        // The notice is all an answer can change: none is shown for one that is no object.
        {"not an object", "[1, 2]", {}},
        {"a web page in its place", "null", {}},
    };
    // No alternative to test first: the reader returns the struct itself, and an answer that is no
    // object equals a default one.
    for (const auto& c : cases) EXPECT_EQ(api::read_listing_answer(Json::parse(c.answer)), c.read) << c.why;
}

// The preview is sorted while it is read. In the first row Ann, with fate "decide", goes to the
// clients to decide and also to the choosable ones; Bob, with "skip", goes to neither; Cy, with
// "new", is only choosable. Of the folders just the open one is kept, and the decisions are kept
// even for Bob and the closed folder.
TEST(Answers, ThePreview) {
    const struct {
        const char* why;
        const char* answer;
        // By position: counts, clients to decide, choosable clients, open folders, decisions. The
        // counts are taken as sent and not recounted from the lists: the first row has `into` at 2
        // with no such client listed.
        api::Preview read;
    } cases[] = {
        {"well-formed",
         R"({"counts": {"new": 1, "into": 2, "decide": 1, "foldersOpen": 1, "documents": 9, "documentBytes": 900},
             "clients": [
               {"key": "k1", "name": "Ann", "fate": {"action": "decide"},
                "candidates": [{"id": "c7", "name": "Ann B", "why": "Same email"}], "emails": ["a@x"]},
               {"key": "k2", "name": "Bob", "fate": {"action": "skip"}},
               {"key": "k3", "name": "Cy", "fate": {"action": "new"}}],
             "folders": [{"id": "f1", "name": "Old", "count": 2, "bytes": 20, "open": true},
                         {"id": "f2", "name": "Done", "count": 1, "bytes": 5, "open": false}],
             "decisions": {"clients": {"k2": "skip"}, "folders": {"f2": "k3"}}})",
         {{1, 2, 1, 1, 9, 900},
          {{"k1", "Ann", "a@x", {{"c7", "Ann B", "Same email"}}}},
          {{"k1", "Ann"}, {"k3", "Cy"}},
          {{"f1", "Old", 2, 20}},
          {{{"k2", "skip"}}, {{"f2", "k3"}}}}},
        {"members missing: zeros and empty lists", "{}", {}},
        {"members of the wrong kind read as none",
         R"({"counts": [1, 2], "clients": "Ann", "folders": 3, "decisions": ["k1"]})",
         {}},
        {"elements and entries of the wrong kind are passed over",
         R"({"counts": {"new": "1", "decide": 2.5},
             "clients": ["Ann", {"key": 1, "name": "Bob", "fate": "decide", "candidates": [5]}],
             "folders": [{"id": "f1", "open": "true"}, 7],
             "decisions": {"clients": {"k1": "new", "k2": 7}, "folders": "f1", "other": {"x": "y"}}})",
         {.choosable = {{"", "Bob"}}, .decisions = {{{"k1", "new"}}, {}}}},
        {"members the page does not read are passed over",
         R"({"version": 3, "counts": {"new": 4, "later": 1}, "clients": [{"key": "k", "name": "N", "age": 40}]})",
         {.counts = {.new_clients = 4}, .choosable = {{"k", "N"}}}},
        {"empty lists", R"({"counts": {}, "clients": [], "folders": [], "decisions": {}})", {}},
        {"very large counts: the largest is kept, beyond it reads as 0",
         R"({"counts": {"decide": 9223372036854775807, "foldersOpen": 9223372036854775807,
             "documents": 18446744073709551615, "documentBytes": -1}})",
         {.counts = {.decide = INT64_MAX, .folders_open = INT64_MAX, .document_bytes = -1}}},
    };
    // Wrong kinds lean towards leaving out: `"open": "true"` is a text, so the folder is not open,
    // and the fate `"decide"` outside an object leaves Bob with nothing to decide, though still
    // choosable under an empty key.
    for (const auto& c : cases) {
        const auto read = api::read_preview(Json::parse(c.answer));
        ASSERT_TRUE(std::holds_alternative<api::Preview>(read)) << c.why;
        // Compares the nested lists and both decision maps too, so an entry sorted into the wrong
        // list fails the row.
        EXPECT_EQ(std::get<api::Preview>(read), c.read) << c.why;
    }
    // An empty object is a preview with nothing in it, but these bodies are errors: the difference
    // is whether the server answered at all.
    for (const char* answer : not_objects) {
        SCOPED_TRACE(answer);
        const auto read = api::read_preview(Json::parse(answer));
        ASSERT_TRUE(std::holds_alternative<api::ApiError>(read)) << "never a preview with nothing to choose";
        expect_unreadable(std::get<api::ApiError>(read), "the preview of the import");
    }
}

}  // namespace
