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

#include "app/toolkit/context.h"
#include "core/archive/library_archive.h"
#include "core/base/js.h"
#include "core/edit/audio_edit.h"

namespace hm::app::api {

using core::Json;

namespace {

// A member read as a signed 64-bit integer; none for fractions, numbers out
// of range, other kinds or a missing member.
std::optional<int64_t> int_member(const Json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        if (u <= uint64_t(INT64_MAX)) return int64_t(u);
    }
    return std::nullopt;
}

const Json* member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& body, const char* key) {
    const Json* m = member(body, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string sound_path(int64_t id) {
    return "/api/sounds/" + std::to_string(id);
}

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

RouterReply failure_reply(const ResponseKind& kind, const std::string& text) {
    RouterReply reply;
    reply.kind = kind;
    auto error = core::error_response_owned(500, text);
    reply.status = error.status;
    reply.body = std::move(error.body);
    return reply;
}

RouterReply success_reply(const ResponseKind& kind, Json body) {
    RouterReply reply;
    reply.kind = kind;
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

// The reply of work done on the request pool outside the router, sent like
// a route's and the loop woken for it.
void deliver(const BackendHandle& backend, RouterReply reply) {
    if (backend.reply_tx) backend.reply_tx->send(std::move(reply));
    if (backend.ui_context) backend.ui_context->request_repaint();
}

}  // namespace

// ---------------------------------------------------------------- library data

void load_settings(const BackendHandle& backend) {
    send_request(backend, ResponseTag::SettingsLoad, "GET", "/api/settings", {}, nullptr,
                 RequestLane::Settings);
}

AppSettings stored_settings(const RouterReply& reply) {
    return load_settings_reply(reply.body);
}

void save_settings(const BackendHandle& backend, const AppSettings& settings) {
    send_request(backend, ResponseTag::SettingsSave, "PATCH", "/api/settings", {},
                 serialize_settings(settings), RequestLane::Settings);
}

std::future<void> save_settings_at_exit(const BackendHandle& backend, const AppSettings& settings,
                                        bool loaded) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    request_pool().post(RequestLane::Settings, [core = backend.core, settings, loaded, finished] {
        AppSettings record = settings;
        if (!loaded) {
            RouterReply stored =
                route_request(core, ResponseTag::SettingsLoad, "GET", "/api/settings", {}, nullptr);
            AppSettings from_file = stored_settings(stored);
            copy_setting_keys(settings, from_file, changed_setting_keys(default_settings(), settings));
            record = from_file;
        }
        route_request(core, ResponseTag::SettingsSave, "PATCH", "/api/settings", {},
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
    send_request(backend, ResponseKind(ResponseTag::SoundList, int64_t(generation)), "GET", "/api/sounds",
                 sound_filter_query(filter), nullptr, RequestLane::SoundList);
}

SoundPage sound_page(RouterReply& reply) {
    SoundPage page;
    if (reply.decoded_sounds)
        page.sounds = std::move(*reply.decoded_sounds);
    else if (auto read = read_sound_list(reply.body))
        page.sounds = std::move(*read);
    page.total = int_member(reply.body, "total").value_or(int64_t(page.sounds.size()));
    return page;
}

void list_categories(const BackendHandle& backend) {
    send_request(backend, ResponseTag::CategoryList, "GET", "/api/categories");
}

CategoryPage category_page(const RouterReply& reply) {
    CategoryPage page;
    if (const Json* list = member(reply.body, "categories")) {
        auto read = read_categories(*list);
        if (read.ok()) page.categories = std::move(read).value();
    }
    page.total_count = int_member(reply.body, "totalCount").value_or(0);
    return page;
}

void list_collections(const BackendHandle& backend) {
    send_request(backend, ResponseTag::CollectionList, "GET", "/api/collections");
}

std::vector<Collection> collection_list(const RouterReply& reply) {
    const Json* list = member(reply.body, "collections");
    if (!list) return {};
    auto read = read_collections(*list);
    return read.ok() ? std::move(read).value() : std::vector<Collection>{};
}

// ---------------------------------------------------------------- single sounds

void set_favorite(const BackendHandle& backend, int64_t sound_id, bool favorite) {
    Json body = Json::object();
    body["is_favorite"] = favorite;
    send_request(backend, ResponseKind(ResponseTag::FavoriteToggle, sound_id), "PATCH", sound_path(sound_id),
                 {}, std::move(body));
}

void save_sound_details(const BackendHandle& backend, int64_t sound_id, const SoundDetails& details) {
    Json tags = Json::array();
    for (const auto& t : details.tags) tags.push_back(t);
    Json body = Json::object();
    body["name"] = details.name;
    body["category"] = details.category;
    body["description"] = details.description;
    body["tags"] = std::move(tags);
    send_request(backend, ResponseKind(ResponseTag::SoundSave, sound_id), "PATCH", sound_path(sound_id), {},
                 std::move(body));
}

void delete_sound(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, ResponseKind(ResponseTag::SoundDelete, sound_id), "DELETE", sound_path(sound_id));
}

void recategorize_sound(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, ResponseKind(ResponseTag::SoundRecategorize, sound_id), "POST",
                 sound_path(sound_id) + "/recategorize");
}

void trim_sound(const BackendHandle& backend, int64_t sound_id, double start, double end) {
    Json body = Json::object();
    body["id"] = sound_id;
    body["startTime"] = finite_or_null(start);
    body["endTime"] = finite_or_null(end);
    send_request(backend, ResponseKind(ResponseTag::SoundTrim, sound_id), "POST", "/api/sounds/trim", {},
                 std::move(body), RequestLane::Tools);
}

void sound_played(const BackendHandle& backend, int64_t sound_id) {
    send_request(backend, ResponseTag::SoundPlayed, "POST", sound_path(sound_id) + "/play", {}, nullptr);
}

// ---------------------------------------------------------------- collections

void create_collection(const BackendHandle& backend, const std::string& name) {
    Json body = Json::object();
    body["name"] = name;
    send_request(backend, ResponseTag::CollectionCreate, "POST", "/api/collections", {}, std::move(body));
}

void add_to_collection(const BackendHandle& backend, int64_t collection_id, int64_t sound_id) {
    send_request(backend, ResponseTag::CollectionAddSound, "POST",
                 "/api/collections/" + std::to_string(collection_id) + "/sounds", {},
                 Json{{"soundId", sound_id}});
}

// ---------------------------------------------------------------- imports

void import_files(const BackendHandle& backend, const std::vector<std::string>& paths, ImportedFrom from) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    const ResponseTag kind =
        from == ImportedFrom::LibraryPage ? ResponseTag::FileImport : ResponseTag::SettingsFileImport;
    send_request(backend, kind, "POST", "/api/import/paths", {}, Json{{"paths", std::move(list)}},
                 RequestLane::Tools);
}

std::vector<FileImportResult> import_results(const RouterReply& reply) {
    auto read = read_import_results(reply.body);
    return read.ok() ? std::move(read).value() : std::vector<FileImportResult>{};
}

void import_links(const BackendHandle& backend, const std::vector<std::string>& links,
                  const std::string& browser) {
    Json urls = Json::array();
    for (const auto& l : links) urls.push_back(core::valid_utf8(l));
    send_request(backend, ResponseTag::LinkImport, "POST", "/api/import", {},
                 Json{{"urls", std::move(urls)}, {"browser", browser}});
}

void import_status(const BackendHandle& backend, const std::string& job_id) {
    send_request(backend, ResponseKind(ResponseTag::ImportStatus, job_id), "GET",
                 "/api/import/status/" + job_id);
}

std::optional<ImportJob> import_job(const RouterReply& reply) {
    auto read = read_import_job(reply.body);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

std::optional<std::string> job_sound_name(const ImportJob& job) {
    if (!job.sound) return std::nullopt;
    return text_member(*job.sound, "name");
}

void check_archive(const BackendHandle& backend, const std::string& path, const std::string& mode) {
    request_pool().post(RequestLane::Any, [backend, path, mode] {
        const ResponseKind kind(ResponseTag::ArchiveChecked, path);
        const auto unreadable = archive_read_error(path);
        deliver(backend,
                unreadable ? failure_reply(kind, *unreadable) : success_reply(kind, Json{{"mode", mode}}));
    });
}

std::string checked_archive_mode(const RouterReply& reply) {
    return text_member(reply.body, "mode").value_or("");
}

void import_archive(const BackendHandle& backend, const std::string& path, const std::string& mode) {
    request_pool().post(RequestLane::Tools, [backend, path, mode] {
        const ResponseKind kind = ResponseTag::ArchiveImport;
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
        deliver(backend, std::move(reply));
    });
}

int64_t imported_count(const RouterReply& reply) {
    return int_member(reply.body, "imported").value_or(0);
}

// ---------------------------------------------------------------- start-up and folders

void finish_interrupted_sound_edits(const BackendHandle& backend) {
    request_pool().post(RequestLane::Any, [backend] {
        const ResponseKind kind = ResponseTag::InterruptedEditsFinished;
        if (!backend.core) return deliver(backend, failure_reply(kind, "no library"));
        auto finished = core::finish_interrupted_sound_edits(*backend.core);
        deliver(backend, finished.ok() ? success_reply(kind, Json{{"finished", finished.value()}})
                                       : failure_reply(kind, finished.error()));
    });
}

void make_downloads_folder(const BackendHandle& backend) {
    const std::string folder = backend.core ? backend.core->paths.downloads_dir : std::string();
    request_pool().post(RequestLane::Any, [backend, folder] {
        const ResponseKind kind(ResponseTag::DownloadsFolderReady, folder);
        std::error_code ec;
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        deliver(backend,
                ec ? failure_reply(kind, core::valid_utf8(ec.message())) : success_reply(kind, nullptr));
    });
}

// ---------------------------------------------------------------- library tools

void normalize_library(const BackendHandle& backend) {
    send_request(backend, ResponseTag::NormalizeLibrary, "POST", "/api/sounds/normalize", {}, Json::object(),
                 RequestLane::Tools);
}

NormalizeResult normalize_result(const RouterReply& reply) {
    NormalizeResult r;
    r.normalized = int_member(reply.body, "normalized").value_or(0);
    r.failed = int_member(reply.body, "failed").value_or(0);
    r.error = text_member(reply.body, "error");
    r.skipped = int_member(reply.body, "skipped").value_or(0);
    if (const Json* groups = member(reply.body, "skippedGroups"); groups && groups->is_array()) {
        for (const Json& g : *groups) {
            SkippedGroup group;
            group.reason = text_member(g, "reason").value_or("");
            group.count = int_member(g, "count").value_or(0);
            if (const Json* names = member(g, "names"); names && names->is_array())
                for (const Json& n : *names)
                    if (n.is_string()) group.names.push_back(n.get<std::string>());
            r.skipped_groups.push_back(std::move(group));
        }
    }
    return r;
}

void scan_duplicates(const BackendHandle& backend) {
    send_request(backend, ResponseTag::DuplicateScan, "GET", "/api/sounds/duplicates", {}, nullptr,
                 RequestLane::Tools);
}

DuplicateReport duplicate_report(const RouterReply& reply) {
    DuplicateReport report;
    report.total_groups = int_member(reply.body, "totalGroups").value_or(0);
    const Json* dups = member(reply.body, "duplicates");
    if (!dups || !dups->is_array()) return report;
    for (const Json& g : *dups) {
        DuplicateGroup group;
        group.count = int_member(g, "count").value_or(0);
        if (const Json* sounds = member(g, "sounds"); sounds && sounds->is_array()) {
            for (const Json& s : *sounds)
                if (auto name = text_member(s, "name")) group.names.push_back(std::move(*name));
        }
        report.groups.push_back(std::move(group));
    }
    return report;
}

void export_library(const BackendHandle& backend) {
    send_request(backend, ResponseTag::LibraryExport, "POST", "/api/library/export", {}, nullptr,
                 RequestLane::Tools);
}

std::string export_path(const RouterReply& reply) {
    return text_member(reply.body, "savedTo").value_or("");
}

// ---------------------------------------------------------------- the converter

void convert_links(const BackendHandle& backend, const LinkConversion& request) {
    Json body = Json::object();
    body["urls"] = request.links;
    body["format"] = request.format;
    body["bitrate"] = request.bitrate;
    body["videoQuality"] = request.video_quality;
    body["browser"] = request.browser;
    send_request(backend, ResponseTag::ConvertStart, "POST", "/api/convert", {}, std::move(body));
}

void convert_files(const BackendHandle& backend, const std::vector<std::string>& paths,
                   const std::string& format, const std::string& bitrate) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(file_bytes_json(p));
    Json body = Json::object();
    body["paths"] = std::move(list);
    body["format"] = format;
    body["bitrate"] = bitrate;
    send_request(backend, ResponseTag::ConvertStart, "POST", "/api/convert/files", {}, std::move(body));
}

void convert_status(const BackendHandle& backend, const std::string& job_id) {
    send_request(backend, ResponseKind(ResponseTag::ConvertStatus, job_id), "GET",
                 "/api/convert/status/" + job_id);
}

std::optional<ConvertJob> convert_job(const RouterReply& reply) {
    auto read = read_convert_job(reply.body);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

void list_downloads(const BackendHandle& backend) {
    send_request(backend, ResponseTag::DownloadList, "GET", "/api/downloads");
}

std::vector<DownloadFile> download_list(const RouterReply& reply) {
    return read_download_list(reply.body).value_or(std::vector<DownloadFile>{});
}

void delete_downloads(const BackendHandle& backend, const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const auto& n : names) list.push_back(file_bytes_json(n));
    Json body = Json::object();
    body["names"] = std::move(list);
    send_request(backend, ResponseTag::DownloadDelete, "DELETE", "/api/downloads", {}, std::move(body));
}

void import_download(const BackendHandle& backend, const std::string& path, const std::string& name,
                     const std::string& announce) {
    Json body = Json::object();
    body["filePath"] = file_bytes_json(path);
    body["fileName"] = name;
    send_request(backend, ResponseKind(ResponseTag::DownloadImport, announce), "POST",
                 "/api/sounds/import-local", {}, std::move(body), RequestLane::Tools);
}

void add_to_resolve(const BackendHandle& backend, const ResolvePlacement& placement, const std::string& tag) {
    Json body = Json::object();
    body["path"] = file_bytes_json(placement.path);
    body["track"] = placement.track;
    body["align"] = placement.align;
    body["muteA1"] = placement.mute_a1;
    send_request(backend, ResponseKind(ResponseTag::ResolveAdd, tag), "POST", "/api/resolve/add", {},
                 std::move(body), RequestLane::Tools);
}

std::optional<std::string> resolve_message(const RouterReply& reply) {
    return text_member(reply.body, "message");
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
