#pragma once
// A strict reader of comma-separated text as spreadsheet programs read it: a field is either
// written as it is (no comma, quote or line feed in it) or between double quotes with each
// inner quote doubled; records end with a line feed. Written apart from the report's writer,
// so that the two check each other.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::fuzz {

using CsvRecord = std::vector<std::string>;

// The records of `text`, or nothing when it is not well-formed (a quote inside a field that
// is not quoted, text after a closing quote, a quote left open, a last line without its end).
inline std::optional<std::vector<CsvRecord>> read_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string field;
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;  // never closed
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n') return std::nullopt;
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                if (text[i] == '"' || text[i] == '\r') return std::nullopt;
                field.push_back(text[i++]);
            }
        }
        record.push_back(std::move(field));
        if (i >= text.size()) return std::nullopt;  // every record ends with its line feed
        if (text[i] == '\n') {
            records.push_back(std::move(record));
            record.clear();
        }
        ++i;
    }
    return records;
}

}  // namespace shiftover::fuzz
