// Tables of cases for the server's readers: list recognition and its formats,
// query decoding, drive paths and the listing stream.
#include "tables.h"
#include "demo.h"
#include "listing.h"
#include "server_process.h"
#include "util.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zarvo;

namespace {

// Binary mode keeps line ends and odd bytes as given on any system. The stream closes on return,
// so the file is complete before a reader opens it.
void write_text(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Gathers what read_csv hands over row by row into one table that can be compared whole; the
// callback returns true for each row because all of them are wanted.
std::vector<std::vector<std::string>> csv_rows(const fs::path &p) {
    std::vector<std::vector<std::string>> rows;
    read_csv(p, [&](std::vector<std::string> &&r) {
        rows.push_back(std::move(r));
        return true;
    });
    return rows;
}

}  // namespace

TEST(Tables, HeaderWordsDecideTheKind) {
    // Neighbouring cases differ by little, to pin down what tips the decision: first name, last
    // name and account name make a clients list, and adding an email column makes it contacts. An
    // empty kind means the header is not recognised.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases{
        {{"Account name", "Email", "Phone"}, "clients"},
        {{"  ACCOUNT NAME ", "email"}, "clients"},                           // case and spaces ignored
        {{"First name", "Last name", "Email", "Account name"}, "contacts"},  // a contact names its account
        {{"Account name", "First name", "Last name"}, "clients"},            // an account may name its person
        {{"First name", "Email"}, std::nullopt},                             // a first name alone proves nothing
        {{"Account name", "Job name", "Stage"}, "jobs"},
        {{"Task name", "Account name"}, "tasks"},
        {{"Account name", "Invoice number", "Amount"}, "invoices"},
        {{"Payment date", "Amount"}, "payments"},
        {{"Date", "Note", "Account name"}, "notes"},
        {{"Name", "Mail"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &[header, kind] : cases)
        EXPECT_EQ(kind_of_header(header), kind) << ::testing::PrintToString(header);
}

TEST(Tables, CsvQuotingSeparatorsAndBom) {
    Sandbox box;
    // Each case pairs a file's bytes with the rows expected. The byte order mark is a literal of
    // its own because the "a" after it is a hex digit and would be taken into the last escape. In
    // the final case the first \r ends the row "a,b", the \r\n after it ends a row of one empty
    // field, and "1," gives two fields although no line end follows.
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> cases{
        {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"\xEF\xBB\xBF"
         "a,b\n1,2",
         {{"a", "b"}, {"1", "2"}}},                                        // BOM, no final line feed
        {"a,\"b,c\",\"say \"\"hi\"\"\"\n", {{"a", "b,c", "say \"hi\""}}},  // quoted separators and doubled quotes
        {"a,\"line one\nline two\"\n", {{"a", "line one\nline two"}}},     // a line break inside quotes
        {"a;b;c\n1;2;3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},            // semicolons when they separate the header
        {"a,b\r\r\n1,", {{"a", "b"}, {""}, {"1", ""}}},                    // a blank row, an empty last field
    };
    int n = 0;
    for (const auto &[text, rows] : cases) {
        // Each case gets a file of its own, case0.csv, case1.csv and so on.
        fs::path p = box.root / ("case" + std::to_string(n++) + ".csv");
        write_text(p, text);
        EXPECT_EQ(csv_rows(p), rows) << ::testing::PrintToString(text);
    }
}

TEST(Tables, EveryListFormatIsRecognisedWithItsRows) {
    Sandbox box;
    // Four rows go in, but two are expected back: the header and the empty row do not count. The
    // "&", "<" and ">" would break a workbook's XML unless escaped, and the semicolon in the last
    // email must not split the field.
    Rows accounts{{"Account name", "Email", "Phone", "City", "State"},
                  {"Ann & Co <Ltd>", "ann@example.com", "555", "Salem", "OR"},
                  {},
                  {"Bob Stone", "bob@example.com; b@example.org", "", "", ""}};
    ASSERT_TRUE(write_xlsx(box.root / "shared.xlsx", accounts, true));
    // Differs from the workbook before it only in the last argument; both must be read alike.
    ASSERT_TRUE(write_xlsx(box.root / "inline.xlsx", accounts, false));
    ASSERT_TRUE(write_csv(box.root / "accounts.csv", accounts, true));
    // The entry is called readme.txt but holds a workbook, so it can be recognised only by its
    // content.
    ASSERT_TRUE(
        write_zip(box.root / "accounts.zip", {{"readme.txt", box.root / "shared.xlsx"}}));  // named oddly on purpose
    write_text(box.root / "notes.csv", "Note,Account name\nCalled,Ann\nEmailed,Bob\nMet,Ann\n");
    ASSERT_TRUE(write_zip(box.root / "notes.zip", {{"notes.csv", box.root / "notes.csv"}}));
    write_text(box.root / "photo.jpg", std::string("\xFF\xD8\xFF\xE0 binary \x01\x02", 14));
    ASSERT_TRUE(write_zip(box.root / "nothing.zip", {{"photo.jpg", box.root / "photo.jpg"}}));
    // Begins with a zip signature and goes on as plain text: the reader has to report no kind, not
    // trust the first bytes.
    write_text(box.root / "broken.xlsx", "PK\x03\x04 not really a zip");
    ASSERT_TRUE(write_xls(box.root / "accounts.xls", accounts));
    ASSERT_TRUE(
        write_xls(box.root / "tasks.xls", Rows{{"Task name", "Account name"}, {"Call", "Ann"}, {"Sign", "Bob"}}));
    ASSERT_TRUE(write_zip(box.root / "tasks.zip", {{"Tasks.xls", box.root / "tasks.xls"}}));
    // The 250 notes come to 9,640 characters (10 of 37, 90 of 38 and 150 of 39), more than the
    // 8,224 bytes one record of this format can hold, so the reader must join strings across
    // records.
    Rows many{{"Note", "Account name"}};
    for (int i = 0; i < 250; ++i)
        many.push_back(
            {"Note number " + std::to_string(i) + " about the client's year", "Account " + std::to_string(i)});
    ASSERT_TRUE(write_xls(box.root / "many.xls", many));  // its strings need CONTINUE records
    write_text(box.root / "broken.xls", std::string("\xD0\xCF\x11\xE0 truncated", 14));

    // File name, expected kind and number of data rows; a file that is not recognised must report
    // 0 rows.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::int64_t>> cases{
        {"shared.xlsx", "clients", 2},    {"inline.xlsx", "clients", 2},  {"accounts.csv", "clients", 2},
        {"accounts.zip", "clients", 2},   {"notes.zip", "notes", 3},      {"accounts.xls", "clients", 2},
        {"tasks.xls", "tasks", 2},        {"tasks.zip", "tasks", 2},      {"many.xls", "notes", 250},
        {"broken.xls", std::nullopt, 0},  {"photo.jpg", std::nullopt, 0}, {"nothing.zip", std::nullopt, 0},
        {"broken.xlsx", std::nullopt, 0},
    };
    for (const auto &[name, kind, rows] : cases) {
        Recognised r = recognise_list(box.root / name, box.root);
        EXPECT_EQ(r.kind, kind) << name;
        EXPECT_EQ(r.rows, rows) << name;
        if (kind == std::optional<std::string>("clients")) {
            // An ASSERT, because the lines below index both accounts and would read past the end
            // of a shorter list.
            ASSERT_EQ(r.accounts.size(), 2u) << name;
            EXPECT_EQ(r.accounts[0].name, "Ann & Co <Ltd>") << name;
            EXPECT_EQ(r.accounts[0].city, "Salem") << name;
            EXPECT_EQ(r.accounts[1].email, "bob@example.com; b@example.org") << name;
        }
    }
}

TEST(Tables, QueryDecodingAndDrivePaths) {
    // "path" comes twice and the first value is the one kept. %C3%A4 decodes to two bytes, the
    // UTF-8 form of one letter.
    auto q = parse_query("/p?path=A%20b%2Fc%C3%A4&size=5&plus=a+b&empty=&path=second");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->at("path"), "A b/c\xC3\xA4");
    EXPECT_EQ(q->at("plus"), "a+b");  // the app writes a plus sign as %2B, so "+" is itself
    EXPECT_EQ(q->at("empty"), "");
    // An escape cut short after the percent sign or after one digit, or with a letter that is not
    // hex, makes the whole query fail instead of being passed through as text.
    for (const char *broken : {"/p?a=%", "/p?a=%4", "/p?a=%G1"}) EXPECT_FALSE(parse_query(broken)) << broken;

    // A valid path is relative, with no empty, "." or ".." part between slashes; dots inside a
    // name, as in "a..b", are fine. The NUL case needs its explicit length 3 to reach past the
    // NUL, and the byte FF cannot occur in UTF-8.
    const std::vector<std::pair<std::string, bool>> paths{
        {"Ann/Private/x.pdf", true},
        {"x.pdf", true},
        {"a..b/c", true},
        {"../x", false},
        {"a/../x", false},
        {"a/./x", false},
        {"/a/x", false},
        {"a//x", false},
        {"a/", false},
        {"", false},
        {std::string("a\0b", 3), false},
        {"bad\xFF", false},
    };
    for (const auto &[path, ok] : paths) EXPECT_EQ(valid_drive_path(path), ok) << ::testing::PrintToString(path);
}

TEST(Tables, ListingIsReadAsAStreamAndStopsAtTheFirstFault) {
    Sandbox box;
    // Text, whether it is accepted, and the number of files. Unknown members are skipped however
    // deep, the order of members is free and mtime may be absent. A name that is not a string
    // fails the listing even after a good file entry, and so does a missing closing brace. The
    // last size is the largest a std::uint64_t holds.
    const std::vector<std::tuple<std::string, bool, std::uint64_t>> cases{
        {R"({"name":"n","files":[{"path":"a/b","size":1,"mtime":5,"extra":{"x":[1,2]}},{"size":2,"path":"c"}]})", true,
         2},
        {R"({"files":[],"other":[{"deep":{"x":1}}]})", true, 0},
        {R"({"files":[{"path":"a","size":1}],"name":5})", false, 0},
        {R"({"files":[["a",1]]})", false, 0},
        {R"({"files":[{"path":"a","size":1}])", false, 0},
        {R"([])", false, 0},
        {R"({"files":[{"path":"a","size":18446744073709551615}]})", true, 1},
    };
    int n = 0;
    for (const auto &[text, ok, count] : cases) {
        fs::path p = box.root / ('l' + std::to_string(n++) + ".json");
        write_text(p, text);
        std::uint64_t seen = 0;
        ListingRead r = read_listing(p, [&](const std::string &, std::uint64_t) {
            ++seen;
            return std::string();
        });
        EXPECT_EQ(r.ok, ok) << text;
        // The count is compared only for accepted listings; a refused one must explain itself with
        // an error text.
        if (ok)
            EXPECT_EQ(r.files, count) << text;
        else
            EXPECT_FALSE(r.error.empty()) << text;
    }
}
