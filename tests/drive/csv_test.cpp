// The one CSV writer and reader: the report, the tools' lists and the server's list reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/csv.h"

namespace {

using shiftover::platform::csv_field;
using shiftover::platform::csv_row;
using shiftover::platform::CsvReader;
using shiftover::platform::CsvRow;
using shiftover::platform::read_csv_text;
using Rows = std::vector<CsvRow>;

// Four characters call for quotes: comma, double quote, line feed and carriage return. A quote
// inside is doubled, so a field of one quote is written as four.
TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "Acme Ltd/2023/Tax return.pdf", "Acme Ltd/2023/Tax return.pdf"},
        {"empty", "", ""},
        {"UTF-8 unchanged", "B\xC3\xBCro \xE2\x82\xAC", "B\xC3\xBCro \xE2\x82\xAC"},
        {"comma", "Smith, John", "\"Smith, John\""},
        {"quotes doubled", "the \"best\" client", "\"the \"\"best\"\" client\""},
        {"line feed", "two\nlines", "\"two\nlines\""},
        {"carriage return", "a\rb", "\"a\rb\""},
        {"semicolon and tab need nothing", "a;b\tc", "a;b\tc"},
        {"a leading quote", "\"", "\"\"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.what;
    // The empty last field shows as the comma before the line end. The caller chooses the line
    // end, and an empty one is allowed.
    EXPECT_EQ(csv_row({"a", "b,c", ""}, "\r\n"), "a,\"b,c\",\r\n");
    // A row of one empty field is just its line end, and the reader turns an empty line back into
    // that same row.
    EXPECT_EQ(csv_row({""}, "\n"), "\n");
    const std::vector<std::string> fields{"x", "\"y\""};
    EXPECT_EQ(csv_row(fields, ""), "x,\"\"\"y\"\"\"");
}

TEST(Csv, ReaderReadsWhatSpreadsheetsWrite) {
    struct Case {
        const char* what;
        std::string text;
        Rows rows;
        // False when the text breaks the quoting rules: a quote inside a bare field, text after a
        // closing quote, or a quote left open. The rows are read all the same.
        bool strict;
        // Whether the text stopped at a line end; empty text counts as ended.
        bool ended;
    };
    // A literal is split after "\xBF" where a "b" follows, since b is a hex digit and would be
    // read as part of the escape.
    const Case cases[] = {
        {"empty text", "", {}, true, true},
        {"one row", "a,b\n", {{"a", "b"}}, true, true},
        {"last line without its end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, true, false},
        {"CR LF is one line end", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}, true, true},
        {"a lone CR ends a line", "a\rb\n", {{"a"}, {"b"}}, true, true},
        {"empty fields", ",,\n,\n", {{"", "", ""}, {"", ""}}, true, true},
        {"an empty line is a row of one empty field", "a\n\nb\n", {{"a"}, {""}, {"b"}}, true, true},
        {"quoted commas", "\"Smith, John\",x\n", {{"Smith, John", "x"}}, true, true},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}, true, true},
        {"line ends inside quotes", "\"two\nlines\",\"cr\r\nlf\"\n", {{"two\nlines", "cr\r\nlf"}}, true, true},
        {"empty quoted field", "\"\",a\n", {{"", "a"}}, true, true},
        {"UTF-8", "B\xC3\xBCro,\xE2\x82\xAC\n", {{"B\xC3\xBCro", "\xE2\x82\xAC"}}, true, true},
        {"a byte-order mark is passed over", "\xEF\xBB\xBF\"a\",b\n", {{"a", "b"}}, true, true},
        {"a mark later on is text",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {{"a"},
          {"\xEF\xBB\xBF"
           "b"}},
         true,
         true},
        {"half a mark is text", "\xEF\xBB", {{"\xEF\xBB"}}, true, false},
        {"a quote inside a field is kept", "5\" disk,x\n", {{"5\" disk", "x"}}, false, true},
        {"text after a closing quote is kept", "\"a\"b,c\n", {{"ab", "c"}}, false, true},
        {"a quote left open takes the rest", "\"a,b\nc", {{"a,b\nc"}}, false, false},
    };
    for (const auto& c : cases) {
        const auto read = read_csv_text(c.text);
        EXPECT_EQ(read.rows, c.rows) << c.what;
        EXPECT_EQ(read.strict, c.strict) << c.what;
        EXPECT_EQ(read.ended_with_line_end, c.ended) << c.what;
        // Pieces may end anywhere, in a mark, a quote pair or a CR LF: the rows stay the same.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            // A new reader for each cut, as it carries its state from piece to piece.
            // "a,b\r\nc\r\n" cut at 4 ends the first piece with the CR and starts the second with
            // the LF, which must still count as one line end.
            CsvReader reader;
            Rows rows;
            const auto keep = [&](CsvRow&& row) {
                rows.push_back(std::move(row));
                return true;
            };
            reader.read(std::string_view(c.text).substr(0, cut), keep);
            reader.read(std::string_view(c.text).substr(cut), keep);
            // Hands over a last row that has no line end, such as "c,d", and half a byte-order
            // mark that turned out to be text.
            reader.finish(keep);
            EXPECT_EQ(rows, c.rows) << c.what << ", cut at " << cut;
        }
    }
}

