// The route table: each route of the list (routes.h) with its handler.
//
// Adding a route: give it an id and its method and path in the list, and
// its handler (a function or a capture-less lambda taking a RouteRequest)
// here. A route without a handler answers as an unknown route, 404
// {"error": "Not found"}.
#include "core/api/router.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

#include "core/api/routes.h"
#include "core/base/file_read.h"
#include "core/base/text_rules.h"
#include "core/db/library.h"
// Handler headers of the import and edit routes:
#include "core/edit/sound_edits.h"
#include "core/import/file_import.h"
#include "core/import/importer.h"

// Handler headers of the converter, downloads and editor-bridge routes:
#include "core/convert/converter.h"
#include "core/convert/downloads.h"
#include "core/convert/resolve.h"

// Handler headers of the library maintenance routes:
#include "core/archive/library_archive.h"
#include "core/edit/audio_edit.h"

namespace hm::core {

// ---- request readers ----

int64_t RouteRequest::id(size_t index) const {
    // Segments count from 0, so in sounds/12 the id is at index 1. A missing segment and one that
    // is no number both give -1, which leaves the answer to a bad id to the handler's lookup.
    if (index >= segments.size()) return -1;
    return parse_js_int(segments[index]).value_or(-1);
}

// ---- the route table ----

namespace {

using RouteHandler = Result<ApiResponse> (*)(const RouteRequest&);

// Holds the database lock from the lookup until the answer is built. The result has two layers: a
// failed one is a database error and is passed on as an error, while a good one with nothing
// inside means no such sound and becomes a 404.
Result<ApiResponse> get_sound_route(const RouteRequest& r) {
    std::lock_guard lock(r.state->db_mutex);
    auto sound = get_sound(r.state->db, r.id(1));
    if (!sound.ok()) return make_error(sound.error());
    if (!sound.value()) return error_response(404, "Sound not found");
    return ApiResponse{std::move(*sound.value()), 200};
}

// The answer carries the record that save_settings hands back, not the body that was sent.
Result<ApiResponse> save_settings_route(const RouteRequest& r) {
    auto merged = save_settings(r.state->paths, r.body);
    if (!merged.ok()) return make_error(merged.error());
    return ApiResponse{std::move(merged.value()), 200};
}

// Each route's handler; the list of routes (routes.h) gives their methods,
// paths and the order they are matched in.
const std::vector<RouteHandler>& route_handlers() {
    // Built on the first call by a lambda that is run at once. C++ lets only one thread initialize
    // a function-local static, and the vector is not changed afterwards, so requests on several
    // threads can read it without a lock.
    static const std::vector<RouteHandler> handlers = [] {
        // Each lambda captures nothing and so converts to a plain function pointer. That
        // conversion needs the exact return type, so lambdas returning another type spell it out.
        // The order of the rows does not affect matching; if an id stood here twice, the later row
        // would win.
        const std::pair<RouteId, RouteHandler> rows[] = {
            // ---- the sound list, categories, collections, settings ----
            {RouteId::ListSounds,
             [](const RouteRequest& r) -> Result<ApiResponse> { return list_sounds(*r.state, r.query); }},
            {RouteId::FindDuplicates, [](const RouteRequest& r) { return find_duplicates(*r.state); }},
            {RouteId::GetSound, get_sound_route},
            {RouteId::ListCategories, [](const RouteRequest& r) { return list_categories(*r.state); }},
            {RouteId::ListCollections, [](const RouteRequest& r) { return list_collections(*r.state); }},
            {RouteId::CreateCollection,
             [](const RouteRequest& r) { return create_collection(*r.state, r.body); }},
            {RouteId::AddCollectionSound,
             [](const RouteRequest& r) { return add_collection_sound(*r.state, r.id(1), r.body); }},
            {RouteId::RemoveCollectionSound,
             [](const RouteRequest& r) { return remove_collection_sound(*r.state, r.id(1), r.id(3)); }},
            {RouteId::ListSmartCollections,
             [](const RouteRequest& r) { return list_smart_collections(*r.state, r.query); }},
            {RouteId::LoadSettings,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // The file is read again for each request, and whatever the read gives back goes
                 // out with status 200.
                 return ApiResponse{read_settings_file(r.state->paths.settings_path), 200};
             }},
            {RouteId::SaveSettings, save_settings_route},

            // ---- link import jobs ----
            {RouteId::ListImportJobs,
             [](const RouteRequest& r) -> Result<ApiResponse> { return collect_import_jobs(*r.state); }},
            {RouteId::ImportJobStatus,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // Job ids are passed on as text, so this takes the segment as it stands and not
                 // through id().
                 return import_job_status(*r.state, r.segment(2));
             }},
            {RouteId::StartImportJobs,
             [](const RouteRequest& r) { return start_import_jobs(r.state, r.body); }},

            // ---- file import ----
            {RouteId::ImportFilePaths,
             [](const RouteRequest& r) { return import_file_paths(*r.state, r.body); }},
            {RouteId::ImportDownload,
             [](const RouteRequest& r) { return import_download_to_library(*r.state, r.body); }},

            // ---- sound edits, plays and duplicates ----
            {RouteId::UpdateSound,
             [](const RouteRequest& r) { return update_sound(*r.state, r.id(1), r.body); }},
            {RouteId::DeleteSound, [](const RouteRequest& r) { return delete_sound(*r.state, r.id(1)); }},
            {RouteId::RecordPlay, [](const RouteRequest& r) { return record_play(*r.state, r.id(1)); }},
            {RouteId::RecategorizeSound,
             [](const RouteRequest& r) { return recategorize_sound(*r.state, r.id(1)); }},

            // ---- trim, loudness normalisation, library export ----
            {RouteId::TrimSound, [](const RouteRequest& r) { return trim_sound(r.state, r.body); }},
            {RouteId::NormalizeSounds,
             [](const RouteRequest& r) { return normalize_sounds(r.state, r.body); }},
            {RouteId::ExportLibrary,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // A failed export is turned into a 500 answer with its message here, whereas the
                 // sound and settings handlers return such a failure as an error.
                 auto answer = export_library(*r.state);
                 if (!answer) return error_response_owned(500, answer.error());
                 return ApiResponse{answer.value(), 200};
             }},

