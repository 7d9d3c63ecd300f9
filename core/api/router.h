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

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

struct ApiRequest {
    std::string method;
    std::string path;
    QueryMap query;
    Json body;
};

// `segments` are the path's segments after "api".
Result<ApiResponse> dispatch_api(const std::shared_ptr<CoreState>& state, const std::string& method,
                                 const std::vector<std::string>& segments, const QueryMap& query,
                                 const Json& body);

// Runs a handler so that no exception crosses the router: whatever it
// throws becomes a 500 answer with its text.
Result<ApiResponse> answer_guarded(const std::function<Result<ApiResponse>()>& handler);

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

}  // namespace hm::core
