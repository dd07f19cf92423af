#pragma once
// Lenient reading of the server's answers: a missing member, or one of the wrong kind,
// reads as absent, zero or empty, never as a failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shiftover::api {

using Json = nlohmann::json;

// The member `key` of `value` when `value` is an object holding it; nullptr otherwise.
const Json* member(const Json& value, std::string_view key);

// A signed 64-bit whole number: an integer is taken unchanged; a number with a fraction,
// a positive number too large for the type, or anything that is not a number gives 0.
std::int64_t whole_number(const Json& value);
std::int64_t whole_member(const Json& object, std::string_view key);

// As `whole_member`, with negative numbers read as 0: for counts and sizes.
std::uint64_t count_member(const Json& object, std::string_view key);

// The text of a member, or nothing / the empty text when it is missing or not a text.
std::optional<std::string> text_if(const Json& object, std::string_view key);
std::string text_member(const Json& object, std::string_view key);

// True only when the member is the boolean true.
bool true_member(const Json& object, std::string_view key);

// The member when it is an array (or an object), else a shared empty one.
const Json& array_member(const Json& object, std::string_view key);
const Json& object_member(const Json& object, std::string_view key);

}  // namespace shiftover::api
