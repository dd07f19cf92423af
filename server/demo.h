// The demo firm and the generator of a demo TaxDome Drive with its export lists.
#pragma once

#include "store.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zarvo {

constexpr const char *demo_firm_name = "Demo Accounting LLC";
constexpr const char *demo_person = "Ann Demo";

// The demo accounts are the same for every seed, so that the demo firm's clients match any generated lists.
std::string demo_account_name(int i);
std::string demo_account_email(int i);

// Creates the demo firm with its existing clients, once; later calls change nothing.
Firm seed_demo_firm(Store &store);

struct DemoOptions {
    std::filesystem::path drive, lists;
    int accounts = 50;
    int files = 2000;
    std::uint64_t seed = 1;
    int big_file_mb = 105;  // one file of this many MB (written sparse); 0 for none
};
// Writes the demo TaxDome Drive and its lists; returns an error text, empty on success.
std::string make_demo(const DemoOptions &o, std::ostream &log);

using Rows = std::vector<std::vector<std::string>>;
bool write_csv(const std::filesystem::path &file, const Rows &rows, bool bom);
bool write_xlsx(const std::filesystem::path &file, const Rows &rows, bool shared_strings);
// A BIFF8 workbook (the XLS of Excel 97-2003) with one worksheet of text cells.
bool write_xls(const std::filesystem::path &file, const Rows &rows);
// entries: (name in the archive, file to put there)
bool write_zip(const std::filesystem::path &file,
               const std::vector<std::pair<std::string, std::filesystem::path>> &entries);

}  // namespace zarvo
