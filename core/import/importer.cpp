// Sections: the link test and job ids; the job table and its routes; the
// yt-dlp runner with its retries; the worker.
#include "core/import/importer.h"

#include <re2/re2.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/base/file_system.h"
#include "core/base/json_reader.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/db/library.h"
#include "core/db/sound_record.h"
#include "core/import/categorizer.h"
#include "core/import/file_import.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"
#include "core/media/tools_ytdlp.h"

namespace hm::core {

// ---- the link test and job ids ----

bool is_youtube_url(std::string_view text) {
    static const RE2 pattern(
        R"(^(?:https?://)?(?:www\.)?(?:youtube\.com/watch\?v=|youtu\.be/|youtube\.com/shorts/))");
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// ---- the job table and its routes ----

Json import_job_to_json(const ImportJob& job) {
    Json out = Json::object();
    out["id"] = job.id;
    out["url"] = valid_utf8(job.url);
    out["status"] = job_status_text(job.status);
    out["progress"] = job.progress;
    // The keys "error" and "sound" appear only when the job has them, so a reader must expect them
    // to be missing rather than null.
    if (job.error) out["error"] = valid_utf8(*job.error);
    if (job.sound) out["sound"] = *job.sound;
    return out;
}

Result<ImportJob> read_import_job(const Json& value) {
    JsonRecordReader r(value, "struct ImportJob");
    ImportJob j;
    // The chain stops at the first reader that fails, so the error returned below belongs to that
    // field and later fields are not read.
    bool ok = r.object() && r.text("id", j.id, true) && r.text("url", j.url, true) &&
              r.named("status", j.status, read_job_status) && r.unsigned32("progress", j.progress) &&
              r.opt_text("error", j.error);
    if (!ok) return make_error(r.error());
    // A null "sound" counts as none. read_sound serves purely as a check: the job keeps the JSON
    // it was given, not a value rebuilt from the parsed sound.
    if (const Json* s = r.find("sound"); s && !s->is_null()) {
        auto sound = read_sound(*s);
        if (!sound.ok()) return make_error(sound.error());
        j.sound = *s;
    }
    return j;
}

namespace {

// One mutex guards both hooks below. All three are function-local statics, so they are built on
// first use and do not depend on the initialization order of other source files.
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

RetryPause& retry_pause_hook() {
    static RetryPause pause;
    return pause;
}

ThreadStarter& thread_starter_hook() {
    static ThreadStarter starter;
    return starter;
}

bool start_detached(std::function<void()> work) {
    // The hook is copied under the lock and called after it is released. A starter that runs the
    // work inline would otherwise deadlock, because the import reaches pause_before_retry, which
    // takes the same mutex.
    ThreadStarter starter;
    {
        std::lock_guard lock(hooks_mutex());
        starter = thread_starter_hook();
    }
    if (starter) return starter(std::move(work));
    try {
        // std::thread throws std::system_error when no thread can be created; the caller gets
        // false and must record the failure itself.
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Numbers jobs from 1 upwards. Job ids are generated UUIDs and say nothing about age, so
// collect_import_jobs sorts by this number.
uint64_t next_job_sequence() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

}  // namespace

void set_ytdlp_retry_pause(RetryPause pause) {
    std::lock_guard lock(hooks_mutex());
    // Applies from the next wait on; a wait already under way uses the copy that
    // pause_before_retry took.
    retry_pause_hook() = std::move(pause);
}

void set_import_thread_starter(ThreadStarter starter) {
    std::lock_guard lock(hooks_mutex());
    thread_starter_hook() = std::move(starter);
}

// Works in two passes: the whole list is checked before the first job is made, so one bad link
// refuses the request and leaves no job behind.
Result<ApiResponse> start_import_jobs(const std::shared_ptr<CoreState>& core, const Json& body) {
    std::vector<std::string> urls = read_url_list(body);
    if (urls.empty()) return error_response(400, "No URL provided");

    // Failures are counted, not read off the text: an empty link fails too.
    std::string invalid;
    size_t failures = 0;
    for (const auto& url : urls) {
        if (is_youtube_url(url)) continue;
        // The separator depends on the count, not on whether `invalid` is empty. For the links ""
        // and "x" the text becomes ", x", which still shows that two entries failed.
        if (failures++ > 0) invalid += ", ";
        invalid += url;
    }
    if (failures > 0) return error_response_owned(400, "Invalid YouTube URL(s): " + valid_utf8(invalid));

    std::string requested;
    if (body.is_object())
        if (auto it = body.find("browser"); it != body.end() && it->is_string())
            requested = it->get<std::string>();

    Json ids = Json::array();
    for (const auto& url : urls) {
        std::string browser = cookie_browser(requested);
        std::string id = new_uuid_v4();
        {
            // The job must be in the table before its worker starts: the stage, finish and fail
            // functions ignore an unknown id, so an early worker could lose its result. The lock
            // ends with this block because the worker takes the same mutex, perhaps on this very
            // thread if the starter runs work inline.
            std::lock_guard lock(core->import_mutex);
            ImportJob job;
            job.id = id;
            job.url = url;
            job.sequence = next_job_sequence();
            core->import_jobs.emplace(id, std::move(job));
        }
        // The closure owns copies of the strings and a share of `core`, since the detached worker
        // can outlive the request that started it.
        bool started = start_detached([id, url, browser, core] { import_link(id, url, browser, core); });
        // A job whose worker never ran would stay "pending" for ever.
        if (!started) fail_import_job(*core, id, "Could not start the import worker");
        // A job that could not start is listed too, so the client learns of the failure by polling
        // that id while the request itself answers 200.
        ids.push_back(id);
    }
    return ApiResponse{Json{{"jobIds", std::move(ids)}}, 200};
}

ApiResponse collect_import_jobs(CoreState& core) {
    // The pointers collected below refer to entries of the job table, so the lock is held through
    // the sort and the conversion to JSON. Sorting pointers also spares copying jobs with their
    // sounds.
    std::lock_guard lock(core.import_mutex);
    std::vector<const ImportJob*> jobs;
    jobs.reserve(core.import_jobs.size());
    for (const auto& [id, job] : core.import_jobs) jobs.push_back(&job);
    std::sort(jobs.begin(), jobs.end(),
              [](const ImportJob* a, const ImportJob* b) { return a->sequence < b->sequence; });
    Json list = Json::array();
    for (const ImportJob* job : jobs) list.push_back(import_job_to_json(*job));
    return ApiResponse{Json{{"jobs", std::move(list)}}, 200};
}

ApiResponse import_job_status(CoreState& core, const std::string& id) {
    std::lock_guard lock(core.import_mutex);
    auto it = core.import_jobs.find(id);
    if (it == core.import_jobs.end()) return error_response(404, "Job not found");
    return ApiResponse{import_job_to_json(it->second), 200};
}

// The worker calls this with 10, 30, 50, 70 and 85 in turn; finish_import_job sets 100. An id that
// is not in the table is ignored.
void set_import_stage(CoreState& core, const std::string& id, JobStatus status, uint32_t progress) {
    std::lock_guard lock(core.import_mutex);
    auto it = core.import_jobs.find(id);
    if (it == core.import_jobs.end()) return;
    it->second.status = status;
    it->second.progress = progress;
}

void finish_import_job(CoreState& core, const std::string& id, std::optional<Json> sound) {
    std::lock_guard lock(core.import_mutex);
    auto it = core.import_jobs.find(id);
    if (it == core.import_jobs.end()) return;
    it->second.status = JobStatus::Done;
    it->second.progress = 100;
    // May be none when the new row was gone before it could be read back; the job still counts as
    // done.
    it->second.sound = std::move(sound);
}

void fail_import_job(CoreState& core, const std::string& id, const std::string& text) {
    std::lock_guard lock(core.import_mutex);
    auto it = core.import_jobs.find(id);
    if (it == core.import_jobs.end()) return;
    // Progress is left where it was, so a job that fails while downloading reports an error at 50.
    it->second.status = JobStatus::Error;
    it->second.error = text;
}

// ---- the yt-dlp runner ----

namespace {

// The phrases are matched anywhere in the failure text, ignoring case. A failure that holds none
// of them is treated as permanent by run_ytdlp and is not repeated.
const RE2& transient_failure_pattern() {
    static const RE2 pattern(
        "(?i)rehydration|Unable to extract|Unable to download webpage|HTTP Error 429|Too Many Requests|"
        "challenge");
    return pattern;
}

void pause_before_retry(std::chrono::milliseconds wait) {
    // Copied out of the lock for the same reason as in start_detached, and because a wait of
    // seconds under the mutex would hold up other workers that need a hook.
    RetryPause pause;
    {
        std::lock_guard lock(hooks_mutex());
        pause = retry_pause_hook();
    }
    if (pause)
        pause(wait);
    else
        std::this_thread::sleep_for(wait);
}

}  // namespace

Result<std::string> run_ytdlp(const std::string& tools_dir, const std::vector<std::string>& args,
                              const RunOptions& options) {
    const std::string program = resolve_tool("yt-dlp", tools_dir);
    std::string failure;
    // At most eight attempts. The wait grows by half a second each time: 1500 ms after the first
    // failure, 2000 ms after the second, 2500 ms after the third.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto run = run_with_timeout(program, args, options);
        // An error here means the run gave no output to judge, so it is returned at once; another
        // attempt is considered only for a run that ended with a failing exit.
        if (!run) return make_error(run.error());
        const ToolOutput& out = run.value();
        if (out.exit_code && *out.exit_code == 0) return valid_utf8(out.stdout);
        // An absent exit code counts as a failure and is written as "null". The transient test
        // below reads this same text, with the error output already shortened, and the last such
        // text is what the caller receives.
        failure = "yt-dlp exited with code " +
                  (out.exit_code ? std::to_string(*out.exit_code) : std::string("null")) + ": " +
                  truncate_chars(out.stderr, 500);
        if (!RE2::PartialMatch(failure, transient_failure_pattern())) return make_error(failure);
        pause_before_retry(std::chrono::milliseconds(1500 + 500 * attempt));
    }
    return make_error(failure);
}

// ---- the worker ----

namespace {

// The initial values double as fallbacks: read_metadata overwrites a field only when the document
// holds a usable value for it.
struct LinkMetadata {
    std::string title = "Unknown";
    std::string channel = "Unknown";
    std::string description;
    double duration = 0;
    std::vector<std::string> tags;
};

LinkMetadata read_metadata(const Json& doc) {
    LinkMetadata m;
    if (!doc.is_object()) return m;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto t = text_of("title"); t && !t->empty()) m.title = *t;
    auto uploader = doc.find("uploader");
    // The choice is made on truthiness, before the type is looked at. An empty uploader falls
    // through to "channel", but an uploader of 5 is chosen, gives no text, and leaves the channel
    // as "Unknown".
    const bool use_uploader = uploader != doc.end() && js_truthy(*uploader);
    if (auto c = text_of(use_uploader ? "uploader" : "channel"); c && !c->empty()) m.channel = *c;
    if (auto d = text_of("description")) m.description = *d;
    if (auto it = doc.find("duration"); it != doc.end() && it->is_number()) m.duration = it->get<double>();
    if (auto it = doc.find("tags"); it != doc.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) m.tags.push_back(t.get<std::string>());
    return m;
}

// Entries of the folder that look like a download of `stem` ("{stem}.ext").
// The trailing dot keeps a "{stem}-1.mp3" of another sound out.
std::set<std::string> download_candidates(const std::string& folder, const std::string& stem) {
    std::set<std::string> names;
    std::error_code ec;
    // Errors are not thrown: a folder that cannot be opened gives an empty set, and an error part
    // way ends the listing with the names found so far.
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = valid_utf8(it->path().filename().string());
        if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '.')
            names.insert(std::move(name));
    }
    return names;
}

// "%" in the path would be read by yt-dlp as the start of a template field.
std::string output_template(const std::string& final_path) {
    std::string base = final_path;
    // The ending is dropped because yt-dlp puts in the extension itself, which differs between the
    // fetched file and the extracted mp3. "/lib/50%.mp3" becomes "/lib/50%%.%(ext)s", which yields
    // "/lib/50%.mp3" again after extraction.
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".mp3") == 0) base.resize(base.size() - 4);
    std::string escaped;
    for (char c : base) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped + ".%(ext)s";
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Inserts the row and reads it back; the Sound object, none when the row
// is gone again, or the database's error text.
Result<std::optional<Json>> store_sound(CoreState& core, const Categorization& cat,
                                        const std::string& filename, const std::string& path,
                                        const LinkMetadata& meta, uint64_t size, const std::string& waveform,
                                        const std::string& url) {
    Json tags = Json::array();
    for (const auto& t : cat.tags) tags.push_back(nfc(valid_utf8(t)));
    // The display name comes from the slug, not from the claimed file name, so a sound stored as
    // "door-slam-1.mp3" is still called "door slam".
    std::string name = cat.slug;
    std::replace(name.begin(), name.end(), '-', ' ');
    name = nfc(name);

    // Held from the insert to the read-back: the last row id belongs to the shared connection, and
    // an insert by another thread in between would make it point at a different sound.
    std::lock_guard lock(core.db_mutex);
    auto inserted =
        execute(core.db,
                "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, "
                "duration, file_size, waveform_data, youtube_url, youtube_title, youtube_channel) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {name, filename, valid_utf8(path), cat.category, cat.subcategory, dump_compact(tags),
                 nfc(cat.description), meta.duration, static_cast<int64_t>(size), waveform, url, meta.title,
                 meta.channel});
    if (!inserted) return make_error(inserted.error());
    return get_sound(core.db, sqlite3_last_insert_rowid(core.db));
}

