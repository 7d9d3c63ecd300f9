// The downloads folder as the converter page sees it: the listing of its
// media files with what their sidecars say, its path, and deleting files
// together with their sidecars.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// {"files": [...]}: .mp3, .mp4, .wav and .m4a files, newest first. Never fails.
Json list_downloads(const DataPaths& paths);

// One file of the downloads folder with what its sidecar says.
struct DownloadFile {
    std::string name;
    std::string path;
    double size = 0;
    std::string format;
    std::string created_at;
    std::optional<std::string> source_url;
    std::optional<std::string> title;
    std::optional<std::string> bitrate;
    std::optional<std::string> source_file;
    // The real bytes of a name or path that is not UTF-8 (empty otherwise):
    // `name` and `path` are its display text, these are what actions use.
    std::string name_bytes;
    std::string path_bytes;
};

// What a download's actions name: its real bytes.
inline const std::string& download_name_bytes(const DownloadFile& f) {
    return f.name_bytes.empty() ? f.name : f.name_bytes;
}
inline const std::string& download_path_bytes(const DownloadFile& f) {
    return f.path_bytes.empty() ? f.path : f.path_bytes;
}
Result<DownloadFile> read_download_file(const Json& value);
// The "files" of GET /api/downloads. An entry that does not decode is
// skipped (and the reason printed); none only when "files" is missing or
// not an array.
std::optional<std::vector<DownloadFile>> read_download_list(const Json& body);

// {"path": the downloads folder}; creates the folder when missing.
Json get_downloads_folder(const DataPaths& paths);

// {"deleted": n} for the body's "names" (or "name"), or the error
// "Path escapes allowed directory"; every name is checked before any file
// is removed.
Result<Json> delete_downloads(const DataPaths& paths, const Json& body);

}  // namespace hm::core
