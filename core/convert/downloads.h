// The downloads folder as the converter page sees it: the listing of its
// media files with what their sidecars say, its path, and deleting files
// together with their sidecars.
#pragma once

#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// {"files": [...]}: .mp3, .mp4, .wav and .m4a files, newest first. Never fails.
Json list_downloads(const DataPaths& paths);

// {"path": the downloads folder}; creates the folder when missing.
Json get_downloads_folder(const DataPaths& paths);

// {"deleted": n} for the body's "names" (or "name"), or the error
// "Path escapes allowed directory"; every name is checked before any file
// is removed.
Result<Json> delete_downloads(const DataPaths& paths, const Json& body);

}  // namespace hm::core
