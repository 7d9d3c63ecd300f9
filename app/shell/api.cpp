// The window's typed client of the core: each route's request and the
// reading of its reply, side by side.
#include "app/shell/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/archive/library_archive.h"
#include "core/base/js.h"
#include "core/edit/audio_edit.h"

namespace hm::app::api {

using core::Json;

namespace {

std::string sound_path(int64_t id) {
    return "/api/sounds/" + std::to_string(id);
}

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

RouterReply failure_reply(ReplyRecord kind, const std::string& text) {
    RouterReply reply;
    reply.record = std::move(kind);
    auto error = core::error_response_owned(500, text);
    reply.status = error.status;
    reply.body = std::move(error.body);
    return reply;
}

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
    if (fd < 0) return core::valid_utf8(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0)
        error = core::valid_utf8(std::strerror(errno));
    else if (S_ISDIR(st.st_mode))
        error = core::valid_utf8(std::strerror(EISDIR));
    else if (!S_ISREG(st.st_mode))
        error = std::string("not a file");
    ::close(fd);
    return error;
}

}  // namespace

// ---------------------------------------------------------------- library data

void load_settings(const BackendHandle& backend) {
    send_request(backend, replies::SettingsLoad{}, "GET", "/api/settings", {}, nullptr,
                 RequestLane::Settings);
}

void save_settings(const BackendHandle& backend, const AppSettings& settings) {
    send_request(backend, replies::SettingsSave{}, "PATCH", "/api/settings", {}, serialize_settings(settings),
                 RequestLane::Settings);
}

std::future<void> save_settings_at_exit(const BackendHandle& backend, const AppSettings& settings,
                                        bool loaded) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    request_pool().post(RequestLane::Settings, [core = backend.core, settings, loaded, finished] {
        AppSettings record = settings;
        if (!loaded) {
            RouterReply stored =
                route_request(core, replies::SettingsLoad{}, "GET", "/api/settings", {}, nullptr);
            decode_reply(stored);
            AppSettings from_file = std::move(stored.as<replies::SettingsLoad>().settings);
            copy_setting_keys(settings, from_file, changed_setting_keys(default_settings(), settings));
            record = from_file;
        }
        route_request(core, replies::SettingsSave{}, "PATCH", "/api/settings", {},
                      serialize_settings(record));
        finished->set_value();
    });
    return done;
}

QueryPairs sound_filter_query(const SoundFilter& filter) {
    QueryPairs q;
    if (!filter.search.empty()) q.emplace_back("search", filter.search);
    if (!filter.category.empty()) q.emplace_back("category", filter.category);
    q.emplace_back("sort", filter.sort);
    if (filter.duration != "all") q.emplace_back("duration", filter.duration);
    if (filter.favorites) q.emplace_back("favorites", "true");
    if (filter.recent) q.emplace_back("recent", "true");
    if (filter.collection) q.emplace_back("collection", std::to_string(*filter.collection));
    q.emplace_back("limit", std::to_string(filter.limit));
    return q;
}

void list_sounds(const BackendHandle& backend, uint64_t generation, const SoundFilter& filter) {
    // The worker reads the rows straight into records (sound_list_reply).
    send_request(backend, replies::SoundList{generation}, "GET", "/api/sounds", sound_filter_query(filter),
                 nullptr, RequestLane::SoundList);
}

void list_categories(const BackendHandle& backend) {
    send_request(backend, replies::CategoryList{}, "GET", "/api/categories");
}

void list_collections(const BackendHandle& backend) {
    send_request(backend, replies::CollectionList{}, "GET", "/api/collections");
}

// ---------------------------------------------------------------- single sounds

void set_favorite(const BackendHandle& backend, int64_t sound_id, bool favorite) {
    Json body = Json::object();
    body["is_favorite"] = favorite;
    send_request(backend, replies::FavoriteToggle{sound_id}, "PATCH", sound_path(sound_id), {},
                 std::move(body));
}

void save_sound_details(const BackendHandle& backend, int64_t sound_id, const SoundDetails& details) {
    Json tags = Json::array();
    for (const auto& t : details.tags) tags.push_back(t);
    Json body = Json::object();
    body["name"] = details.name;
    body["category"] = details.category;
    body["description"] = details.description;
    body["tags"] = std::move(tags);
    send_request(backend, replies::SoundSave{sound_id}, "PATCH", sound_path(sound_id), {}, std::move(body));
}

void delete_sound(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, replies::SoundDelete{sound_id}, "DELETE", sound_path(sound_id));
}

void recategorize_sound(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, replies::SoundRecategorize{sound_id}, "POST",
                 sound_path(sound_id) + "/recategorize");
}

void trim_sound(const BackendHandle& backend, int64_t sound_id, double start, double end) {
    Json body = Json::object();
    body["id"] = sound_id;
    body["startTime"] = finite_or_null(start);
    body["endTime"] = finite_or_null(end);
    send_request(backend, replies::SoundTrim{sound_id}, "POST", "/api/sounds/trim", {}, std::move(body),
                 RequestLane::Tools);
}

void sound_played(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, replies::SoundPlayed{}, "POST", sound_path(sound_id) + "/play", {}, nullptr);
}

// ---------------------------------------------------------------- collections

void create_collection(const BackendHandle& backend, const std::string& name) {
    Json body = Json::object();
    body["name"] = name;
    send_request(backend, replies::CollectionCreate{}, "POST", "/api/collections", {}, std::move(body));
}

void add_to_collection(const BackendHandle& backend, int64_t collection_id, int64_t sound_id) {
    send_request(backend, replies::CollectionAddSound{}, "POST",
                 "/api/collections/" + std::to_string(collection_id) + "/sounds", {},
                 Json{{"soundId", sound_id}});
}

