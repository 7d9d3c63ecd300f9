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
#include "core/convert/converter.h"
#include "core/convert/downloads.h"
#include "core/db/collection_records.h"
#include "core/db/sound_record.h"
#include "core/import/file_import.h"
#include "core/import/importer.h"

namespace hm::app {

// ---------------------------------------------------------------- records

// The sound list's record is the core's typed row.
using Sound = core::Sound;

// The core's own records, each read beside where it is written: a link
// import (its `sound` the row as the status route writes it, already checked
// to read as a Sound), a file import's result and a converter job.
using ImportJob = core::ImportJob;
using FileImportResult = core::FileImportResult;
using ConvertJob = core::ConvertJob;
// A collection, a category and a file of the downloads folder.
using Collection = core::Collection;
using CategoryInfo = core::CategoryInfo;
using DownloadFile = core::DownloadFile;
using core::download_name_bytes;
using core::download_path_bytes;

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
    // The generation of the list read again right after the import, on the
    // request thread, when a sound came in; 0 when none is read.
    uint64_t list_generation = 0;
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
