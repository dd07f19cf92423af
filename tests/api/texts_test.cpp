// Reading the server's answers for each step, and the texts the pages show from them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/continue_offer.h"
#include "api/format.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/server_time.h"

namespace api = shiftover::api;
using api::Json;

namespace {

// ---- continuing an earlier shiftover

// The one summary of a list of shiftovers holding `summary`.
api::ShiftoverSummary summary_of(const char* summary) {
    // Goes through the real reader, so the tests cover the same path as a server's answer. at(0)
    // throws if the reader passed the element over, where an index would read past the end.
    return api::read_shiftovers(Json{{"sessions", Json::array({Json::parse(summary)})}}).at(0);
}

TEST(ContinueOffer, ChoosesTheFirstUnfinishedShiftoverFromThisApp) {
    const struct {
        const char* why;
        const char* answer;
        std::int64_t chosen_id;  // 0: none offered
    } cases[] = {
        {"finished from the app, draft from the web: none",
         R"({"sessions":[{"id":1,"fromApp":true,"status":"finished"},{"id":2,"fromApp":false,"status":"draft"}]})", 0},
        {"importing before draft: importing",
         R"({"sessions":[{"id":3,"fromApp":true,"status":"importing"},{"id":4,"fromApp":true,"status":"draft"}]})", 3},
        {"elements of other shapes are passed over",
         R"({"sessions":[5,"x",null,{"id":6,"fromApp":"true","status":"draft"},{"id":7,"fromApp":true,"status":"draft"}]})",
         7},
        {"fromApp must be the boolean true", R"({"sessions":[{"id":8,"fromApp":1,"status":"draft"}]})", 0},
        {"status must be a text", R"({"sessions":[{"id":9,"fromApp":true,"status":["draft"]}]})", 0},
        {"sessions not an array", R"({"sessions":{"id":1,"fromApp":true,"status":"draft"}})", 0},
        {"no sessions", R"({})", 0},
        {"answer not an object", R"([{"id":1,"fromApp":true,"status":"draft"}])", 0},
    };
    // Each answer goes through both halves: reading turns the JSON into summaries without failing
    // on odd shapes, and choosing then picks among them. An unusable answer therefore ends as
    // "none offered" and not as an error.
    for (const auto& c : cases) {
        const auto chosen = api::choose_shiftover_to_continue(api::read_shiftovers(Json::parse(c.answer)));
        if (c.chosen_id == 0) {
            EXPECT_FALSE(chosen.has_value()) << c.why;
        } else {
            ASSERT_TRUE(chosen.has_value()) << c.why;
            EXPECT_EQ(chosen->id, c.chosen_id) << c.why;
        }
    }
}

// 0 stands for an id that cannot be read. 9223372036854775807 is the largest that fits; one more
// must give 0 and not wrap to a negative number. Fractions and digits in a text are not converted,
// while a negative whole number is kept as it is.
TEST(ContinueOffer, IdIsReadAsASigned64BitWholeNumber) {
    const struct {
        const char* summary;
        std::int64_t id;
    } cases[] = {
        {R"({"id":12})", 12},
        {R"({"id":9223372036854775807})", INT64_MAX},
        {R"({"id":9223372036854775808})", 0},
        {R"({"id":12.5})", 0},
        {R"({"id":"12"})", 0},
        {R"({})", 0},
        {R"({"id":-3})", -3},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_of(c.summary).id, c.id) << c.summary;
}

// A time zone of a fixed offset, in place of the computer's.
api::LocalDateOf zone_of(std::chrono::minutes offset) {
    // The offset is captured by value, so the returned function may outlive the call that made it.
    return [offset](std::int64_t unix_seconds) -> std::optional<shiftover::platform::LocalDate> {
        using namespace std::chrono;
        // The offset is added before the time is cut to whole days. 2024-03-05 23:30 UTC with two
        // hours added is 01:30 on the 6th, so the 6th is shown. floor, unlike a plain division,
        // also gives the right day for times before 1970, which are negative.
        const year_month_day day{floor<days>(sys_seconds{seconds{unix_seconds}} + offset)};
        return shiftover::platform::LocalDate{static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                                              static_cast<unsigned>(day.day())};
    };
}

TEST(ContinueOffer, OfferTexts) {
    const auto utc = zone_of(std::chrono::minutes(0));
    const auto importing = summary_of(R"({"status":"importing","createdAt":"2024-03-05T10:22:01Z"})");
    EXPECT_EQ(api::continue_offer_text(importing, utc),
              "A shiftover from this app, started 2024-03-05, imported its clients but has not finished sending "
              "documents. Continue it: list TaxDome Drive again, and only the files ZARVO does not have yet are "
              "sent.");
    // Once the clients are imported, continuing is the one choice offered; a draft may also be
    // started again.
    EXPECT_FALSE(api::offers_start_again(importing));
    EXPECT_TRUE(api::is_importing(importing));

    // Half an hour before midnight UTC, so that a zone two hours ahead gives another day than the
    // timestamp's own text.
    const auto draft = summary_of(R"({"status":"draft","createdAt":"2024-03-05T23:30:00Z"})");
    EXPECT_EQ(api::continue_offer_text(draft, zone_of(std::chrono::hours(2))),
              "A shiftover from this app, started 2024-03-06, was not imported yet. Continue it, or start again.")
        << "the date of the computer's zone, not the server's";
    EXPECT_TRUE(api::offers_start_again(draft));
    EXPECT_FALSE(api::is_importing(draft));

    // Without a date, its words are left out.
    for (const char* summary : {R"({"status":"draft","createdAt":17})", R"({"status":"draft"})",
                                R"({"status":"draft","createdAt":"2024"})", R"({"status":"draft","createdAt":""})"})
        EXPECT_EQ(api::continue_offer_text(summary_of(summary), utc),
                  "A shiftover from this app was not imported yet. Continue it, or start again.")
            << summary;
    // The importing text loses its date words in the same way: null is not a text, so there is no
    // date to show.
    EXPECT_EQ(api::continue_offer_text(summary_of(R"({"status":"importing","createdAt":null})"), utc),
              "A shiftover from this app imported its clients but has not finished sending documents. Continue it: "
              "list TaxDome Drive again, and only the files ZARVO does not have yet are sent.");
}

TEST(ServerTime, TimestampsAreShownOnTheLocalDate) {
    using std::chrono::hours;
    using std::chrono::minutes;
    // `zone` is the computer's offset from UTC, and `shown` is empty where the text is not
    // accepted as a timestamp.
    struct Case {
        const char* what;
        const char* timestamp;
        minutes zone;
        std::optional<std::string> shown;
    };
    // A time with a zone is taken to UTC and then to the local zone: 23:30-02:00 is 01:30 UTC on
    // the 6th, and 00:30+0100 is 23:30 UTC on the 5th. At five and a half hours east, 18:29:59 UTC
    // is 23:59:59 and 18:30:00 is the next day. A date without a zone names no instant, so it is
    // not shifted. The whole text must fit: trailing words, missing digits or a day that does not
    // exist give nothing.
    const Case cases[] = {
        {"UTC in UTC", "2024-03-05T10:22:01Z", minutes(0), "2024-03-05"},
        {"west of UTC, the evening before", "2024-03-05T02:00:00Z", hours(-5), "2024-03-04"},
        {"far east, the next day", "2024-03-05T12:00:00Z", hours(13), "2024-03-06"},
        {"half-hour zone", "2024-03-05T18:29:59Z", hours(5) + minutes(30), "2024-03-05"},
        {"half-hour zone past midnight", "2024-03-05T18:30:00Z", hours(5) + minutes(30), "2024-03-06"},
        {"lower-case z", "2024-03-05t23:00:00z", hours(1), "2024-03-06"},
        {"an offset of the server's", "2024-03-05T23:30:00-02:00", minutes(0), "2024-03-06"},
        {"an offset without a colon", "2024-03-06T00:30:00+0100", minutes(0), "2024-03-05"},
        {"milliseconds", "2024-03-05T23:59:59.999Z", minutes(0), "2024-03-05"},
        {"nanoseconds", "2024-03-05T10:22:01.123456789-05:30", minutes(0), "2024-03-05"},
        {"no seconds", "2024-03-05T23:30Z", hours(1), "2024-03-06"},
        {"a space for the T", "2024-03-05 23:30:00Z", hours(1), "2024-03-06"},
        {"year's end", "2024-12-31T23:00:00Z", hours(1), "2025-01-01"},
        {"leap day", "2024-02-29T12:00:00Z", minutes(0), "2024-02-29"},
        {"a date alone keeps its day", "2024-03-05", hours(-10), "2024-03-05"},
        {"a time without a zone keeps its day", "2024-03-05T23:30:00", hours(10), "2024-03-05"},
        {"only a year", "2024", minutes(0), std::nullopt},
        {"empty", "", minutes(0), std::nullopt},
        {"no such day", "2023-02-29T10:00:00Z", minutes(0), std::nullopt},
        {"no such month", "2024-13-01", minutes(0), std::nullopt},
        {"no such hour", "2024-03-05T25:00:00Z", minutes(0), std::nullopt},
        {"words after it", "2024-03-05T10:22:01Z and more", minutes(0), std::nullopt},
        {"a date with words", "2024-03-05 yesterday", minutes(0), std::nullopt},
        {"a point without digits", "2024-03-05T10:22:01.Z", minutes(0), std::nullopt},
        {"not a date", "yesterday", minutes(0), std::nullopt},
        {"a signed year", "-001-03-05", minutes(0), std::nullopt},
        {"a one-digit day", "2024-03-5T10:00:00Z", minutes(0), std::nullopt},
        {"year 0", "0000-01-01T00:00:00Z", minutes(0), "0000-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::local_date_text(c.timestamp, zone_of(c.zone)), c.shown) << c.what;

    // Stands for a computer whose local date cannot be found. The timestamp itself is valid, so
    // the empty result comes from the zone and not from the parsing.
    const auto no_zone = [](std::int64_t) { return std::optional<shiftover::platform::LocalDate>(); };
    EXPECT_EQ(api::local_date_text("2024-03-05T10:22:01Z", no_zone), std::nullopt)
        << "a computer that cannot say its date shows none";
}

// ---- TaxDome lists

TEST(Lists, ListFilesAreReadLeniently) {
    // One good element, one whose members all have the wrong type, one that is no object, and one
    // of a kind other than "clients".
    const Json record = Json::parse(R"({"files":[
        {"id":11,"name":"Accounts.xlsx","kind":"clients","rows":1},
        {"id":"12","name":5,"kind":null,"rows":2.5},
        7,
        {"id":13,"name":"notes.csv","kind":"notes","rows":0}]})");
    const auto files = api::read_list_files(record);
    // The bare 7 is dropped, but the object with wrong members is kept: each member it cannot read
    // becomes 0 or an empty text. Dropping it too would hide a file that the record holds.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (api::ListFile{11, "Accounts.xlsx", "clients", 1}));
    EXPECT_EQ(files[1], (api::ListFile{0, "", "", 0}));
    EXPECT_EQ(files[2], (api::ListFile{13, "notes.csv", "notes", 0}));
    // The accounts list is recognised by the kind "clients", not by the file's name.
    EXPECT_TRUE(api::has_accounts_list(files));
    EXPECT_FALSE(api::has_accounts_list({files[1], files[2]}));
    // A "files" member that is no array, or a record that is null, reads as no files and not as an
    // error.
    EXPECT_TRUE(api::read_list_files(Json::parse(R"({"files":"none"})")).empty());
    EXPECT_TRUE(api::read_list_files(Json(nullptr)).empty());
}

TEST(Lists, KindsAndRows) {
    const struct {
        const char* kind;
        const char* label;
    } cases[] = {
        {"clients", "Accounts"},       {"contacts", "Contacts"},       {"jobs", "Jobs"},   {"tasks", "Tasks"},
        {"invoices", "Invoices"},      {"payments", "Payments"},       {"notes", "Notes"}, {"", "Not recognized"},
        {"Clients", "Not recognized"}, {"accounts", "Not recognized"},
    };
    // Kinds are compared exactly: "Clients" with a capital is not recognized. Neither is
    // "accounts", although "Accounts" is the label shown for the kind "clients".
    for (const auto& c : cases) EXPECT_EQ(api::kind_label(c.kind), c.label) << c.kind;
    EXPECT_FALSE(api::kind_recognised("other"));
    EXPECT_EQ(api::rows_text(1), "1 row");
    EXPECT_EQ(api::rows_text(0), "0 rows");
    EXPECT_EQ(api::rows_text(1234), "1,234 rows");
}

// ---- the listing answer

TEST(Listing, RefusedFilesNotice) {
    // Begins with the full stop that ends the list of refused kinds, so each expected notice is
    // head, list and tail put together without further spacing.
    const std::string tail =
        ". They will be listed at the end and stay in TaxDome. To bring them as well, ask Tallowick Support "
        "(support@tallowick.com) to allow them for your firm before you import, then list the files again.";
    const std::string head = "ZARVO does not accept some of these files today: ";
    const struct {
        const char* why;
        const char* answer;
        std::optional<std::string> notice;
    } cases[] = {
        {"kinds and large files",
         R"({"refusedTypes":[{"type":"exe","files":2},{"type":"dmg","files":1}],"tooBig":3,"maxFileMb":100})",
         head + "exe (2), dmg (1), 3 files larger than 100 MB" + tail},
        {"only large files", R"({"refusedTypes":[],"tooBig":2,"maxFileMb":100})",
         head + "2 files larger than 100 MB" + tail},
        {"one large file", R"({"tooBig":1,"maxFileMb":250})", head + "1 file larger than 250 MB" + tail},
        {"a count over a thousand and odd members",
         R"({"refusedTypes":[{"type":"exe","files":1234},{"files":"x"}],"tooBig":1.5,"maxFileMb":100})",
         head + "exe (1,234),  (0)" + tail},
        {"nothing refused", R"({"tooBig":0})", std::nullopt},
        {"not an object", R"([1,2])", std::nullopt},
        {"null", "null", std::nullopt},
    };
    // Counts are read as whole numbers: tooBig 1.5 counts as 0 and adds no words about large
    // files. A refused entry without a type and with a text for its count still appears, as an
    // empty name with (0), which is where the two spaces come from. With nothing refused, or an
    // answer that is no object, there is no notice at all.
    for (const auto& c : cases)
        EXPECT_EQ(api::refused_files_notice(api::read_listing_answer(Json::parse(c.answer))), c.notice) << c.why;
    // The folder's own name comes first and the full path follows in brackets.
    EXPECT_EQ(api::listing_name("C:\\Users\\Ann\\TaxDome Drive"), "TaxDome Drive (C:\\Users\\Ann\\TaxDome Drive)");
}

// ---- preview and decisions

TEST(Preview, DecisionsMerge) {
    // The first map goes from client key to decision, the second from folder id to decision. A
    // decision is an action such as "new" or "skip", or it names a client.
    const api::Decisions held{{{"k1", "new"}, {"k2", "skip"}}, {{"f1", "k1"}}};

    EXPECT_EQ(api::merge_decisions(held, api::client_decision("k3", "c-42")),
              (api::Decisions{{{"k1", "new"}, {"k2", "skip"}, {"k3", "c-42"}}, {{"f1", "k1"}}}))
        << "a new client entry keeps the earlier ones";
    EXPECT_EQ(api::merge_decisions(held, api::client_decision("k2", "new")),
              (api::Decisions{{{"k1", "new"}, {"k2", "new"}}, {{"f1", "k1"}}}))
        << "an entry with the same key is replaced";
    // A folder's decision is merged into the folders alone; the clients' entries pass through
    // untouched.
    EXPECT_EQ(api::merge_decisions(held, api::folder_decision("f2", "skip")),
              (api::Decisions{{{"k1", "new"}, {"k2", "skip"}}, {{"f1", "k1"}, {"f2", "skip"}}}));
    EXPECT_EQ(held.clients.size(), 2u) << "the decisions held are not changed";

    const struct {
        const char* why;
        api::Decisions decisions;
        const char* body;
    } bodies[] = {
        {"both members", held, R"({"clients":{"k1":"new","k2":"skip"},"folders":{"f1":"k1"}})"},
        {"a member without a decision is not sent", {{}, {{"f1", "k9"}}}, R"({"folders":{"f1":"k9"}})"},
        {"no decision at all", {}, "{}"},
    };
    // A map without entries is left out of the body altogether and not sent as an empty object, so
    // no decisions at all give "{}".
    for (const auto& c : bodies) EXPECT_EQ(api::json_body(api::decisions_body(c.decisions)), c.body) << c.why;
}

// Each odd element tests one rule of the readers: k4 has a bare text for its fate, f3 has the text
// "true" for open, and a number and a text stand where objects belong. The counts are given
// separately and do not agree with the lists: foldersOpen is 0 although f1 is open.
const char* sample_preview = R"({
  "counts": {"new": 1, "into": 2, "decide": 1, "foldersOpen": 0, "documents": 1234, "documentBytes": 999999},
  "clients": [
    {"key": "k1", "name": "Jane Smith", "fate": {"action": "decide"},
     "candidates": [{"id": "c7", "name": "Jane Smith", "why": "Same EMAIL"}, 5],
     "emails": ["jane@smith.example", "other@x"], "phones": [], "city": "Austin", "state": "TX"},
    {"key": "k2", "name": "Smithers LLC", "fate": {"action": "skip"}},
    {"key": "k3", "name": "Bob Jones", "fate": {"action": "new"}, "city": "", "state": "NY"},
    {"key": "k4", "name": "ÉMILE SMITH", "fate": "decide", "phones": ["555-0100"]},
    "not a client"
  ],
  "folders": [
    {"id": "f1", "name": "Old Client", "count": 1, "bytes": 500, "open": true},
    {"id": "f2", "name": "Done", "count": 3, "bytes": 5, "open": false},
    {"id": "f3", "name": "Other", "count": 2, "bytes": 1500000, "open": "true"}
  ]
})";