TEST(Csv, WhatTheWriterWritesReadsBackStrictly) {
    // The mark stands in the last row because at the very start of the text the reader would pass
    // over it. The CR LF inside a field must come back unchanged although rows end with LF.
    const Rows rows = {{"File", "Note"},
                       {"Acme, Ltd/\"2023\"/a.pdf", ""},
                       {"", "two\r\nlines"},
                       {"\xEF\xBB\xBF"
                        "starts with a mark",
                        "\""}};
    std::string text;
    for (const auto& row : rows) text += csv_row(row, "\n");
    const auto read = read_csv_text(text);
    EXPECT_EQ(read.rows, rows);
    EXPECT_TRUE(read.strict);
    EXPECT_TRUE(read.ended_with_line_end);
}

TEST(Csv, ReaderSeparatorsStopsAndRowLimit) {
    // Two semicolons against one comma give the semicolon; a line without any separator falls back
    // to the comma.
    EXPECT_EQ(shiftover::platform::guess_csv_separator("Name;Email;Phone,x"), ';');
    EXPECT_EQ(shiftover::platform::guess_csv_separator("Name\tEmail"), '\t');
    EXPECT_EQ(shiftover::platform::guess_csv_separator("Name"), ',');

    Rows rows;
    CsvReader semicolons(';');
    const auto keep = [&](CsvRow&& row) {
        rows.push_back(std::move(row));
        return true;
    };
    EXPECT_EQ(semicolons.read("a;\"b;c\",d\n", keep), CsvReader::Status::reading);
    // With ';' as separator the comma is ordinary text. After the closing quote ",d" is added to
    // the field, so "b;c" becomes "b;c,d".
    EXPECT_EQ(rows, (Rows{{"a", "b;c,d"}}));

    CsvReader stopping;
    int seen = 0;
    // A callback that returns false ends the reading: "a" makes seen 1 and goes on, "b" makes it 2
    // and stops, and "c" is never handed over.
    EXPECT_EQ(stopping.read("a\nb\nc\n", [&](CsvRow&&) { return ++seen < 2; }), CsvReader::Status::stopped);
    EXPECT_EQ(seen, 2);

    CsvReader limited(',', 8);
    rows.clear();
    EXPECT_EQ(limited.read("1234567\n", keep), CsvReader::Status::reading) << "eight bytes with the line end";
    // The line end counts towards the limit and the count starts anew with each row: seven
    // characters and the LF make 8 and pass, eight make 9 and are refused. The row read before
    // stays delivered.
    EXPECT_EQ(limited.read("12345678\n", keep), CsvReader::Status::row_too_long);
    EXPECT_EQ(rows, (Rows{{"1234567"}}));
}

}  // namespace
