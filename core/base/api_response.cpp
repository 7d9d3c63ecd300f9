/*
 * Builds error replies and reads loosely typed request data. The JSON readers test a value's type
 * before taking it, so a missing key or a wrong type gives nothing, or an empty list from
 * read_url_list, instead of an exception.
 */
#include "core/base/api_response.h"

#include <cmath>
#include <limits>

#include "core/base/text_rules.h"

namespace hm::core {

ApiResponse error_response(uint16_t status, std::string_view message) {
    return ApiResponse{Json{{"error", std::string(message)}}, status};
}

// Takes the message by value so that a text built by the caller can be moved into the body.
ApiResponse error_response_owned(uint16_t status, std::string message) {
    return ApiResponse{Json{{"error", std::move(message)}}, status};
}

std::string query_value(const QueryMap& query, std::string_view key) {
    auto it = query.find(std::string(key));
    return it == query.end() ? std::string() : it->second;
}

std::optional<std::string> json_string_value(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::vector<std::string> read_url_list(const Json& body) {
    std::vector<std::string> urls;
    if (!body.is_object()) return urls;
    auto list = body.find("urls");
    // An array here settles the answer even when it is empty or holds no strings; "url" is then
    // not consulted.
    if (list != body.end() && list->is_array()) {
        for (const auto& item : *list)
            if (item.is_string()) urls.push_back(item.get<std::string>());
        return urls;
    }
    auto single = body.find("url");
    if (single != body.end() && single->is_string() && !single->get_ref<const std::string&>().empty())
        urls.push_back(single->get<std::string>());
    return urls;
}

std::optional<int64_t> sound_id_of_body(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("soundId");
    if (it == body.end()) return std::nullopt;
    const Json& v = *it;
    // is_number_integer is also true for unsigned values, so they are excluded here and get the
    // range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (v.is_number_float()) {
        // Truncation turns -2.7 into -2. The tests that follow must precede the cast, since
        // converting NaN or an out-of-range double to an integer is undefined.
        double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return 0;
        // 2^63 is exactly representable; anything at or past it saturates.
        if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    if (v.is_string()) return parse_js_int(v.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace hm::core