TEST(Preview, Readers) {
    // std::get throws if the reader gave anything but a Preview, which fails the test here, before
    // the values are looked at.
    const auto preview = std::get<api::Preview>(api::read_preview(Json::parse(sample_preview)));
    const auto counts = preview.counts;
    EXPECT_EQ(counts.new_clients, 1);
    EXPECT_EQ(counts.into, 2);
    // Taken from the counts the server sent, 1 to decide plus 0 open folders, and not from the
    // length of the lists, where f1 would make it 2. One thing left to choose is enough to hold
    // the import back.
    EXPECT_EQ(counts.to_choose(), 1);
    EXPECT_FALSE(api::can_import(counts));

    const auto& deciding = preview.to_decide;
    ASSERT_EQ(deciding.size(), 1u) << "only a fate object whose action is decide";
    EXPECT_EQ(deciding[0].key, "k1");
    // The details take the first email of two, leave out the empty phones and join the city with
    // the state.
    EXPECT_EQ(deciding[0].details, "jane@smith.example · Austin, TX");
    // The 5 among the candidates is dropped without losing the client or the candidate beside it.
    ASSERT_EQ(deciding[0].candidates.size(), 1u);
    EXPECT_EQ(api::candidate_label(deciding[0].candidates[0]), "Same as #c7 Jane Smith (same email)");

    const auto& folders = preview.open_folders;
    ASSERT_EQ(folders.size(), 1u) << "open must be the boolean true";
    // 500 bytes are shown as 1 KB, since a size above zero is not rounded down to nothing.
    EXPECT_EQ(api::folder_details(folders[0]), "1 document · 1 KB");

    // "SMI" is found in the middle of "Jane Smith" and of "ÉMILE SMITH". "Smithers LLC" matches
    // too but is skipped, so it must be missing. k4 is offered although its fate is malformed:
    // being offered here does not need a fate that can be read.
    const auto choices = api::client_choices(preview, "SMI");
    EXPECT_EQ(choices, (std::vector<api::ClientChoice>{{"k1", "Jane Smith"}, {"k4", "ÉMILE SMITH"}}))
        << "case is ignored, the match may start anywhere, skipped clients are never offered";
    EXPECT_EQ(api::client_choices(preview, "émile").size(), 1u) << "non-ASCII letters match without case";
    // An empty search matches all that may be offered: four client objects less the skipped k2.
    EXPECT_EQ(api::client_choices(preview, "").size(), 3u);
    EXPECT_TRUE(api::client_choices(preview, "zzz").empty());
}

