// Reading, changing, deleting, counting plays of and re-categorising one
// sound, and grouping sounds of nearly the same length and size.
#pragma once

#include <cstdint>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// PATCH /api/sounds/{id}.
Result<ApiResponse> update_sound(CoreState& core, int64_t id, const Json& body);
// DELETE /api/sounds/{id}.
Result<ApiResponse> delete_sound(CoreState& core, int64_t id);
// POST /api/sounds/{id}/play.
Result<ApiResponse> record_play(CoreState& core, int64_t id);
// POST /api/sounds/{id}/recategorize.
Result<ApiResponse> recategorize_sound(CoreState& core, int64_t id);
// GET /api/sounds/duplicates.
Result<ApiResponse> find_duplicates(CoreState& core);

}  // namespace hm::core
