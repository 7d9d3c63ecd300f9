// The window's one way to the core: a function per route the window uses.
// Each names its route (core/api/routes.h) and fills in its path, and owns
// the kind its reply comes back as and the lane of the request pool it runs
// in, so a page says what it wants (`api::delete_sound(app.backend, id)`)
// and never writes a path. Every function returns at once; the answer
// arrives on the reply channel, read on the request thread into its kind's
// record (reply_records.h), and `handle_response` applies it.
//
// Sections: start-up and folders; library data; single sounds; collections; imports; library
// tools; the converter; rules the link and job routes share.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/request_pool.h"
#include "app/widgets/app_settings.h"
#include "core/db/sound_query.h"

namespace hm::app::api {

// ---------------------------------------------------------------- start-up and folders

// Finishes the sound edits (trims, normalisations) a kill cut short, so each
// row agrees with its file again; answered as InterruptedEditsFinished
// (failure: the reason), after which the library may be read.
void finish_interrupted_sound_edits(const BackendHandle& backend);
// Makes the downloads folder when it is missing; answered as
// DownloadsFolderReady of the folder, whatever the outcome.
void make_downloads_folder(const BackendHandle& backend);

// ---------------------------------------------------------------- library data

// GET /api/settings, answered as SettingsLoad.
void load_settings(const BackendHandle& backend);

// PATCH /api/settings with the whole record, answered as SettingsSave.
void save_settings(const BackendHandle& backend, const AppSettings& settings);
// The save at close, in the settings lane after any save on its way; when
// the stored settings never arrived (`loaded` false) they are read first and
// the record's changes laid over them. No reply: the future is ready once
// the file is written.
std::future<void> save_settings_at_exit(const BackendHandle& backend, const AppSettings& settings,
                                        bool loaded);

// GET /api/sounds, answered as a SoundList of `generation`.
void list_sounds(const BackendHandle& backend, uint64_t generation, const core::SoundQuery& query);

// GET /api/categories, answered as CategoryList.
void list_categories(const BackendHandle& backend);

// GET /api/collections, answered as CollectionList.
void list_collections(const BackendHandle& backend);

// ---------------------------------------------------------------- single sounds

// PATCH /api/sounds/{id} with the favourite flag, answered as FavoriteToggle.
void set_favorite(const BackendHandle& backend, int64_t sound_id, bool favorite);
// PATCH /api/sounds/{id} with the detail panel's fields, answered as
// SoundSave.
struct SoundDetails {
    std::string name, category, description;
    std::vector<std::string> tags;
};
void save_sound_details(const BackendHandle& backend, int64_t sound_id, const SoundDetails& details);
// DELETE /api/sounds/{id}, answered as SoundDelete.
void delete_sound(const BackendHandle& backend, int64_t sound_id);
// POST /api/sounds/{id}/recategorize, answered as SoundRecategorize.
void recategorize_sound(const BackendHandle& backend, int64_t sound_id);
// POST /api/sounds/trim, answered as SoundTrim; a bound that is not finite
// goes as null.
void trim_sound(const BackendHandle& backend, int64_t sound_id, double start, double end);
// POST /api/sounds/{id}/play, answered as SoundPlayed.
void sound_played(const BackendHandle& backend, int64_t sound_id);

// ---------------------------------------------------------------- collections

// POST /api/collections, answered as CollectionCreate.
void create_collection(const BackendHandle& backend, const std::string& name);
// POST /api/collections/{id}/sounds, answered as CollectionAddSound.
void add_to_collection(const BackendHandle& backend, int64_t collection_id, int64_t sound_id);

// ---------------------------------------------------------------- imports

// Where a file import was started, which is the kind its reply comes back as.
enum class ImportedFrom { LibraryPage, SettingsPage };
// The list a page shows, read again after an import that brought a sound in.
struct ListAfterImport {
    uint64_t generation = 0;
    core::SoundQuery query;
};
// POST /api/import/paths, answered as a FileImport or, from the settings page,
// a BackupFileImport. With `then`, once a sound has come in, that list and
// the categories are read on the request thread right after the answer.
void import_files(const BackendHandle& backend, const std::vector<std::string>& paths, ImportedFrom from,
                  std::optional<ListAfterImport> then = std::nullopt);

// POST /api/import with the links and the browser whose sign-ins the
// downloader uses, answered as LinkImport.
void import_links(const BackendHandle& backend, const std::vector<std::string>& links,
                  const std::string& browser);
// GET /api/import/status/{id}, answered as ImportStatus.
void import_status(const BackendHandle& backend, const std::string& job_id);
// The name of the sound a finished job made, when it has one.
std::optional<std::string> job_sound_name(const ImportJob& job);

// Whether the archive at `path` can be read, asked before its import so
// that opening it (a slow disk, a FIFO in its place) holds no frame;
// answered as ArchiveChecked of the path and `mode` (failure: the system's reason).
void check_archive(const BackendHandle& backend, const std::string& path, const std::string& mode);

// The archive at `path` merged into the library, or replacing it when
// `mode` is exactly "replace"; not a route but the library's archive import,
// run in the tools lane and answered as ArchiveImport. The archive is
// copied, not read into memory; every failure comes back as a 500 reply.
void import_archive(const BackendHandle& backend, const std::string& path, const std::string& mode);

// ---------------------------------------------------------------- library tools

// POST /api/sounds/normalize, answered as NormalizeLibrary.
void normalize_library(const BackendHandle& backend);

// GET /api/sounds/duplicates, answered as DuplicateScan.
void scan_duplicates(const BackendHandle& backend);

// POST /api/library/export, answered as LibraryExport.
void export_library(const BackendHandle& backend);

// ---------------------------------------------------------------- the converter

// POST /api/convert, answered as ConvertStart.
struct LinkConversion {
    std::vector<std::string> links;
    std::string format, bitrate, video_quality, browser;
};
void convert_links(const BackendHandle& backend, const LinkConversion& request);
// POST /api/convert/files, answered as ConvertStart; paths go as their real
// bytes.
void convert_files(const BackendHandle& backend, const std::vector<std::string>& paths,
                   const std::string& format, const std::string& bitrate);
// GET /api/convert/status/{id}, answered as ConvertStatus.
void convert_status(const BackendHandle& backend, const std::string& job_id);

// GET /api/downloads, answered as DownloadList.
void list_downloads(const BackendHandle& backend);
// DELETE /api/downloads of these names (real bytes), answered as
// DownloadDelete.
void delete_downloads(const BackendHandle& backend, const std::vector<std::string>& names);
// POST /api/sounds/import-local of a download (its real path and shown
// name), answered as DownloadImport with `announce` (empty:
// no toast).
void import_download(const BackendHandle& backend, const std::string& path, const std::string& name,
                     const std::string& announce);
// POST /api/resolve/add, answered as ResolveAdd with `tag`.
struct ResolvePlacement {
    std::string path;  // real bytes
    int64_t track = 1;
    bool align = false;
    bool mute_a1 = false;
};
void add_to_resolve(const BackendHandle& backend, const ResolvePlacement& placement, const std::string& tag);

// ---------------------------------------------------------------- shared rules

// The links of a pasted text: CR, LF and CRLF each end a line; each line is
// trimmed of white space (U+00A0 included); blank lines are dropped.
std::vector<std::string> split_links(std::string_view text);

// The jobs due for a status request now, in list order: not finished, not
// a local placeholder (`local_prefix`), none in flight, and at
// least half a second since the last request.
template <typename Job>
std::vector<std::string> jobs_due(const std::vector<Job>& jobs,
                                  const std::map<std::string, double>& polled_at,
                                  const std::set<std::string>& in_flight, double now,
                                  std::string_view local_prefix) {
    std::vector<std::string> due;
    for (const auto& job : jobs) {
        if (core::job_status_finished(job.status)) continue;
        if (std::string_view(job.id).starts_with(local_prefix)) continue;
        if (in_flight.count(job.id)) continue;
        auto it = polled_at.find(job.id);
        const double last = it == polled_at.end() ? 0.0 : it->second;
        if (now - last < 0.5) continue;
        due.push_back(job.id);
    }
    return due;
}

}  // namespace hm::app::api