TEST(Preview, ChoicesStopAtThirtyAndRowsAreAllReturned) {
    Json answer{{"clients", Json::array()}};
    // All 250 names match the search and all fates are "decide", so a shorter result can come from
    // the limit alone.
    for (int i = 0; i < 250; ++i)
        answer["clients"].push_back({{"key", 'k' + std::to_string(i)},
                                     {"name", "Client " + std::to_string(i)},
                                     {"fate", {{"action", "decide"}}}});
    const auto preview = std::get<api::Preview>(api::read_preview(answer));
    // The limit applies to the choices of one search. The rows to decide must all be there, since
    // one that was cut off could not be decided and the import would stay held back.
    EXPECT_EQ(api::client_choices(preview, "client").size(), api::client_choices_shown);
    EXPECT_EQ(preview.to_decide.size(), 250u);
    EXPECT_EQ(api::clients_to_decide_heading(250), "250 clients may already be in ZARVO — is each the same client?");
}

TEST(Preview, Texts) {
    EXPECT_EQ(api::clients_to_decide_heading(1), "1 client may already be in ZARVO — is each the same client?");
    EXPECT_EQ(api::open_folders_heading(1), "1 folder in TaxDome Drive names no client in your lists");
    EXPECT_EQ(api::open_folders_heading(1200), "1,200 folders in TaxDome Drive name no client in your lists");

    // The fields not set here start at zero, so each text depends on just the numbers assigned
    // below.
    api::PreviewCounts counts;
    counts.new_clients = 1;
    counts.into = 2;
    counts.decide = 1;
    counts.document_bytes = 1'000'000;
    // The number is decide plus folders_open: 1 + 0 gives "1 thing is", and 0 + 3 further down
    // gives "3 things are".
    EXPECT_EQ(api::still_to_choose_notice(counts),
              "1 thing is still to choose before importing, so that nothing is added twice and nothing is left out.");
    EXPECT_EQ(api::import_confirmation_text(counts),
              "1 new client will be added, and 2 clients you already have will be added to. Then the documents "
              "ZARVO does not have yet are sent; keep this app open until it says it is finished.");
    // The label holds the size without the number of documents.
    EXPECT_EQ(api::documents_card_label(counts), "documents (1.0 MB)");
    counts.decide = 0;
    counts.folders_open = 3;
    EXPECT_EQ(api::still_to_choose_notice(counts),
              "3 things are still to choose before importing, so that nothing is added twice and nothing is left out.");
    // With both numbers at zero the notice disappears and the import is allowed; the two must
    // change together, or the page would refuse without giving a reason.
    counts.folders_open = 0;
    EXPECT_EQ(api::still_to_choose_notice(counts), std::nullopt);
    EXPECT_TRUE(api::can_import(counts));

    // A plain sum would go past the largest signed 64-bit number, which is undefined in C++. The
    // total stops at INT64_MAX, so it stays positive and the import stays held back.
    counts.decide = INT64_MAX;
    counts.folders_open = 5;
    EXPECT_EQ(counts.to_choose(), INT64_MAX) << "no overflow from hostile counts";
}

