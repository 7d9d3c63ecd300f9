// The records the window keeps of the router's answers, and one type per
// kind of reply: what its request named (a sound, a job, a list's
// generation) beside what its answer reads as. The sender fills the first;
// the request thread decodes the answer into the second (decode_reply), so
// the main thread only moves records into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/widgets/app_settings.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/db/sound_record.h"
#include "core/import/file_import.h"

namespace hm::app {

// ---------------------------------------------------------------- records

// The sound list's record is the core's typed row.
using Sound = core::Sound;

struct Collection {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    int64_t sound_count = 0;
};

struct CategoryInfo {
    std::string name;
    int64_t count = 0;
    std::vector<std::string> subcategories;
};

// The core's own records of a link import (its `sound` the row as the
// status route writes it, already checked to read as a Sound), a file
// import's result and a converter job.
using ImportJob = core::ImportJob;
using FileImportResult = core::FileImportResult;
using ConvertJob = core::ConvertJob;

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
// A file name or path as a request carries it: text when it is UTF-8, else
// the array of its bytes, which the routes that take paths accept.
core::Json file_bytes_json(const std::string& bytes);

// Sounds a normalisation passed over for one reason: how many, and the
// file names of the first few.
struct SkippedGroup {
    std::string reason;  // "outsideLibrary" or "missing"
    int64_t count = 0;
    std::vector<std::string> names;
};
struct NormalizeResult {
    int64_t normalized = 0;
    int64_t failed = 0;
    std::optional<std::string> error;  // why the first one failed
    int64_t skipped = 0;
    std::vector<SkippedGroup> skipped_groups;
};

struct DuplicateGroup {
    int64_t count = 0;
    std::vector<std::string> names;
};
struct DuplicateReport {
    int64_t total_groups = 0;
    std::vector<DuplicateGroup> groups;  // in the answer's order; empty when "duplicates" is not an array
};

// Strict readers: a required field missing, a value of the wrong type (a
// fractional id, 1 for a boolean, null for a list) fails the whole record
// with the JSON reader's kind of text; unknown keys are ignored.
using core::read_sound;
using core::read_sound_peaks;
core::Result<Collection> read_collection(const core::Json& value);
core::Result<CategoryInfo> read_category_info(const core::Json& value);
core::Result<ImportJob> read_import_job(const core::Json& value);
core::Result<FileImportResult> read_file_import_result(const core::Json& value);
// The body's "results"; any failing element fails the list.
core::Result<std::vector<FileImportResult>> read_import_results(const core::Json& body);
// An array of records; any failing element fails the list.
core::Result<std::vector<Collection>> read_collections(const core::Json& array);
core::Result<std::vector<CategoryInfo>> read_categories(const core::Json& array);

core::Result<ConvertJob> read_convert_job(const core::Json& value);
core::Result<DownloadFile> read_download_file(const core::Json& value);
// The "files" of a listing reply. An entry that does not decode is skipped
// (and the reason printed); none only when "files" is missing or not an
// array.
std::optional<std::vector<DownloadFile>> read_download_list(const core::Json& body);

// The "sounds" of a list reply. A sound that does not decode is skipped
// (and the reason printed) so one bad row does not empty the library; the
// list is none only when "sounds" is missing or not an array.
std::optional<std::vector<Sound>> read_sound_list(const core::Json& body);

// The "jobIds" of a start of jobs; none when it is missing or any id is not
// text.
std::optional<std::vector<std::string>> read_job_ids(const core::Json& body);

// ---------------------------------------------------------------- the kinds of reply

// A failed answer leaves the decoded part as the sender gave it (empty).
namespace replies {

// The library page's list; `generation` tells a stale list from the one awaited.
struct SoundList {
    uint64_t generation = 0;
    std::vector<Sound> sounds;
    int64_t total = 0;  // "total", or the number of sounds when it is not an integer
};
struct CategoryList {
    std::vector<CategoryInfo> categories;  // empty when any entry does not read
    int64_t total_count = 0;
};
struct CollectionList {
    std::vector<Collection> collections;  // empty when any entry does not read
};
// The stored settings laid over the defaults (a failure gives the defaults).
struct SettingsLoad {
    AppSettings settings;
};
struct SettingsSave {};

// A sound's edits; a save or a trim answers with the sound as it is stored.
struct SoundSave {
    int64_t sound_id = 0;
    std::optional<Sound> sound;
};
struct FavoriteToggle {
    int64_t sound_id = 0;
    std::optional<Sound> sound;
};
struct SoundDelete {
    int64_t sound_id = 0;
};
struct SoundRecategorize {
    int64_t sound_id = 0;
};
struct SoundTrim {
    int64_t sound_id = 0;
    std::optional<Sound> sound;
};
struct SoundPlayed {};
struct CollectionCreate {};
struct CollectionAddSound {};

// The library tools of the settings page.
struct NormalizeLibrary {
    NormalizeResult result;
};
struct DuplicateScan {
    DuplicateReport report;
};
struct LibraryExport {
    std::string saved_to;  // empty when it is not text
};
// Whether the archive at `path` can be read; `mode` the import it was asked for.
struct ArchiveChecked {
    std::string path;
    std::string mode;
};
struct ArchiveImport {
    int64_t imported = 0;  // 0 when it is not an integer
};

// File imports: from the library page (a drop or its chooser), and the MP3
// files the settings page's backup section adds.
struct FileImport {
    std::vector<FileImportResult> results;  // empty when they do not read
};
struct BackupFileImport {
    std::vector<FileImportResult> results;  // empty when they do not read
};
struct LinkImport {
    std::vector<std::string> job_ids;  // empty when they do not read
};
struct ImportStatus {
    std::string job_id;
    std::optional<ImportJob> job;  // none when it does not read
};

// The converter and its downloads folder.
struct ConvertStart {
    std::vector<std::string> job_ids;  // empty when they do not read
};
struct ConvertStatus {
    std::string job_id;
    std::optional<ConvertJob> job;  // none when it does not read
};
struct DownloadList {
    std::vector<DownloadFile> files;  // an entry that does not read is skipped
};
struct DownloadDelete {};
// `announce`: the name the toast gives (empty: no toast).
struct DownloadImport {
    std::string announce;
};
struct ResolveAdd {
    std::string tag;
    std::optional<std::string> message;  // when it is text
};

// Work that is no route: the start-up's repair of sound edits a kill cut
// short, and the downloads folder made for "Open folder".
struct InterruptedEditsFinished {};
struct DownloadsFolderReady {
    std::string folder;
};

}  // namespace replies

using ReplyRecord =
    std::variant<replies::SoundList, replies::CategoryList, replies::CollectionList, replies::SettingsLoad,
                 replies::SettingsSave, replies::SoundSave, replies::FavoriteToggle, replies::SoundDelete,
                 replies::SoundRecategorize, replies::SoundTrim, replies::SoundPlayed,
                 replies::CollectionCreate, replies::CollectionAddSound, replies::NormalizeLibrary,
                 replies::DuplicateScan, replies::LibraryExport, replies::ArchiveChecked,
                 replies::ArchiveImport, replies::FileImport, replies::BackupFileImport, replies::LinkImport,
                 replies::ImportStatus, replies::ConvertStart, replies::ConvertStatus, replies::DownloadList,
                 replies::DownloadDelete, replies::DownloadImport, replies::ResolveAdd,
                 replies::InterruptedEditsFinished, replies::DownloadsFolderReady>;

}  // namespace hm::app
