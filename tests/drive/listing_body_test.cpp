/*
 * Drains JSON bodies made from drive listings and checks that the bytes do not depend on how large
 * each read is. A test builds a listing, makes a fresh stream from it for each read size, because
 * reading uses the stream up, and collects the text through one shared helper. The result is
 * compared with literal text or parsed back, and its size with the length the stream declared
 * beforehand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/listing_body.h"

namespace {

using shiftover::api::make_listing_body;
using shiftover::drive::DriveListing;
using shiftover::drive::ListedFile;

// Reads a whole body through a buffer of `chunk` bytes.
std::string read_body(shiftover::net::BodyStream& stream, std::size_t chunk) {
    std::string body;
    std::string buffer(chunk, '\0');
    for (;;) {
        const auto n = stream.read(buffer.data(), chunk);
        // A read without a value is a failure, which is recorded here and ends the loop below; a
        // value of 0 is the normal end.
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) break;
        EXPECT_LE(*n, chunk);
        body.append(buffer, 0, *n);
    }
    return body;
}

// Fills in only the files; the other members of the listing keep their defaults.
std::shared_ptr<const DriveListing> listing_of(std::vector<ListedFile> files) {
    auto listing = std::make_shared<DriveListing>();
    listing->files = std::move(files);
    return listing;
}

TEST(ListingBody, ExactCompactBodyWithDeclaredLength) {
    // The first file has a modification time of 5 and the second has none. Neither shows in the
    // expected text, which carries path and size alone.
    const auto listing = listing_of({{"Acme Ltd/2023/Tax return.pdf", 1234, 5}, {"Beta/b.pdf", 0, std::nullopt}});
    const std::string expected =
        R"json({"files":[{"path":"Acme Ltd/2023/Tax return.pdf","size":1234},{"path":"Beta/b.pdf","size":0}],)json"
        R"json("name":"TaxDome Drive (C:\\Users\\Ann\\TaxDome Drive)"})json";
    // One byte at a time splits every token across reads, while 65536 is more than the whole body.
    for (const std::size_t chunk : {1, 7, 64, 65536}) {
        const auto stream = make_listing_body(listing, "TaxDome Drive (C:\\Users\\Ann\\TaxDome Drive)");
        ASSERT_TRUE(stream->length);
        EXPECT_EQ(*stream->length, expected.size());
        EXPECT_EQ(read_body(*stream, chunk), expected) << "read " << chunk << " bytes at a time";
        char spare[4];
        // Reading past the end must keep answering 0, not fail.
        EXPECT_EQ(stream->read(spare, sizeof spare), std::optional<std::size_t>(0)) << "more after the end";
    }

    const auto empty = make_listing_body(listing_of({}), "n");
    EXPECT_EQ(read_body(*empty, 7), R"({"files":[],"name":"n"})");
    EXPECT_EQ(*empty->length, 23u);
}

TEST(ListingBody, TrickyNamesStayValidJson) {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const std::vector<ListedFile> files = {
        {"Acme \"Quoted\"/back\\slash.pdf", 1, {}},
        {"Ctl/" + controls + "\x7F end", 2, {}},
        {"\xC3\x84rzte GmbH/\xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x93\x84.pdf", 18446744073709551615u, {}},
        {"Bad/\xEF\xBF\xBD replaced.pdf", 3, {}},
        {"Raw/\xFF\xFE not text.pdf", 4, {}},
        {"Slash/\\u0041 literal", 5, {}},
    };
    const std::string name = "TaxDome Drive (/home/ann/\"x\"\\\n\xC3\xA9)";
    for (const std::size_t chunk : {1, 7, 4096}) {
        const auto stream = make_listing_body(listing_of(files), name);
        const std::string body = read_body(*stream, chunk);
        EXPECT_EQ(body.size(), *stream->length);
        // parse throws on malformed JSON or invalid UTF-8, which fails the test.
        const auto json = nlohmann::json::parse(body);
        ASSERT_EQ(json["files"].size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Each invalid byte becomes its own U+FFFD, so FF FE gives two.
            const std::string expected_path = i == 4 ? std::string("Raw/\xEF\xBF\xBD\xEF\xBF\xBD not text.pdf")
                                                     : files[i].path;
            EXPECT_EQ(json["files"][i]["path"], expected_path) << i;
            EXPECT_EQ(json["files"][i]["size"].get<std::uint64_t>(), files[i].size) << i;
            EXPECT_EQ(json["files"][i].size(), 2u);
        }
        EXPECT_EQ(json["name"], name);
        // The same text as a JSON library writes, apart from key order.
        EXPECT_EQ(body.find("\"files\""), 1u);
    }
}

TEST(ListingBody, ManyFilesInSmallReads) {
    std::vector<ListedFile> files;
    for (int i = 0; i < 5000; ++i)
        files.push_back(
            {"Client " + std::to_string(i % 37) + "/f" + std::to_string(i), static_cast<std::uint64_t>(i) * 977, {}});
    const auto stream = make_listing_body(listing_of(files), "many");
    const std::string body = read_body(*stream, 7);
    EXPECT_EQ(body.size(), *stream->length);
    const auto json = nlohmann::json::parse(body);
    ASSERT_EQ(json["files"].size(), files.size());
    // 4999 % 37 is 4, since 37 * 135 = 4995.
    EXPECT_EQ(json["files"][4999]["path"], "Client 4/f4999");
    EXPECT_EQ(json["files"][4999]["size"], 4999u * 977);
}

}  // namespace