// ---- report and finish

TEST(Report, CheckAndFinishTexts) {
    // The first argument is the number sent this time, the second the number that was already
    // there; each picks its own singular or plural.
    EXPECT_EQ(api::this_time_text(1, 1234),
              "This time, 1 file was brought over and 1,234 files were already in ZARVO, so not sent again.");
    EXPECT_EQ(api::missing_notice(1), "1 file is not in ZARVO yet. Click Try again: only these are read and sent.");
    EXPECT_EQ(api::refused_notice(2),
              "2 files were not accepted by ZARVO's document rules: their type, size or folder path. They stay in "
              "TaxDome. If your firm needs them in ZARVO, ask Tallowick Support (support@tallowick.com) to allow "
              "them, then run this app again: it sends only those.");

    // The noun follows the total while the verb stays "are". Members not named start at zero, and
    // their sentences are left out.
    EXPECT_EQ(api::finished_notice({.here = 1, .total = 1}), "1 of the 1 file in TaxDome Drive are in ZARVO.");
    // The three parts add up to the total: 1,200 here, 1 left out and 3 refused make 1,204.
    // Designated initialisers must keep the order in which the struct declares its members.
    EXPECT_EQ(api::finished_notice({.here = 1200, .total = 1204, .left_out_files = 1, .refused_count = 3}),
              "1,200 of the 1,204 files in TaxDome Drive are in ZARVO. 1 file was left out with its folder, as you "
              "chose. 3 files were not accepted by ZARVO and stay in TaxDome; the report lists them.");
    // The same sentences with the numbers turned round: "their folder" for two files left out, and
    // "stays" and "it" for a single refused one.
    EXPECT_EQ(api::finished_notice({.here = 5, .total = 8, .left_out_files = 2, .refused_count = 1}),
              "5 of the 8 files in TaxDome Drive are in ZARVO. 2 files were left out with their folder, as you "
              "chose. 1 file was not accepted by ZARVO and stays in TaxDome; the report lists it.");
}

