// Reading TaxDome export lists: CSV, XLSX, XLS and ZIP archives holding one of
// those, recognised by the words of their header row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

struct Account {
    std::string name, email, phone, city, state;
};

struct Recognised {
    std::optional<std::string> kind;  // "clients", "contacts", ... or nothing
    std::int64_t rows = 0;            // data rows under the header (blank rows not counted)
    std::vector<Account> accounts;    // only for "clients"
};

using RowSink = std::function<bool(std::vector<std::string> &&cells)>;  // false stops reading

// The kind a header row names, or nothing. Cells are compared ignoring case and surrounding spaces.
std::optional<std::string> kind_of_header(const std::vector<std::string> &header);

// Recognises a stored list file; scratch files for archives go to tmp_dir and are removed.
Recognised recognise_list(const std::filesystem::path &file, const std::filesystem::path &tmp_dir);

// Readers, each calling sink once per row (cells as UTF-8 text); false when the file is not of that form.
bool read_csv(const std::filesystem::path &file, const RowSink &sink);
bool read_xls(const std::filesystem::path &file, const RowSink &sink);
// file is an XLSX package (zip); reads the first worksheet.
bool read_xlsx(const std::filesystem::path &file, const RowSink &sink);

}  // namespace zarvo
