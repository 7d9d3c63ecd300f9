// The one place nlohmann-json is included. Key order is part of the
// protocol, so every object keeps the order its keys were inserted in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hm::core {

using Json = nlohmann::ordered_json;

// Text from outside (file names, tool output, database TEXT) may be invalid
// UTF-8; replacing bad sequences with U+FFFD before it enters a Json value
// means no dump can ever throw.
std::string valid_utf8(std::string_view text);

// Pretty-printed with a two-space indent, as every JSON file is written.
inline std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

inline std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Deeper nesting than this is refused: copying, comparing and writing a
// value recurse once per level, so a value nested 100,000 deep would
// overflow the stack.
inline constexpr size_t kJsonDepthLimit = 64;

// Whether the JSON text nests arrays and objects deeper than `limit`, by one
// linear scan (strings skipped), before any parser sees it.
bool json_text_too_deep(std::string_view text, size_t limit = kJsonDepthLimit);
// The same for a value already built, without recursion.
bool json_value_too_deep(const Json& value, size_t limit = kJsonDepthLimit);

// Parses an object whose values are read one by one: a value nested deeper
// than `limit` is left out (it reads as its default) instead of costing the
// whole object; `dropped` tells whether one was. A parse failure yields a
// discarded value; text that is no object comes back as parsed.
Json parse_json_dropping_deep_values(std::string_view text, bool& dropped, size_t limit = kJsonDepthLimit);

// Parses text; a parse failure, or nesting deeper than kJsonDepthLimit,
// yields a discarded value (is_discarded()).
inline Json parse_json(std::string_view text) {
    if (json_text_too_deep(text)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace hm::core