// ---------------------------------------------------------------- imports

void import_files(const BackendHandle& backend, const std::vector<std::string>& paths, ImportedFrom from) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    ReplyRecord kind = replies::FileImport{};
    if (from == ImportedFrom::SettingsPage) kind = replies::BackupFileImport{};
    send_request(backend, std::move(kind), "POST", "/api/import/paths", {}, Json{{"paths", std::move(list)}},
                 RequestLane::Tools);
}

void import_links(const BackendHandle& backend, const std::vector<std::string>& links,
                  const std::string& browser) {
    Json urls = Json::array();
    for (const auto& l : links) urls.push_back(core::valid_utf8(l));
    send_request(backend, replies::LinkImport{}, "POST", "/api/import", {},
                 Json{{"urls", std::move(urls)}, {"browser", browser}});
}

void import_status(const BackendHandle& backend, const std::string& job_id) {
    send_request(backend, replies::ImportStatus{job_id}, "GET", "/api/import/status/" + job_id);
}

std::optional<std::string> job_sound_name(const ImportJob& job) {
    if (!job.sound || !job.sound->is_object()) return std::nullopt;
    auto name = job.sound->find("name");
    if (name == job.sound->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

void check_archive(const BackendHandle& backend, const std::string& path, const std::string& mode) {
    request_pool().post(RequestLane::Any, [backend, path, mode] {
        const replies::ArchiveChecked kind{path, {}};
        const auto unreadable = archive_read_error(path);
        deliver_reply(backend, unreadable ? failure_reply(kind, *unreadable)
                                          : success_reply(kind, Json{{"mode", mode}}));
    });
}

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
            reply = failure_reply(kind, "Import failed");
        }
        deliver_reply(backend, std::move(reply));
    });
}

// ---------------------------------------------------------------- start-up and folders

void finish_interrupted_sound_edits(const BackendHandle& backend) {
    request_pool().post(RequestLane::Any, [backend] {
        const replies::InterruptedEditsFinished kind;
        if (!backend.core) return deliver_reply(backend, failure_reply(kind, "no library"));
        auto finished = core::finish_interrupted_sound_edits(*backend.core);
        deliver_reply(backend, finished.ok() ? success_reply(kind, Json{{"finished", finished.value()}})
                                             : failure_reply(kind, finished.error()));
    });
}

void make_downloads_folder(const BackendHandle& backend) {
    const std::string folder = backend.core ? backend.core->paths.downloads_dir : std::string();
    request_pool().post(RequestLane::Any, [backend, folder] {
        const replies::DownloadsFolderReady kind{folder};
        std::error_code ec;
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        deliver_reply(
            backend, ec ? failure_reply(kind, core::valid_utf8(ec.message())) : success_reply(kind, nullptr));
    });
}

// ---------------------------------------------------------------- library tools

void normalize_library(const BackendHandle& backend) {
    send_request(backend, replies::NormalizeLibrary{}, "POST", "/api/sounds/normalize", {}, Json::object(),
                 RequestLane::Tools);
}

void scan_duplicates(const BackendHandle& backend) {
    send_request(backend, replies::DuplicateScan{}, "GET", "/api/sounds/duplicates", {}, nullptr,
                 RequestLane::Tools);
}

void export_library(const BackendHandle& backend) {
    send_request(backend, replies::LibraryExport{}, "POST", "/api/library/export", {}, nullptr,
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
    send_request(backend, replies::ConvertStart{}, "POST", "/api/convert", {}, std::move(body));
}

void convert_files(const BackendHandle& backend, const std::vector<std::string>& paths,
                   const std::string& format, const std::string& bitrate) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    Json body = Json::object();
    body["paths"] = std::move(list);
    body["format"] = format;
    body["bitrate"] = bitrate;
    send_request(backend, replies::ConvertStart{}, "POST", "/api/convert/files", {}, std::move(body));
}

void convert_status(const BackendHandle& backend, const std::string& job_id) {
    send_request(backend, replies::ConvertStatus{job_id}, "GET", "/api/convert/status/" + job_id);
}

void list_downloads(const BackendHandle& backend) {
    send_request(backend, replies::DownloadList{}, "GET", "/api/downloads");
}

void delete_downloads(const BackendHandle& backend, const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const auto& n : names) list.push_back(file_bytes_json(n));
    Json body = Json::object();
    body["names"] = std::move(list);
    send_request(backend, replies::DownloadDelete{}, "DELETE", "/api/downloads", {}, std::move(body));
}

void import_download(const BackendHandle& backend, const std::string& path, const std::string& name,
                     const std::string& announce) {
    Json body = Json::object();
    body["filePath"] = file_bytes_json(path);
    body["fileName"] = name;
    send_request(backend, replies::DownloadImport{announce}, "POST", "/api/sounds/import-local", {},
                 std::move(body), RequestLane::Tools);
}

void add_to_resolve(const BackendHandle& backend, const ResolvePlacement& placement, const std::string& tag) {
    Json body = Json::object();
    body["path"] = file_bytes_json(placement.path);
    body["track"] = placement.track;
    body["align"] = placement.align;
    body["muteA1"] = placement.mute_a1;
    send_request(backend, replies::ResolveAdd{tag}, "POST", "/api/resolve/add", {}, std::move(body),
                 RequestLane::Tools);
}

// ---------------------------------------------------------------- shared rules

std::vector<std::string> split_links(std::string_view text) {
    std::vector<std::string> links;
    size_t start = 0;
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
