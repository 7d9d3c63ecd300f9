// The converter routes: which links are supported, and the two requests
// that queue jobs (links, and files of the user's).
#include <re2/re2.h>

#include <mutex>

#include "core/base/file_read.h"
#include "core/base/file_system.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/convert/converter_shared.h"
#include "core/convert/curl_api.h"
#include "core/media/tools.h"

namespace hm::core {

using namespace converter_parts;

bool is_supported_link(std::string_view text) {
    static const RE2 hosts("(?i)tiktok\\.com|instagram\\.com|youtube\\.com|youtu\\.be");
    std::string trimmed = js_trim(text);
    // curl_url_part hands the text on as a C string, so a link with a NUL inside would be judged
    // only by the part before it.
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return false;
    // Any scheme parses (as the URL Standard allows); a scheme is required.
    auto host =
        curl_url_part(trimmed, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE, CURLUPART_HOST, CURLU_URLDECODE);
    // No host also comes back when libcurl cannot be loaded, so every link is then unsupported.
    return host && !host->empty() && RE2::PartialMatch(lower_ascii(*host), hosts);
}

namespace {

// A missing field, a value that is not text and a body that is not an object all give "", which
// the callers treat as not sent and replace by their default.
std::string string_field(const Json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

void queue_job(const std::shared_ptr<CoreState>& state, ConvertJob job, ConvertJobRequest request) {
    {
        // The job and its request go in under one lock, so no other holder of the mutex sees the
        // one added without the other. The block ends before the pump runs, since std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(state->converter_mutex);
        state->converter.jobs.insert(std::move(job));
        prune_convert_jobs(state->converter.jobs);
        state->converter.queue.push_back(std::move(request));
    }
    pump_convert_queue(state);
}

ConvertJob pending_job(const std::string& id, std::string url, const std::string& format) {
    ConvertJob job;
    job.id = id;
    job.url = std::move(url);
    job.format = format;
    job.status = JobStatus::Pending;
    job.progress = 0;
    job.message = "Queued";
    return job;
}

}  // namespace

// Every link is checked before the first job is queued: one bad link among five queues none.
ApiResponse start_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body) {
    std::vector<std::string> links = read_url_list(body);
    std::string format = string_field(body, "format");
    if (format.empty()) format = "mp3";
    std::string bitrate = string_field(body, "bitrate");
    if (bitrate.empty()) bitrate = "192";
    std::string quality = string_field(body, "videoQuality");
    // An unknown quality is replaced, not refused: "480" becomes "1080".
    if (quality != "720" && quality != "best") quality = "1080";

    if (links.empty()) return error_response(400, "No URL provided");
    for (const std::string& link : links)
        if (!is_supported_link(link))
            return error_response(400, "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.");

    Json ids = Json::array();
    for (const std::string& link : links) {
        std::string browser = cookie_browser(string_field(body, "browser"));
        std::string id = new_uuid_v4();
        // The last field is empty for a link; the file route puts the path there and leaves the
        // link, quality and browser empty.
        ConvertJobRequest request{id, link, format, bitrate, quality, browser, std::nullopt};
        queue_job(state, pending_job(id, link, format), std::move(request));
        ids.push_back(id);
    }
    return ApiResponse{Json{{"jobIds", std::move(ids)}}, 200};
}

// Entries that text_or_bytes cannot read are dropped without an error, and the request fails only
// when none is left. An unlisted bitrate such as "256" becomes "320", but an unlisted format is
// refused.
ApiResponse start_file_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array())
            for (const Json& p : *it)
                if (auto path = text_or_bytes(p)) paths.push_back(*path);
    }
    std::string format = string_field(body, "format");
    if (format.empty()) format = "wav";
    std::string bitrate = string_field(body, "bitrate");
    if (bitrate != "128" && bitrate != "192" && bitrate != "320") bitrate = "320";

    if (paths.empty()) return error_response(400, "No files provided");
    if (format != "wav" && format != "mp3" && format != "m4a")
        return error_response(400, "Unsupported format. Use wav, mp3 or m4a.");
    for (const std::string& path : paths)
        if (!is_regular_file_following_links(path))
            return error_response_owned(400, "File not found: " + valid_utf8(path_basename(path)));

    Json ids = Json::array();
    for (const std::string& path : paths) {
        std::string id = new_uuid_v4();
        ConvertJobRequest request{id, "", format, bitrate, "", "", path};
        // The job shows the file name as valid UTF-8 in its url field, while the request keeps the
        // path's real bytes for opening the file. A path sent twice gets two jobs.
        queue_job(state, pending_job(id, last_component(path), format), std::move(request));
        ids.push_back(id);
    }
    return ApiResponse{Json{{"jobIds", std::move(ids)}}, 200};
}

}  // namespace hm::core
