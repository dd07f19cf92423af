#pragma once
// Comma-separated text as spreadsheet programs write and read it: the report, the lists the
// tools make, and the lists the substitute server reads. Pure code, safe on any thread; a
// `CsvReader` belongs to one reader at a time.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::platform {

// The byte-order mark some writers put before UTF-8 text, and readers pass over.
inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// A field as written: between double quotes, each inner quote doubled, when it holds a
// comma, a double quote, a carriage return or a line feed; anything else unchanged.
std::string csv_field(std::string_view text);

// The fields, each as `csv_field` writes it, joined by commas and followed by `line_end`.
std::string csv_row(std::initializer_list<std::string_view> fields, std::string_view line_end);
std::string csv_row(std::span<const std::string> fields, std::string_view line_end);

// The separator of a list whose first line is given: whichever of ',' ';' and tab it holds
// most, a comma when none.
char guess_csv_separator(std::string_view first_line);

using CsvRow = std::vector<std::string>;
// Takes each row as it is completed; false stops the reading.
using CsvRowSink = std::function<bool(CsvRow&& row)>;

// Reads CSV text piece by piece, as leniently as spreadsheet programs do: a field is quoted
// when its first character is a double quote, and a doubled quote inside stands for one; a
// quote elsewhere is kept as written, and so is text after a closing quote. A row ends at a
// line feed, a carriage return or both (CR LF is one end); a line end inside quotes is part
// of the field. A byte-order mark at the very start is passed over.
class CsvReader {
public:
    enum class Status { reading, stopped, row_too_long };

    explicit CsvReader(char separator = ',', std::size_t max_row_bytes = std::numeric_limits<std::size_t>::max());

    // The next piece of the text; each completed row goes to `sink`. `stopped` when the sink
    // asked to stop, `row_too_long` when a row passed `max_row_bytes`; both end the reading.
    Status read(std::string_view piece, const CsvRowSink& sink);

    // The end of the text: a last row without its line end goes to `sink` too.
    Status finish(const CsvRowSink& sink);

    // Whether the text so far was written strictly: no quote inside an unquoted field, no
    // text after a closing quote, and (after `finish`) no quoted field left open.
    bool strict() const { return strict_; }
    // Whether the text ended with a line end (or was empty); known after `finish`.
    bool ended_with_line_end() const { return ended_; }

private:
    Status end_row(const CsvRowSink& sink);

    char separator_;
    std::size_t max_row_bytes_;
    std::size_t row_bytes_ = 0;
    CsvRow row_;
    std::string field_;
    bool at_start_ = true;      // nothing read yet: a BOM may come
    bool quoted_ = false;       // inside quotes
    bool after_quote_ = false;  // just past a quote that closed (or was the first of a pair)
    bool started_ = false;      // the field has begun
    bool after_cr_ = false;     // the last row ended with CR: a LF right after it belongs to it
    bool strict_ = true;
    bool ended_ = true;
    std::string bom_seen_;  // the first bytes, while they may still be a BOM
};

struct CsvText {
    std::vector<CsvRow> rows;
    bool strict = true;
    bool ended_with_line_end = true;
};
// The rows of a whole text, as `CsvReader` reads it with a comma.
CsvText read_csv_text(std::string_view text);

}  // namespace shiftover::platform