// ---- counts and sizes

// Counts, nouns and sizes as every page writes them: one table each.
TEST(Format, CountsGroupDigitsInThrees) {
    // Groups are counted from the right: 999 gets no comma, 1,000 the first one. The last row is
    // the largest unsigned 64-bit value, which a signed type could not hold.
    const struct {
        std::uint64_t n;
        const char* text;
    } counts[] = {
        {0, "0"},
        {12, "12"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {999999, "999,999"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : counts) EXPECT_EQ(api::format_count(c.n), c.text) << c.n;
    // The sign stands outside the grouping, so -1234 becomes -1,234. INT64_MIN is the hard case:
    // its positive value does not fit into a signed 64-bit number, so simply negating it would
    // overflow.
    const struct {
        std::int64_t n;
        const char* text;
    } signed_counts[] = {
        {0, "0"},
        {-1, "-1"},
        {-1234, "-1,234"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
    };
    for (const auto& c : signed_counts) EXPECT_EQ(api::format_count(c.n), c.text) << c.n;
}

// The types are spelled out so that both unsigned and signed counts are covered. Only +1 takes the
// singular; 0 and -1 take the plural.
TEST(Format, CountedNounIsSingularOnlyForOne) {
    EXPECT_EQ(api::counted(std::uint64_t{1}, "file", "files"), "1 file");
    EXPECT_EQ(api::counted(std::uint64_t{0}, "file", "files"), "0 files");
    EXPECT_EQ(api::counted(std::uint64_t{1200}, "row", "rows"), "1,200 rows");
    EXPECT_EQ(api::counted(std::int64_t{1}, "file", "files"), "1 file");
    EXPECT_EQ(api::counted(std::int64_t{-1}, "file", "files"), "-1 files");
}

TEST(Format, SizesInDecimalUnits) {
    // Any size from 1 to 999 bytes should read as 1 KB, as 400 and 500 do, while 0 stays 0 KB.
    // Kilobytes keep up to three decimals without trailing zeros, so 1,001 bytes are 1.001 KB;
    // larger units have one decimal. The unit is chosen before rounding: 999,999,999 bytes are
    // still megabytes and become 1000.0 MB, not 1.0 GB. An exact half may round down, as 1.25 GB
    // gives 1.2 GB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 KB"},
        {400, "1 KB"},
        {500, "1 KB"},
        {1000, "1 KB"},
        {1500, "1.5 KB"},
        {1001, "1.001 KB"},
        {999'999, "999.999 KB"},
        {1'000'000, "1.0 MB"},
        {999'999'999, "1000.0 MB"},
        {1'000'000'000, "1.0 GB"},
        {1'250'000'000, "1.2 GB"},
        {2'500'000'000, "2.5 GB"},
    };
    for (const auto& s : sizes) EXPECT_EQ(api::format_size(s.bytes), s.text) << s.bytes;
}

}  // namespace
