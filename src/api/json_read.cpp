/*
 * Reads members of parsed JSON so that an unexpected shape gives a fallback value instead of an
 * error. Every keyed reader finds its member through one pointer-returning lookup, then checks the
 * kind before converting, because the library's conversion throws on a mismatch.
 */
#include "api/json_read.h"

#include <limits>

namespace shiftover::api {

// The pointer leads into `value`, so it holds only while that object lives and is not changed.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::int64_t whole_number(const Json& value) {
    // Unsigned is tested first because the library's integer test is true for unsigned numbers
    // too. Converting 2^63 to signed would wrap to a negative number; here it gives 0.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return 0;
}

std::int64_t whole_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return m == nullptr ? 0 : whole_number(*m);
}

std::uint64_t count_member(const Json& object, std::string_view key) {
    const auto n = whole_member(object, key);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> text_if(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string text_member(const Json& object, std::string_view key) {
    return text_if(object, key).value_or(std::string());
}

bool true_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return m != nullptr && m->is_boolean() && m->get<bool>();
}

// The result refers into `object` or to a static empty array, so it can be looped over without a
// check but must not outlive `object`.
const Json& array_member(const Json& object, std::string_view key) {
    static const Json empty = Json::array();
    const Json* m = member(object, key);
    return m != nullptr && m->is_array() ? *m : empty;
}

const Json& object_member(const Json& object, std::string_view key) {
    static const Json empty = Json::object();
    const Json* m = member(object, key);
    return m != nullptr && m->is_object() ? *m : empty;
}

}  // namespace shiftover::api
