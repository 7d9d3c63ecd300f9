// The window's one way to the core: a function per route the window uses.
// Each owns its route's method and path, the kind its reply comes back as,
// the lane of the request pool it runs in, and the reading of its reply, so
// a page says what it wants (`api::delete_sound(app.backend, id)`) and never
// writes a path. Every function returns at once; the answer arrives on the
// reply channel and `handle_response` applies it with the reader beside the
// request here.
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

#include "app/shell/backend.h"
#include "app/widgets/preferences.h"
#include "core/db/sort_keys.h"

namespace hm::app::api {

// ---------------------------------------------------------------- start-up and folders

// Finishes the sound edits (trims, normalisations) a kill cut short, so each
// row agrees with its file again; answered as InterruptedEditsFinished
// (failure: the reason), after which the library may be read.
void finish_interrupted_sound_edits(const BackendHandle& backend);
// Makes the downloads folder when it is missing; answered as
// DownloadsFolderReady with the folder as its payload, whatever the outcome.
void make_downloads_folder(const BackendHandle& backend);

// ---------------------------------------------------------------- library data

// GET /api/settings, answered as SettingsLoad.
void load_settings(const BackendHandle& backend);
// The stored settings laid over the defaults (any reply; a failure gives the
// defaults).
AppSettings stored_settings(const RouterReply& reply);

// PATCH /api/settings with the whole record, answered as SettingsSave.
void save_settings(const BackendHandle& backend, const AppSettings& settings);
// The save at close, in the settings lane after any save on its way; when
// the stored settings never arrived (`loaded` false) they are read first and
// the record's changes laid over them. No reply: the future is ready once
// the file is written.
std::future<void> save_settings_at_exit(const BackendHandle& backend, const AppSettings& settings,
                                        bool loaded);

// What GET /api/sounds is asked for: the library page's filters.
struct SoundFilter {
    std::string search;    // not sent when empty
    std::string category;  // not sent when empty
    std::string sort{core::kDefaultSort.key};
    std::string duration = "all";  // not sent while "all"
    bool favorites = false;
    bool recent = false;
    std::optional<int64_t> collection;
    int64_t limit = 5000;
};
// GET /api/sounds, answered as SoundList with `generation` as its payload.
void list_sounds(const BackendHandle& backend, uint64_t generation, const SoundFilter& filter);
// The query pairs of a filter, in the order the route is asked with.
QueryPairs sound_filter_query(const SoundFilter& filter);
struct SoundPage {
    std::vector<Sound> sounds;
    int64_t total = 0;  // "total", or the number of sounds when it is not an integer
};
// A successful list reply's sounds (those its worker decoded, taken out of
// the reply) and total.
SoundPage sound_page(RouterReply& reply);

// GET /api/categories, answered as CategoryList.
void list_categories(const BackendHandle& backend);
struct CategoryPage {
    std::vector<CategoryInfo> categories;  // empty when any entry does not read
    int64_t total_count = 0;
};
CategoryPage category_page(const RouterReply& reply);

// GET /api/collections, answered as CollectionList.
void list_collections(const BackendHandle& backend);
// Empty when any entry does not read.
std::vector<Collection> collection_list(const RouterReply& reply);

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
// (The sound a save or a trim answers with is reply_sound's.)

// ---------------------------------------------------------------- collections

// POST /api/collections, answered as CollectionCreate.
void create_collection(const BackendHandle& backend, const std::string& name);
// POST /api/collections/{id}/sounds, answered as CollectionAddSound.
void add_to_collection(const BackendHandle& backend, int64_t collection_id, int64_t sound_id);

// ---------------------------------------------------------------- imports

// Where a file import was started, which is the kind its reply comes back as.
enum class ImportedFrom { LibraryPage, SettingsPage };
// POST /api/import/paths, answered as FileImport or SettingsFileImport.
void import_files(const BackendHandle& backend, const std::vector<std::string>& paths, ImportedFrom from);
// The results of a file import; empty when they do not read.
std::vector<FileImportResult> import_results(const RouterReply& reply);

// POST /api/import with the links and the browser whose sign-ins the
// downloader uses, answered as LinkImport (its job ids: read_job_ids).
void import_links(const BackendHandle& backend, const std::vector<std::string>& links,
                  const std::string& browser);
// GET /api/import/status/{id}, answered as ImportStatus.
void import_status(const BackendHandle& backend, const std::string& job_id);
// The job a status reply describes; none when it does not read.
std::optional<ImportJob> import_job(const RouterReply& reply);
// The name of the sound a finished job made, when it has one.
std::optional<std::string> job_sound_name(const ImportJob& job);

// Whether the archive at `path` can be read, asked before its import so
// that opening it (a slow disk, a FIFO in its place) holds no frame;
// answered as ArchiveChecked with the path as its payload and `mode` in its
// body (failure: the system's reason).
void check_archive(const BackendHandle& backend, const std::string& path, const std::string& mode);
// The mode an ArchiveChecked reply carries.
std::string checked_archive_mode(const RouterReply& reply);

// The archive at `path` merged into the library, or replacing it when
// `mode` is exactly "replace"; not a route but the library's archive import,
// run in the tools lane and answered as ArchiveImport. The archive is
// copied, not read into memory; every failure comes back as a 500 reply.
void import_archive(const BackendHandle& backend, const std::string& path, const std::string& mode);
// "imported" of an archive import, 0 when it is not an integer.
int64_t imported_count(const RouterReply& reply);

// ---------------------------------------------------------------- library tools

// POST /api/sounds/normalize, answered as NormalizeLibrary.
void normalize_library(const BackendHandle& backend);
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
NormalizeResult normalize_result(const RouterReply& reply);

// GET /api/sounds/duplicates, answered as DuplicateScan.
void scan_duplicates(const BackendHandle& backend);
struct DuplicateGroup {
    int64_t count = 0;
    std::vector<std::string> names;
};
struct DuplicateReport {
    int64_t total_groups = 0;
    std::vector<DuplicateGroup> groups;  // in the answer's order; empty when "duplicates" is not an array
};
DuplicateReport duplicate_report(const RouterReply& reply);

// POST /api/library/export, answered as LibraryExport.
void export_library(const BackendHandle& backend);
// "savedTo" of an export, empty when it is not text.
std::string export_path(const RouterReply& reply);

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
std::optional<ConvertJob> convert_job(const RouterReply& reply);

// GET /api/downloads, answered as DownloadList.
void list_downloads(const BackendHandle& backend);
// The listed files (an entry that does not read is skipped); empty when
// "files" is missing.
std::vector<DownloadFile> download_list(const RouterReply& reply);
// DELETE /api/downloads of these names (real bytes), answered as
// DownloadDelete.
void delete_downloads(const BackendHandle& backend, const std::vector<std::string>& names);
// POST /api/sounds/import-local of a download (its real path and shown
// name), answered as DownloadImport with `announce` as its payload (empty:
// no toast).
void import_download(const BackendHandle& backend, const std::string& path, const std::string& name,
                     const std::string& announce);
// POST /api/resolve/add, answered as ResolveAdd with `tag` as its payload.
struct ResolvePlacement {
    std::string path;  // real bytes
    int64_t track = 1;
    bool align = false;
    bool mute_a1 = false;
};
void add_to_resolve(const BackendHandle& backend, const ResolvePlacement& placement, const std::string& tag);
// "message" of a Resolve answer, when it is text.
std::optional<std::string> resolve_message(const RouterReply& reply);

// ---------------------------------------------------------------- shared rules

// The links of a pasted text: CR, LF and CRLF each end a line; each line is
// trimmed of white space (U+00A0 included); blank lines are dropped.
std::vector<std::string> split_links(std::string_view text);

// The jobs due for a status request now, in list order: not "done" or
// "error", not a local placeholder (`local_prefix`), none in flight, and at
// least half a second since the last request.
template <typename Job>
std::vector<std::string> jobs_due(const std::vector<Job>& jobs,
                                  const std::map<std::string, double>& polled_at,
                                  const std::set<std::string>& in_flight, double now,
                                  std::string_view local_prefix) {
    std::vector<std::string> due;
    for (const auto& job : jobs) {
        if (job.status == "done" || job.status == "error") continue;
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
