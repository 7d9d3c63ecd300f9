// Rewriting the audio of sounds already in the library, in place: trimming
// one sound and normalising the loudness of many.
#pragma once

#include <memory>

#include "core/core.h"
#include "core/json.h"
#include "core/router.h"

namespace hm::core {

// POST /api/sounds/trim
Result<ApiResponse> trim_sound(const std::shared_ptr<CoreState>& core, const Json& body);

// POST /api/sounds/normalize
Result<ApiResponse> normalize_sounds(const std::shared_ptr<CoreState>& core, const Json& body);

}  // namespace hm::core
