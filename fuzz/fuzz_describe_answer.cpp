// What answered in place of ZARVO: any reply body (decoded the way the way-finder decodes
// it) gives a short, valid description or none, and never passes for ZARVO by accident.
#include "fuzz_support.h"
#include "net/reach.h"
#include "net/text.h"
#include "platform/text_encoding.h"

namespace {

using namespace shiftover;

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::string text = shiftover::platform::utf8_from_bytes(bytes);
    FUZZ_CHECK(fuzz::valid_text(text));
    if (fuzz::valid_text(bytes)) FUZZ_CHECK(text == bytes);

    if (const auto description = net::describe_answer(text)) {
        FUZZ_CHECK(!description->empty());
        FUZZ_CHECK(fuzz::valid_text(*description));
        // A title of at most 80 characters and a server of at most 60, each maybe cut with "…",
        // with quotes, a space and parentheses around them.
        FUZZ_CHECK(characters(*description) <= 81 + 61 + 5);
    }

    const std::string cut = net::truncate_chars(text, 80);
    FUZZ_CHECK(fuzz::valid_text(cut));
    FUZZ_CHECK(characters(cut) <= 81);

    // Only an answer below 500 whose body is a JSON object with a text "version" or "detail".
    const int status = size > 0 ? 100 + data[0] * 2 : 200;
    if (net::looks_like_server(status, bytes)) {
        FUZZ_CHECK(status < 500);
        FUZZ_CHECK(bytes.find('{') != std::string_view::npos);
    }
    return 0;
}
