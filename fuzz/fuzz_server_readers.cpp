// The substitute server's readers of what clients upload: a list file in any of the forms
// it recognises (CSV, XLSX, XLS, or a ZIP holding one), a TaxDome Drive listing, and the
// query and path texts of requests. Any bytes give an answer or a refusal, never a crash.
#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "listing.h"
#include "tables.h"
#include "util.h"

namespace {

using namespace shiftover;
namespace fs = std::filesystem;

// A folder of this run's own in the current folder (scripts/fuzz.sh gives each run a folder
// of its own; the normal tests' replay runs in its build folder), made empty at the start
// and removed at exit. Its name is the same on every run, so that two runs of one commit
// compare the same values. (Never freed, so that it outlives every static destructor.)
const fs::path& scratch() {
    static const auto* folder = [] {
        auto* path = new fs::path("shiftover-fuzz-server");
        std::error_code error;
        fs::remove_all(*path, error);
        FUZZ_CHECK(fs::create_directory(*path, error) && !error);
        return path;
    }();
    static const bool removed_at_exit = std::atexit([] {
                                            std::error_code ignored;
                                            fs::remove_all(scratch(), ignored);
                                        }) == 0;
    (void)removed_at_exit;
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const fs::path file = scratch() / "upload";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

    const zarvo::Recognised list = zarvo::recognise_list(file, scratch());
    FUZZ_CHECK(list.rows >= 0);
    if (list.kind != "clients") FUZZ_CHECK(list.accounts.empty());
    for (const auto& account : list.accounts) FUZZ_CHECK(zarvo::is_valid_utf8(account.name));

    // As the server takes a listing: a path that is not a plain relative path stops it.
    std::uint64_t files = 0;
    bool refused = false;
    const zarvo::ListingRead listing = zarvo::read_listing(file, [&](const std::string& path, std::uint64_t) {
        FUZZ_CHECK(!refused);
        if (!zarvo::valid_drive_path(path)) {
            refused = true;
            return std::string("not a path");
        }
        ++files;
        return std::string();
    });
    if (listing.ok)
        FUZZ_CHECK(!refused && listing.files == files);
    else
        FUZZ_CHECK(!listing.error.empty());

    // Request texts: a query, a drive path, numbers.
    if (const auto query = zarvo::parse_query(bytes))
        for (const auto& [name, value] : *query) (void)zarvo::valid_drive_path(value);
    FUZZ_CHECK(zarvo::is_valid_utf8(zarvo::utf8_from_bytes(bytes)));
    (void)zarvo::drive_top_key(std::string(bytes));
    (void)zarvo::drive_extension(std::string(bytes));
    (void)zarvo::parse_i64(bytes);
    (void)zarvo::parse_u64(bytes);

    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratch(), ignored)) FUZZ_CHECK(entry.path() == file);
    return 0;
}