// Everything up to the stored sound; the failure text otherwise.
Result<std::optional<Json>> run_link_import(const std::string& id, const std::string& url,
                                            const std::string& browser, CoreState& core) {
    const std::string& tools = core.paths.tools_dir;
    set_import_stage(core, id, JobStatus::FetchingMetadata, 10);
    // This run fetches information only. "--no-playlist" keeps a link that names both a video and
    // a playlist to the single video, so one JSON document is expected.
    std::vector<std::string> meta_args = {"--dump-json", "--no-download", "--no-playlist"};
    append(meta_args, cookie_args(browser));
    append(meta_args, ytdlp_extractor_args());
    append(meta_args, {"--sleep-interval", "2", "--max-sleep-interval", "5", url});
    const ToolLimits limits = tool_limits();
    RunOptions meta_options;
    meta_options.limit = limits.link_metadata;
    auto meta_out = run_ytdlp(tools, meta_args, meta_options);
    if (!meta_out) return make_error(meta_out.error());
    // A run can exit with 0 and print nothing; this gives a clearer message than the parser's
    // complaint about empty input.
    if (js_trim(meta_out.value()).empty()) return make_error("yt-dlp gave no information about the link");
    Json doc;
    try {
        // Checked on the raw text, so an over-deep document is turned away before a tree of values
        // is built from it.
        if (json_text_too_deep(meta_out.value())) return make_error("yt-dlp metadata is nested too deeply");
        doc = Json::parse(meta_out.value());
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
    const LinkMetadata meta = read_metadata(doc);

    set_import_stage(core, id, JobStatus::Categorizing, 30);
    const Categorization cat = categorize_link(meta.title, meta.description, meta.tags);
    const std::string folder = join_path(core.paths.library_dir, cat.category);
    {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return make_error(ec.message());
    }
    // The name must be free on disk, in the database (file names are unique
    // across categories) and among imports still running.
    std::string stem;
    // Declared at function level so that the claim lasts until the return, across the download and
    // the insert of the row.
    std::optional<FileNameClaim> claim;
    // yt-dlp's working files add their endings ("-1.webm.part") to the stem.
    const std::string slug = truncate_utf8_bytes(cat.slug, kSlugFileByteLimit);
    for (uint64_t n = 0; !claim; ++n) {
        // For the slug "boom" the names tried are "boom.mp3", "boom-1.mp3", "boom-2.mp3" and so
        // on. An empty claim means the name is taken and the next is tried; an error ends the
        // import.
        stem = n == 0 ? slug : slug + "-" + std::to_string(n);
        auto tried = try_claim_file_name(core, folder, stem + ".mp3");
        if (!tried) return make_error(tried.error());
        claim = std::move(tried.value());
    }
    const std::string filename = claim->name();
    const std::string final_path = join_path(folder, filename);

    set_import_stage(core, id, JobStatus::Downloading, 50);
    // Taken before the download so that files already there are not mistaken for its result.
    const std::set<std::string> before = download_candidates(folder, stem);
    std::vector<std::string> args = {"-x",   "--audio-format", "mp3", "--audio-quality",
                                     "192K", "--no-playlist"};
    append(args, cookie_args(browser));
    append(args, ytdlp_extractor_args());
    append(args,
           {"--sleep-interval", "2", "--max-sleep-interval", "5", "-o", output_template(final_path), url});
    // A download may take long; one that writes nothing for a long time
    // has hung.
    RunOptions download_options;
    download_options.limit = limits.link_download;
    download_options.silence = limits.silence;
    auto downloaded = run_ytdlp(tools, args, download_options);
    if (!downloaded) return make_error(downloaded.error());

    if (!exists_following_links(final_path)) {
        // Handles a download that ended under another extension. If "boom.wav" was there before
        // and "boom.m4a" is new, the latter is renamed to "boom.mp3". The first new name in sorted
        // order is used, and the check below decides whether it is playable.
        for (const auto& name : download_candidates(folder, stem)) {
            if (before.count(name)) continue;
            std::error_code ec;
            std::filesystem::rename(join_path(folder, name), final_path, ec);
            if (ec) return make_error(ec.message());
            break;
        }
    }

    // Only audio joins the library: a downloader that exits 0 having
    // written nothing, or text, leaves no file and no row.
    auto written = check_written_media(tools, final_path, 0);
    if (!written) {
        // An error while removing is ignored because the reason the file was rejected is what the
        // user needs to see.
        std::error_code ignored;
        if (exists_following_links(final_path)) std::filesystem::remove(final_path, ignored);
        return make_error("yt-dlp did not write a playable file: " + written.error());
    }

    set_import_stage(core, id, JobStatus::Converting, 70);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(final_path, ec);
    if (ec) return make_error(ec.message());

    set_import_stage(core, id, JobStatus::GeneratingWaveform, 85);
    auto peaks = waveform_peaks(tools, final_path, written->audio_seconds);
    // A waveform that cannot be measured does not fail the import; the sound is stored with an
    // empty list of peaks.
    const std::string waveform = peaks_to_json(peaks ? peaks.value() : std::vector<double>{});

    auto stored = store_sound(core, cat, filename, final_path, meta, size, waveform, url);
    if (!stored) {
        // A file without its row would only be found again by a folder
        // scan, and would hold the name against the next import.
        std::filesystem::remove(final_path, ec);
        return make_error(stored.error());
    }
    return stored;
}

}  // namespace

void import_link(const std::string& id, const std::string& url, const std::string& browser,
                 std::shared_ptr<CoreState> core) {
    // A placeholder, since the variable must outlive the try block; both the normal path and the
    // handler overwrite it.
    Result<std::optional<Json>> outcome = make_error("");
    // An exception that escapes a thread's function terminates the process, so standard exceptions
    // become the job's failure text here.
    try {
        outcome = run_link_import(id, url, browser, *core);
    } catch (const std::exception& e) {
        outcome = make_error(e.what());
    }
    if (outcome) {
        finish_import_job(*core, id, std::move(outcome.value()));
        return;
    }
    const std::string& failure = outcome.error();
    auto explanation = explain_ytdlp_error(failure, browser);
    // A known failure shows its explanation first, then a blank line and the raw text; an unknown
    // one shows the raw text alone.
    fail_import_job(*core, id, explanation ? *explanation + "\n\n" + failure : failure);
}

}  // namespace hm::core
