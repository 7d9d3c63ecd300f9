/*
 * Builds the router's error answers: a JSON object with a single "error" text, beside its HTTP
 * status.
 */
#include "core/router.h"

namespace hm::core {

ApiResponse error_response(uint16_t status, std::string_view message) {
    return ApiResponse{Json{{"error", std::string(message)}}, status};
}

// Moves its text into the body, sparing the copy that error_response makes from its view.
ApiResponse error_response_owned(uint16_t status, std::string message) {
    return ApiResponse{Json{{"error", std::move(message)}}, status};
}

Result<ApiResponse> dispatch_api(const std::shared_ptr<CoreState>& state, const std::string& method,
                                 const std::vector<std::string>& segments, const QueryMap& query,
                                 const Json& body) {
    return error_response(404, "Not found");
}

}  // namespace hm::core
