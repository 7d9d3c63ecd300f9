// The window's typed client of the core: each route's request, and the work
// the window runs on the request pool outside the router.
#include "app/shell/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/api/routes.h"
#include "core/archive/library_archive.h"
#include "core/base/text_rules.h"
#include "core/edit/audio_edit.h"

namespace hm::app::api {

using core::Json;

namespace {

using core::RouteId;

// Sends a request of the route `id`, its path's {names} filled with `segments`.
void send_route(const BackendHandle& backend, ReplyRecord record, RouteId id,
                std::initializer_list<std::string_view> segments, const QueryPairs& query = {},
                Json body = nullptr, RequestLane lane = RequestLane::Any,
                std::function<void(const RouterReply&)> then = {}) {
    // The method and path come from the core's route table, so callers name only the route. The
    // record travels along and gives the reply its type, which later picks the handler.
    send_request(backend, std::move(record), core::route(id).method, core::route_path(id, segments), query,
                 std::move(body), lane, std::move(then));
}

// Routes a request of `id`, whose path has no {names}, on the calling thread.
RouterReply route_here(const std::shared_ptr<core::CoreState>& core, ReplyRecord record, RouteId id,
                       Json body = nullptr) {
    // Blocks until the core has answered and returns the reply to the caller instead of delivering
    // it to the window. It suits code that already runs on a worker, as in save_settings_at_exit.
    return route_request(core, std::move(record), core::route(id).method, core::route_path(id), {}, body);
}

// JSON has no number for NaN or infinity, so those are sent as null.
Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Gives work done outside the router the same shape as a routed failure: status 500 and the core's
// error body. Reply handlers can then treat both alike.
RouterReply failure_reply(ReplyRecord kind, const std::string& text) {
    RouterReply reply;
    reply.record = std::move(kind);
    auto error = core::error_response_owned(500, text);
    reply.status = error.status;
    reply.body = std::move(error.body);
    return reply;
}

// The counterpart of failure_reply, with status 200 and the body as given.
RouterReply success_reply(ReplyRecord kind, Json body) {
    RouterReply reply;
    reply.record = std::move(kind);
    reply.status = 200;
    reply.body = std::move(body);
    return reply;
}

// Why the archive at `path` cannot be read (the system's text), or none.
std::optional<std::string> archive_read_error(const std::string& path) {
    // Non-blocking, so a FIFO in the archive's place cannot hold a worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is read at once, before another call can change it. The system's text may not be
    // UTF-8, so it is converted before it goes into a JSON body.
    if (fd < 0) return core::valid_utf8(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> error;
    // The check asks about the open descriptor, not the path, so it describes the very file that
    // was opened. A directory opens without error for reading, which is why it needs its own test.
    // Past this branch the descriptor is closed whatever the outcome.
    if (::fstat(fd, &st) != 0)
        error = core::valid_utf8(std::strerror(errno));
    else if (S_ISDIR(st.st_mode))
        error = core::valid_utf8(std::strerror(EISDIR));
    else if (!S_ISREG(st.st_mode))
        error = std::string("not a file");
    ::close(fd);
    // None means that the path opened as a regular file; its contents have not been looked at.
    return error;
}

}  // namespace

// ---------------------------------------------------------------- library data

void load_settings(const BackendHandle& backend) {
    send_route(backend, replies::SettingsLoad{}, RouteId::LoadSettings, {}, {}, nullptr,
               RequestLane::Settings);
}

// Sends the whole settings record, not just the changed keys.
void save_settings(const BackendHandle& backend, const AppSettings& settings) {
    send_route(backend, replies::SettingsSave{}, RouteId::SaveSettings, {}, {}, serialize_settings(settings),
               RequestLane::Settings);
}

// Saves on a worker and returns a future the caller can wait on before the process ends. When the
// stored settings had not been loaded yet, the window's copy is defaults plus the user's changes,
// so writing it whole would wipe the file's other values. If just the density was changed, density
// is written and a stored sidebar width stays.
std::future<void> save_settings_at_exit(const BackendHandle& backend, const AppSettings& settings,
                                        bool loaded) {
    // A promise can't be copied, so it is held by a shared pointer. That lets the task be copied
    // and keeps the promise alive after this function has returned.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    // The task takes the core and the settings as its own copies, so it doesn't depend on the
    // caller's objects while it runs.
    request_pool().post(RequestLane::Settings, [core = backend.core, settings, loaded, finished] {
        AppSettings record = settings;
        if (!loaded) {
            RouterReply stored = route_here(core, replies::SettingsLoad{}, RouteId::LoadSettings);
            // Decoding fills the typed record from the reply's body, so it has to come before the
            // settings are taken out.
            decode_reply(stored);
            AppSettings from_file = std::move(stored.as<replies::SettingsLoad>().settings);
            // Changes are found by comparison with the defaults. A key still at its default
            // therefore keeps the value from the file.
            copy_setting_keys(settings, from_file, changed_setting_keys(default_settings(), settings));
            record = from_file;
        }
        route_here(core, replies::SettingsSave{}, RouteId::SaveSettings, serialize_settings(record));
        // Comes after the save has returned, so a waiting caller knows that the attempt is over.
        // The save's reply is not passed on.
        finished->set_value();
    });
    return done;
}

// The generation goes into the record, not the request, and comes back with the reply, so the
// receiver can tell which listing it answers.
void list_sounds(const BackendHandle& backend, uint64_t generation, const core::SoundQuery& query) {
    // The worker reads the rows straight into records (sound_list_reply).
    send_route(backend, replies::SoundList{generation}, RouteId::ListSounds, {},
               core::sound_query_pairs(query), nullptr, RequestLane::SoundList);
}

void list_categories(const BackendHandle& backend) {
    send_route(backend, replies::CategoryList{}, RouteId::ListCategories, {});
}

void list_collections(const BackendHandle& backend) {
    send_route(backend, replies::CollectionList{}, RouteId::ListCollections, {});
}

// ---------------------------------------------------------------- single sounds

void set_favorite(const BackendHandle& backend, int64_t sound_id, bool favorite) {
    // Sends this one field to the same route that save_sound_details uses. The different record
    // type keeps the two replies apart.
    Json body = Json::object();
    body["is_favorite"] = favorite;
    send_route(backend, replies::FavoriteToggle{sound_id}, RouteId::UpdateSound, {std::to_string(sound_id)},
               {}, std::move(body));
}

void save_sound_details(const BackendHandle& backend, int64_t sound_id, const SoundDetails& details) {
    // An empty tag list is sent as an empty array, so the field is present in the body even when
    // there are no tags.
    Json tags = Json::array();
    for (const auto& t : details.tags) tags.push_back(t);
    Json body = Json::object();
    body["name"] = details.name;
    body["category"] = details.category;
    body["description"] = details.description;
    body["tags"] = std::move(tags);
    send_route(backend, replies::SoundSave{sound_id}, RouteId::UpdateSound, {std::to_string(sound_id)}, {},
               std::move(body));
}

void delete_sound(const BackendHandle& backend, int64_t sound_id) {
    send_route(backend, replies::SoundDelete{sound_id}, RouteId::DeleteSound, {std::to_string(sound_id)});
}

void recategorize_sound(const BackendHandle& backend, int64_t sound_id) {
    send_route(backend, replies::SoundRecategorize{sound_id}, RouteId::RecategorizeSound,
               {std::to_string(sound_id)});
}

void trim_sound(const BackendHandle& backend, int64_t sound_id, double start, double end) {
    Json body = Json::object();
    // This route takes the sound's id in the body; the other single-sound routes here take it in
    // the path.
    body["id"] = sound_id;
    body["startTime"] = finite_or_null(start);
    body["endTime"] = finite_or_null(end);
    send_route(backend, replies::SoundTrim{sound_id}, RouteId::TrimSound, {}, {}, std::move(body),
               RequestLane::Tools);
}

void sound_played(const BackendHandle& backend, int64_t sound_id) {
    // The record holds no id, unlike those of the edits above, so the reply doesn't say which
    // sound was played.
    send_route(backend, replies::SoundPlayed{}, RouteId::RecordPlay, {std::to_string(sound_id)});
}

// ---------------------------------------------------------------- collections

void create_collection(const BackendHandle& backend, const std::string& name) {
    Json body = Json::object();
    body["name"] = name;
    send_route(backend, replies::CollectionCreate{}, RouteId::CreateCollection, {}, {}, std::move(body));
}

void add_to_collection(const BackendHandle& backend, int64_t collection_id, int64_t sound_id) {
    // The collection is named in the path and the sound in the body.
    send_route(backend, replies::CollectionAddSound{}, RouteId::AddCollectionSound,
               {std::to_string(collection_id)}, {}, Json{{"soundId", sound_id}});
}

// ---------------------------------------------------------------- imports

void import_files(const BackendHandle& backend, const std::vector<std::string>& paths, ImportedFrom from,
                  std::optional<ListAfterImport> then) {
    // A Linux file name can be any bytes and need not be UTF-8, so paths go through
    // file_bytes_json instead of being stored as plain strings.
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    Json body{{"paths", std::move(list)}};
    // The settings page gets its own record type, so that its reply reaches
    // apply_backup_file_import. It takes this branch even if a list was passed, and here no
    // listing follows the import.
    if (from == ImportedFrom::SettingsPage || !then) {
        ReplyRecord kind = replies::FileImport{};
        if (from == ImportedFrom::SettingsPage) kind = replies::BackupFileImport{};
        send_route(backend, std::move(kind), RouteId::ImportFilePaths, {}, {}, std::move(body),
                   RequestLane::Tools);
        return;
    }
    // The page's list follows the import from here, so the new cards come
    // with the answer rather than after the page has read it and asked.
    send_route(backend, replies::FileImport{{}, then->generation}, RouteId::ImportFilePaths, {}, {},
               std::move(body), RequestLane::Tools,
               [backend, then = std::move(*then)](const RouterReply& reply) {
                   // Lists are asked for only after a successful reply with at least one imported
                   // file. If all the files were duplicates, nothing in the list has changed and
                   // the callback stops here.
                   const auto* import = std::get_if<replies::FileImport>(&reply.record);
                   if (!reply.success() || !import ||
                       std::none_of(import->results.begin(), import->results.end(),
                                    [](const auto& r) { return r.status == core::ImportOutcome::Imported; }))
                       return;
                   // Uses the generation that also went into the FileImport record, so the
                   // import's reply and this list can be matched.
                   list_sounds(backend, then.generation, then.query);
                   list_categories(backend);
               });
}

void import_links(const BackendHandle& backend, const std::vector<std::string>& links,
                  const std::string& browser) {
    Json urls = Json::array();
    // JSON strings have to be valid UTF-8, and a pasted link may not be.
    for (const auto& l : links) urls.push_back(core::valid_utf8(l));
    send_route(backend, replies::LinkImport{}, RouteId::StartImportJobs, {}, {},
               Json{{"urls", std::move(urls)}, {"browser", browser}});
}

void import_status(const BackendHandle& backend, const std::string& job_id) {
    // The job id is used twice: in the path to ask, and in the record so that the reply says which
    // job it is about.
    send_route(backend, replies::ImportStatus{job_id}, RouteId::ImportJobStatus, {job_id});
}

std::optional<std::string> job_sound_name(const ImportJob& job) {
    // The type is tested before each access, because looking up a key or reading a string on
    // another JSON type would not work. A missing sound, a non-object, a missing name and a name
    // that isn't a string all give none.
    if (!job.sound || !job.sound->is_object()) return std::nullopt;
    auto name = job.sound->find("name");
    if (name == job.sound->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

void check_archive(const BackendHandle& backend, const std::string& path, const std::string& mode) {
    // Opening the file may be slow, so it happens on a worker and not on the window's thread. No
    // route is involved; the reply is built by hand and answered by apply_archive_checked.
    request_pool().post(RequestLane::Any, [backend, path, mode] {
        // The path is set in the record, so it is there on failure too. The mode travels in the
        // success body and is left empty here.
        const replies::ArchiveChecked kind{path, {}};
        const auto unreadable = archive_read_error(path);
        deliver_reply(backend, unreadable ? failure_reply(kind, *unreadable)
                                          : success_reply(kind, Json{{"mode", mode}}));
    });
}

// Calls the core directly on a worker and turns each way it can end, a value, an error or an
// exception, into one reply. The reply matters because apply_archive_import is where the page's
// busy flag is cleared; without one the page would stay busy.
void import_archive(const BackendHandle& backend, const std::string& path, const std::string& mode) {
    request_pool().post(RequestLane::Tools, [backend, path, mode] {
        const replies::ArchiveImport kind;
        RouterReply reply;
        try {
            auto result = core::import_archive_file(backend.core, path, mode);
            reply =
                result ? success_reply(kind, std::move(result.value())) : failure_reply(kind, result.error());
        } catch (const std::exception& e) {
            reply = failure_reply(kind, core::valid_utf8(e.what()));
        } catch (...) {
            // Catches what doesn't derive from std::exception and so has no text to show.
            reply = failure_reply(kind, "Import failed");
        }
        deliver_reply(backend, std::move(reply));
    });
}

// ---------------------------------------------------------------- start-up and folders

void finish_interrupted_sound_edits(const BackendHandle& backend) {
    request_pool().post(RequestLane::Any, [backend] {
        const replies::InterruptedEditsFinished kind;
        // Tested before the core is dereferenced below; without a core the caller still gets a
        // reply.
        if (!backend.core) return deliver_reply(backend, failure_reply(kind, "no library"));
        auto finished = core::finish_interrupted_sound_edits(*backend.core);
        deliver_reply(backend, finished.ok() ? success_reply(kind, Json{{"finished", finished.value()}})
                                             : failure_reply(kind, finished.error()));
    });
}

void make_downloads_folder(const BackendHandle& backend) {
    // Read here, before the task is posted. Without a core the path is empty, no folder is made,
    // and the reply is a success that carries the empty path.
    const std::string folder = backend.core ? backend.core->paths.downloads_dir : std::string();
    request_pool().post(RequestLane::Any, [backend, folder] {
        const replies::DownloadsFolderReady kind{folder};
        std::error_code ec;
        // The overload with an error code reports a failure there instead of throwing, and a
        // folder that already exists is no error.
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        deliver_reply(
            backend, ec ? failure_reply(kind, core::valid_utf8(ec.message())) : success_reply(kind, nullptr));
    });
}

// ---------------------------------------------------------------- library tools

void normalize_library(const BackendHandle& backend) {
    // The reply ends up in apply_normalize, which clears the busy flag and closes the dialog.
    send_route(backend, replies::NormalizeLibrary{}, RouteId::NormalizeSounds, {}, {}, Json::object(),
               RequestLane::Tools);
}

void scan_duplicates(const BackendHandle& backend) {
    send_route(backend, replies::DuplicateScan{}, RouteId::FindDuplicates, {}, {}, nullptr,
               RequestLane::Tools);
}

void export_library(const BackendHandle& backend) {
    send_route(backend, replies::LibraryExport{}, RouteId::ExportLibrary, {}, {}, nullptr,
               RequestLane::Tools);
}

// ---------------------------------------------------------------- the converter

void convert_links(const BackendHandle& backend, const LinkConversion& request) {
    Json body = Json::object();
    body["urls"] = request.links;
    body["format"] = request.format;
    body["bitrate"] = request.bitrate;
    body["videoQuality"] = request.video_quality;
    body["browser"] = request.browser;
    // Shares its record type with convert_files, so both ways of starting a conversion are
    // answered by the same handler.
    send_route(backend, replies::ConvertStart{}, RouteId::StartConvertJobs, {}, {}, std::move(body));
}

void convert_files(const BackendHandle& backend, const std::vector<std::string>& paths,
                   const std::string& format, const std::string& bitrate) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    Json body = Json::object();
    body["paths"] = std::move(list);
    body["format"] = format;
    body["bitrate"] = bitrate;
    send_route(backend, replies::ConvertStart{}, RouteId::StartFileConvertJobs, {}, {}, std::move(body));
}

void convert_status(const BackendHandle& backend, const std::string& job_id) {
    send_route(backend, replies::ConvertStatus{job_id}, RouteId::ConvertJobStatus, {job_id});
}

void list_downloads(const BackendHandle& backend) {
    send_route(backend, replies::DownloadList{}, RouteId::ListDownloads, {});
}

void delete_downloads(const BackendHandle& backend, const std::vector<std::string>& names) {
    Json list = Json::array();
    // Names go over as bytes, so that one which isn't UTF-8 can still match its file on disk.
    for (const auto& n : names) list.push_back(file_bytes_json(n));
    Json body = Json::object();
    body["names"] = std::move(list);
    send_route(backend, replies::DownloadDelete{}, RouteId::DeleteDownloads, {}, {}, std::move(body));
}

void import_download(const BackendHandle& backend, const std::string& path, const std::string& name,
                     const std::string& announce) {
    Json body = Json::object();
    body["filePath"] = file_bytes_json(path);
    body["fileName"] = name;
    // The announce text stays in the record and is not part of the request; it comes back to the
    // window with the reply.
    send_route(backend, replies::DownloadImport{announce}, RouteId::ImportDownload, {}, {}, std::move(body),
               RequestLane::Tools);
}

void add_to_resolve(const BackendHandle& backend, const ResolvePlacement& placement, const std::string& tag) {
    Json body = Json::object();
    body["path"] = file_bytes_json(placement.path);
    body["track"] = placement.track;
    body["align"] = placement.align;
    body["muteA1"] = placement.mute_a1;
    // The tag is not sent to the route either. It returns in the record, so the caller can tell
    // which placement was answered.
    send_route(backend, replies::ResolveAdd{tag}, RouteId::AddToResolve, {}, {}, std::move(body),
               RequestLane::Tools);
}

// ---------------------------------------------------------------- shared rules

std::vector<std::string> split_links(std::string_view text) {
    std::vector<std::string> links;
    size_t start = 0;
    // The bound includes text.size(), where a last empty line is read and dropped; substr allows
    // that position. "a\r\n\r\n b " gives "a", an empty line that is dropped, then "b". After the
    // last line start becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string link = core::js_trim(text.substr(start, end - start));
        if (!link.empty()) links.push_back(std::move(link));
        // CRLF is one line end, not two.
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return links;
}

}  // namespace hm::app::api
