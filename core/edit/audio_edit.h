// Rewriting the audio of sounds already in the library, in place: trimming
// one sound and normalising the loudness of many.
#pragma once

#include <memory>
#include <string>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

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

// POST /api/sounds/normalize. Besides "normalized", a reply names how many
// sounds "failed" and the first one's "error" when any did, and how many it
// "skipped" (a file outside the library folder, or none) with
// "skippedGroups": for each reason ("outsideLibrary", "missing") its count
// and the file names of the first three.
Result<ApiResponse> normalize_sounds(const std::shared_ptr<CoreState>& core, const Json& body);

// Run once at start, before any edit: an edit cut short between putting its
// new file in place and updating the row gets its row updated; one cut short
// before the rename is dropped (its file never replaced the sound's). The
// number of edits finished.
Result<int64_t> finish_interrupted_sound_edits(CoreState& core);

}  // namespace hm::core
