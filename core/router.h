// The in-process request router: every read or change of library data is
// an ApiRequest answered by dispatch_api.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

ApiResponse error_response(uint16_t status, std::string_view message);
ApiResponse error_response_owned(uint16_t status, std::string message);

}  // namespace hm::core
