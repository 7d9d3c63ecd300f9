// The in-process request router: every read or change of library data is
// an ApiRequest answered by dispatch_api.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/json.h"
#include "core/result.h"

namespace hm::core {

using QueryMap = std::map<std::string, std::string>;

struct ApiRequest {
    std::string method;
    std::string path;
    QueryMap query;
    Json body;
};

struct ApiResponse {
    Json body;
    uint16_t status = 200;
};

// `segments` are the path's segments after "api".
Result<ApiResponse> dispatch_api(const std::shared_ptr<CoreState>& state, const std::string& method,
                                 const std::vector<std::string>& segments, const QueryMap& query,
                                 const Json& body);

// Runs a handler so that no exception crosses the router: whatever it
// throws becomes a 500 answer with its text.
Result<ApiResponse> answer_guarded(const std::function<Result<ApiResponse>()>& handler);

ApiResponse error_response(uint16_t status, std::string_view message);
ApiResponse error_response_owned(uint16_t status, std::string message);

// What a route handler is given: the request's parts and the ids read from
// its path.
struct RouteRequest {
    const std::shared_ptr<CoreState>& state;
    const std::vector<std::string>& segments;
    const QueryMap& query;
    const Json& body;

    // The path segment at `index` read like parseInt; -1 when it gives no
    // number, so it matches no row.
    int64_t id(size_t index) const;
    const std::string& segment(size_t index) const { return segments.at(index); }
};

// ---- readers of request data shared by the handlers ----

// A missing key and an empty value mean the same.
std::string query_value(const QueryMap& query, std::string_view key);
std::optional<std::string> json_string_value(const Json& value);
// The body's "urls" strings when "urls" is an array, else its non-empty "url".
std::vector<std::string> read_url_list(const Json& body);
// The body's "soundId": a number truncated toward zero (saturating), or a
// string read like parseInt.
std::optional<int64_t> sound_id_of_body(const Json& body);

// The body of POST /api/resolve/add as the editor bridge takes it.
struct ResolveAddRequest {
    std::string path;
    uint32_t track = 3;
    bool dry_run = false;
    bool align = false;
    bool mute_a1 = false;
};
ResolveAddRequest resolve_add_request_of_body(const Json& body);

}  // namespace hm::core
