// What the user pastes or types on the Connect page: any text gives either nothing or an
// address and a code of the promised form.
#include "api/connection_text.h"
#include "fuzz_support.h"

namespace {

using namespace shiftover;

bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void check_address(const std::optional<std::string>& address) {
    if (!address) return;
    const bool https = address->starts_with("https://");
    FUZZ_CHECK(https || address->starts_with("http://"));
    const std::string_view host = std::string_view(*address).substr(https ? 8 : 7);
    FUZZ_CHECK(!host.empty());
    FUZZ_CHECK(host.find_first_of("/?# \t\r\n") == std::string_view::npos);
    FUZZ_CHECK(api::normalise_address(*address) == address);  // already normal
}

void check_code(const std::optional<std::string>& code) {
    if (!code) return;
    FUZZ_CHECK(code->size() == 16);
    bool letter = false;
    for (const char c : *code) {
        FUZZ_CHECK(is_upper_or_digit(c));
        letter = letter || (c >= 'A' && c <= 'Z');
    }
    FUZZ_CHECK(letter);
    FUZZ_CHECK(api::normalise_code(*code) == code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    check_address(api::normalise_address(text));
    check_code(api::normalise_code(text));

    const api::ConnectionParts parts = api::parse_connection_text(text);
    check_address(parts.address);
    check_code(parts.code);

    // The paste action and a field holding several words change the fields only to what
    // was found, and say so when nothing was.
    const api::ConnectFields before{"typed before", "CODE"};
    const api::PasteOutcome pasted = api::paste_connection_text(text, before);
    FUZZ_CHECK(pasted.page_message.has_value() == (!parts.address && !parts.code));
    FUZZ_CHECK(pasted.fields.address_text == parts.address.value_or(before.address_text));
    FUZZ_CHECK(pasted.fields.code_text == parts.code.value_or(before.code_text));

    const std::vector<std::string> fields = fuzz::split_input(text, '\0');
    const api::ConnectFields typed{fields[0], fields.size() > 1 ? fields[1] : std::string()};
    if (const auto spread = api::spread_several_words(typed)) {
        FUZZ_CHECK(api::fields_can_connect(*spread));
        check_address(spread->address_text);
        check_code(spread->code_text);
    }
    if (api::fields_can_connect(typed)) FUZZ_CHECK(api::normalise_address(typed.address_text).has_value());
    return 0;
}
