// Reads a TaxDome Drive listing body, {"files": [{"path", "size"}...], "name"},
// as a stream of events, so that a listing of a million files needs no more
// memory than one file's entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zarvo {

struct ListingRead {
    bool ok = false;
    std::string error;  // for the user, when not ok
    std::string name;
    std::uint64_t files = 0;
};

// on_file is called once per entry, in order; it returns an error text to stop, or an empty text.
ListingRead read_listing(const std::filesystem::path &body,
                         const std::function<std::string(const std::string &path, std::uint64_t size)> &on_file);

}  // namespace zarvo