            // ---- the link converter and the downloads folder ----
            {RouteId::ListConvertJobs,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // Held until the whole job list has been turned into JSON, so the answer shows
                 // the jobs at one moment.
                 std::lock_guard<std::mutex> lock(r.state->converter_mutex);
                 return ApiResponse{Json{{"jobs", collect_convert_jobs(r.state->converter.jobs)}}, 200};
             }},
            {RouteId::ConvertJobStatus,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // find returns a pointer into the shared job list, so the lock must last until
                 // the job has been converted. It is released when the lambda returns.
                 std::lock_guard<std::mutex> lock(r.state->converter_mutex);
                 if (const ConvertJob* job = r.state->converter.jobs.find(r.segment(2)))
                     return ApiResponse{convert_job_to_json(*job), 200};
                 return error_response(404, "Job not found");
             }},
            {RouteId::StartConvertJobs,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 // Takes the shared pointer and not a plain reference, so work that goes on after
                 // this request can keep the state alive.
                 return start_convert_jobs(r.state, r.body);
             }},
            {RouteId::StartFileConvertJobs,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 return start_file_convert_jobs(r.state, r.body);
             }},
            {RouteId::ListDownloads,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 return ApiResponse{list_downloads(r.state->paths), 200};
             }},
            {RouteId::DownloadsFolder,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 return ApiResponse{get_downloads_folder(r.state->paths), 200};
             }},
            {RouteId::DeleteDownloads,
             [](const RouteRequest& r) -> Result<ApiResponse> {
                 auto deleted = delete_downloads(r.state->paths, r.body);
                 if (!deleted.ok()) return make_error(deleted.error());
                 return ApiResponse{std::move(deleted.value()), 200};
             }},

            // ---- the video editor bridge ----
            {RouteId::AddToResolve,
             [](const RouteRequest& r) -> Result<ApiResponse> { return handle_resolve_add(r.body); }},
        };
        // One place for each route id. A route without a row keeps its null, which dispatch_api
        // checks before calling. Every id used in the rows must be below kRouteCount, or the write
        // would fall outside the vector.
        std::vector<RouteHandler> by_id(kRouteCount, nullptr);
        for (const auto& [id, handler] : rows) by_id[size_t(id)] = handler;
        return by_id;
    }();
    return handlers;
}

// Walks the pattern and the path side by side. A part in braces accepts any one segment, and any
// other part must be equal to its segment. The pattern sounds/{id} matches sounds/12, but neither
// sounds alone nor sounds/12/play.
bool pattern_matches(std::string_view pattern, const std::vector<std::string>& segments) {
    size_t index = 0;
    size_t pos = 0;
    while (true) {
        // No further slash means that this is the last part, which then runs to the end of the
        // pattern.
        size_t slash = pattern.find('/', pos);
        std::string_view part =
            pattern.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // The pattern has more parts than the path. This must come before the comparison, which
        // reads the segment at this index.
        if (index >= segments.size()) return false;
        // The length check comes first because front and back are undefined on an empty part, and
        // it keeps a lone brace from counting as a placeholder.
        bool placeholder = part.size() >= 2 && part.front() == '{' && part.back() == '}';
        if (!placeholder && part != segments[index]) return false;
        ++index;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    // Segments left over mean that the path is longer than the pattern.
    return index == segments.size();
}

}  // namespace

// Turns anything a handler throws into a 500 answer, so that the exception does not reach the
// caller. An error the handler returns as a result passes through unchanged.
Result<ApiResponse> answer_guarded(const std::function<Result<ApiResponse>()>& handler) {
    try {
        return handler();
    } catch (const std::exception& e) {
        // An exception's text may hold any bytes, while JSON text has to be UTF-8.
        return error_response_owned(500, valid_utf8(e.what()));
    } catch (...) {
        // A thrown value that is not a std::exception offers no message to read.
        return error_response(500, "Unknown error");
    }
}

// Checks the body's depth, then takes the first route in list order whose method and pattern both
// fit. A route with a fixed part must therefore stand before one whose placeholder would accept
// the same segment. A known path with another method falls through to 404 like an unknown one.
Result<ApiResponse> dispatch_api(const std::shared_ptr<CoreState>& state, const std::string& method,
                                 const std::vector<std::string>& segments, const QueryMap& query,
                                 const Json& body) {
    return answer_guarded([&]() -> Result<ApiResponse> {
        // Handlers copy and store bodies; a body nested without bound would
        // take the thread's stack with it.
        if (json_value_too_deep(body)) return error_response(400, "Request body is nested too deeply");
        for (const Route& route : kRoutes) {
            if (method != route.method || !pattern_matches(route.pattern, segments)) continue;
            // The id picks the handler, so the list of routes can be reordered without touching
            // the table.
            const RouteHandler handler = route_handlers()[size_t(route.id)];
            // Leaves the loop for the 404 below; later routes are not tried, even if their pattern
            // would fit as well.
            if (!handler) break;
            RouteRequest request{state, segments, query, body};
            return handler(request);
        }
        return error_response(404, "Not found");
    });
}

}  // namespace hm::core
