/*
 * Quotes and joins fields into comma-separated rows, and reads such text back byte by byte. The
 * reader keeps its whole state in members, so a piece may end anywhere, even between two quotes or
 * between CR and LF. `read` gathers bytes into a field and fields into a row, and `end_row` passes
 * each finished row to the sink. `finish` must follow the last piece: it hands over what is still
 * held and settles `strict` and `ended_with_line_end`.
 */
#include "platform/csv.h"

#include <algorithm>

namespace shiftover::platform {

std::string csv_field(std::string_view text) {
    // Of the separators only the comma counts here, so `a;b` goes out bare; `a"b` becomes
    // `"a""b"`.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

namespace {

template <typename Fields>
std::string row_of(const Fields& fields, std::string_view line_end) {
    std::string row;
    bool first = true;
    for (const auto& field : fields) {
        if (!first) row.push_back(',');
        first = false;
        row += csv_field(field);
    }
    row += line_end;
    return row;
}

}  // namespace

std::string csv_row(std::initializer_list<std::string_view> fields, std::string_view line_end) {
    return row_of(fields, line_end);
}

std::string csv_row(std::span<const std::string> fields, std::string_view line_end) { return row_of(fields, line_end); }

char guess_csv_separator(std::string_view first_line) {
    char separator = ',';
    auto best = std::count(first_line.begin(), first_line.end(), ',');
    for (const char c : {';', '\t'}) {
        const auto n = std::count(first_line.begin(), first_line.end(), c);
        // Only a higher count wins, so a tie keeps the comma: `a;b,c` gives a comma.
        if (n > best) {
            best = n;
            separator = c;
        }
    }
    return separator;
}

CsvReader::CsvReader(char separator, std::size_t max_row_bytes)
    : separator_(separator), max_row_bytes_(max_row_bytes) {}

CsvReader::Status CsvReader::end_row(const CsvRowSink& sink) {
    // No separator follows the last field to push it, so it is pushed here; an empty line thus
    // gives a row of one empty field.
    row_.push_back(std::move(field_));
    field_.clear();
    started_ = false;
    after_quote_ = false;
    const bool go_on = sink(std::move(row_));
    // The sink may or may not have moved the row out; clearing leaves it empty either way.
    row_.clear();
    return go_on ? Status::reading : Status::stopped;
}

CsvReader::Status CsvReader::read(std::string_view piece, const CsvRowSink& sink) {
    if (at_start_) {
        // The mark may arrive split over pieces: its bytes are held until it is whole or
        // turns out to be text.
        std::size_t take = 0;
        while (take < piece.size() && bom_seen_.size() < utf8_bom.size() && piece[take] == utf8_bom[bom_seen_.size()])
            bom_seen_.push_back(piece[take++]);
        piece.remove_prefix(take);
        if (bom_seen_.size() == utf8_bom.size()) {
            at_start_ = false;
            bom_seen_.clear();
        } else if (piece.empty()) {
            return Status::reading;
        } else {
            // Cleared before the nested call, which would otherwise hold the same bytes back again
            // as a possible mark.
            at_start_ = false;
            const std::string held = std::move(bom_seen_);
            bom_seen_.clear();
            const Status status = read(held, sink);
            if (status != Status::reading) return status;
        }
    }
    for (const char c : piece) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;  // CR LF ends one row
        }
        // Quotes, separators and the line end count too, and line ends inside quotes do not
        // restart the count.
        if (++row_bytes_ > max_row_bytes_) return Status::row_too_long;
        if (quoted_) {
            if (c == '"') {
                // This quote may close the field or begin a doubled pair; the next byte decides,
                // perhaps in the next piece. In `"a""b"` the third quote reopens the field and
                // adds one quote, giving `a"b`.
                quoted_ = false;
                after_quote_ = true;
            } else {
                field_.push_back(c);
            }
            continue;
        }
        if (c == '"') {
            if (after_quote_) {  // a doubled quote inside quotes
                field_.push_back('"');
                quoted_ = true;
                after_quote_ = false;
            } else if (!started_) {
                quoted_ = true;
                started_ = true;
            } else {
                field_.push_back(c);
                strict_ = false;
            }
            continue;
        }
        const bool field_ends = c == separator_ || c == '\n' || c == '\r';
        if (after_quote_ && !field_ends) strict_ = false;
        after_quote_ = false;
        if (c == separator_) {
            row_.push_back(std::move(field_));
            field_.clear();
            started_ = false;
            continue;
        }
        if (c == '\n' || c == '\r') {
            after_cr_ = c == '\r';
            row_bytes_ = 0;
            const Status status = end_row(sink);
            if (status != Status::reading) return status;
            continue;
        }
        started_ = true;
        field_.push_back(c);
    }
    return Status::reading;
}

CsvReader::Status CsvReader::finish(const CsvRowSink& sink) {
    if (at_start_ && !bom_seen_.empty()) {
        // Only the beginning of a mark: it was text.
        at_start_ = false;
        const std::string held = std::move(bom_seen_);
        bom_seen_.clear();
        const Status status = read(held, sink);
        if (status != Status::reading) return status;
    }
    if (quoted_) strict_ = false;
    // `started_` catches a last field written `""`, which holds no bytes; a filled `row_` catches
    // the empty field after the comma in `a,`.
    const bool pending = started_ || !field_.empty() || !row_.empty();
    ended_ = !pending;
    return pending ? end_row(sink) : Status::reading;
}

CsvText read_csv_text(std::string_view text) {
    CsvText read;
    CsvReader reader;
    const CsvRowSink keep = [&](CsvRow&& row) {
        read.rows.push_back(std::move(row));
        return true;
    };
    // The statuses can be ignored: `keep` never stops the reading, and the default row limit is
    // the largest size there is.
    reader.read(text, keep);
    reader.finish(keep);
    read.strict = reader.strict();
    read.ended_with_line_end = reader.ended_with_line_end();
    return read;
}

}  // namespace shiftover::platform
