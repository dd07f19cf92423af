// The listing upload's body, written piece by piece from names read off the disk: whatever
// bytes the names hold, the body is exactly as long as declared, is valid JSON, and gives
// back every path (invalid sequences replaced) and size in walk order, and the name.
#include <nlohmann/json.hpp>

#include "api/listing_body.h"
#include "fuzz_support.h"

using namespace shiftover;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;  // how much the sender asks for at a time
    const std::vector<std::string> parts = fuzz::split_input(fuzz::as_text(data + 1, size - 1), '\0');

    auto listing = std::make_shared<drive::DriveListing>();
    for (std::size_t i = 1; i < parts.size(); ++i)
        listing->files.push_back({parts[i], (std::uint64_t{1} << (parts[i].size() % 64)) - 1, std::nullopt});
    const auto stream = api::make_listing_body(listing, parts[0]);
    FUZZ_CHECK(stream->length.has_value());

    std::string body;
    std::vector<char> buffer(piece);
    for (;;) {
        const auto n = stream->read(buffer.data(), buffer.size());
        FUZZ_CHECK(n.has_value() && *n <= piece);
        if (*n == 0) break;
        body.append(buffer.data(), *n);
        FUZZ_CHECK(body.size() <= *stream->length);
    }
    FUZZ_CHECK(body.size() == *stream->length);

    const auto value = nlohmann::json::parse(body, nullptr, false);
    FUZZ_CHECK(!value.is_discarded());
    FUZZ_CHECK(value.is_object() && value.size() == 2);
    FUZZ_CHECK(value.at("name") == platform::utf8_from_bytes(parts[0]));
    const auto& files = value.at("files");
    FUZZ_CHECK(files.is_array() && files.size() == listing->files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        FUZZ_CHECK(files[i].at("path") == platform::utf8_from_bytes(listing->files[i].path));
        FUZZ_CHECK(files[i].at("size") == listing->files[i].size);
    }
    return 0;
}
