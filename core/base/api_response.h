// What a route handler answers and the readers of request data the
// handlers share, apart from the router so a handler needs nothing of the
// table that calls it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace hm::core {

using QueryMap = std::map<std::string, std::string>;

struct ApiResponse {
    Json body;
    uint16_t status = 200;
};

ApiResponse error_response(uint16_t status, std::string_view message);
ApiResponse error_response_owned(uint16_t status, std::string message);

// ---- readers of request data shared by the handlers ----

// A missing key and an empty value mean the same.
std::string query_value(const QueryMap& query, std::string_view key);
std::optional<std::string> json_string_value(const Json& value);
// The body's "urls" strings when "urls" is an array, else its non-empty "url".
std::vector<std::string> read_url_list(const Json& body);
// The body's "soundId": a number truncated toward zero (saturating), or a
// string read like parseInt.
std::optional<int64_t> sound_id_of_body(const Json& body);

}  // namespace hm::core
