// Rewriting the audio of sounds already in the library, in place: trimming
// one sound and normalising the loudness of many.
#pragma once

#include <memory>
#include <string>

#include "core/core.h"
#include "core/json.h"
#include "core/router.h"

namespace hm::core {

// Trims, normalisations and deletes of one sound file take turns: an edit
// renames its result over the file, so a delete running meanwhile would
// otherwise see its file come back without a row.
class SoundFileTurn {
public:
    explicit SoundFileTurn(std::string path);
    ~SoundFileTurn();
    SoundFileTurn(const SoundFileTurn&) = delete;
    SoundFileTurn& operator=(const SoundFileTurn&) = delete;

    // How many are waiting for a turn, of any file (so a test can see a
    // delete queue behind an edit).
    static size_t waiting();

private:
    std::string path_;
};

// POST /api/sounds/trim
Result<ApiResponse> trim_sound(const std::shared_ptr<CoreState>& core, const Json& body);

// POST /api/sounds/normalize
Result<ApiResponse> normalize_sounds(const std::shared_ptr<CoreState>& core, const Json& body);

}  // namespace hm::core
