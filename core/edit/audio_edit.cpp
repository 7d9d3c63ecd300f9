#include "core/edit/audio_edit.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/file_write.h"
#include "core/base/import_pool.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/db/library.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

namespace {

std::mutex g_turn_mutex;
std::condition_variable g_turn_cv;
std::set<std::string> g_busy_files;
size_t g_waiting = 0;

std::optional<int64_t> json_integer_id(const Json& v) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::string lower_ext(const std::string& path) {
    return lower_ascii(path_extname(path));
}

// The audio encoder that fits a container, so a sound keeps the kind of data
// its extension promises. MP3 keeps the library's long-standing arguments.
std::vector<std::string> codec_args_for(const std::string& ext, bool trimming) {
    if (ext == ".mp3") {
        if (trimming) return {"-codec:a", "libmp3lame", "-b:a", "192k"};
        return {};
    }
    if (ext == ".wav") return {"-codec:a", "pcm_s16le"};
    if (ext == ".flac") return {"-codec:a", "flac"};
    if (ext == ".ogg") return {"-codec:a", "libvorbis"};
    if (ext == ".m4a" || ext == ".aac" || ext == ".mp4") return {"-codec:a", "aac", "-b:a", "192k"};
    return {};
}

// A fresh file beside the sound that no other file can share, with the
// sound's own ending last so ffmpeg writes the same kind of data.
Result<std::string> temp_path_for(const std::string& path, const char* tag) {
    std::string ext = path_extname(path_basename(path));
    if (ext.empty()) ext = ".mp3";
    return create_temp_sibling(path, tag, ext);
}

// The edit's row still names the file it rewrote; a sound deleted while
// ffmpeg ran must not get its file back.
Result<bool> row_still_has_file(CoreState& core, int64_t id, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto sound = get_sound(core.db, id);
    if (!sound) return make_error(sound.error());
    if (!sound.value()) return false;
    const Json& fp = (*sound.value())["filepath"];
    return fp.is_string() && fp.get<std::string>() == path;
}

std::optional<int64_t> file_size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// ---- replacing a sound's file ----
//
// The edit's new file and the row's new values reach the disk in two steps
// that no transaction spans: the rename and the UPDATE. A journal row,
// written before the rename and removed with the UPDATE, names the new
// file by its device and inode (a rename keeps them), so a start after a
// kill in between knows whether the new file is in place and finishes or
// drops the edit. Temporary files left by a kill are swept at start by
// their ".hm-trim-" and ".hm-norm-" names.

constexpr const char* kJournalSchema =
    "CREATE TABLE IF NOT EXISTS sound_file_edits ("
    "sound_id INTEGER PRIMARY KEY, filepath TEXT NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL, "
    "duration REAL, file_size INTEGER NOT NULL, waveform_data TEXT)";

// What the row of a replaced file says afterwards; no duration or peaks
// keeps the stored ones.
struct NewFileValues {
    std::optional<double> duration;
    int64_t file_size = 0;
    std::optional<std::string> waveform_data;
};

SqlValue optional_value(const std::optional<double>& v) {
    return v ? SqlValue(*v) : SqlValue(nullptr);
}
SqlValue optional_value(const std::optional<std::string>& v) {
    return v ? SqlValue(*v) : SqlValue(nullptr);
}

// The row takes the new values and the journal entry goes, in one
// transaction. Call with the database lock held.
Result<void> apply_new_file_values(sqlite3* db, int64_t id, const NewFileValues& values) {
    if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) return begun;
    auto updated = execute(
        db,
        "UPDATE sounds SET duration = COALESCE(?, duration), file_size = ?, "
        "waveform_data = COALESCE(?, waveform_data), updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        {optional_value(values.duration), values.file_size, optional_value(values.waveform_data), id});
    Result<int64_t> cleared = updated ? execute(db, "DELETE FROM sound_file_edits WHERE sound_id = ?", {id})
                                      : Result<int64_t>(make_error(updated.error()));
    if (!cleared) {
        exec_sql(db, "ROLLBACK");
        return make_error(cleared.error());
    }
    return exec_sql(db, "COMMIT");
}

// Journal, rename, row: the three steps above. On failure the old file and
// row stand and the temporary file is gone.
Result<void> replace_sound_file(CoreState& core, int64_t id, const std::string& path, const std::string& temp,
                                const NewFileValues& values) {
    struct stat st {};
    if (::stat(temp.c_str(), &st) != 0) {
        std::string err = std::strerror(errno);
        remove_quietly(temp);
        return make_error(err);
    }
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        auto journal = exec_sql(core.db, kJournalSchema);
        Result<int64_t> noted =
            journal ? execute(core.db,
                              "INSERT OR REPLACE INTO sound_file_edits (sound_id, filepath, device, "
                              "inode, duration, file_size, waveform_data) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              {id, path, static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                               optional_value(values.duration), values.file_size,
                               optional_value(values.waveform_data)})
                    : Result<int64_t>(make_error(journal.error()));
        if (!noted) {
            remove_quietly(temp);
            return make_error(noted.error());
        }
    }
    crash_point("rename");
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::string err = std::strerror(errno);
        remove_quietly(temp);
        std::lock_guard<std::mutex> lock(core.db_mutex);
        execute(core.db, "DELETE FROM sound_file_edits WHERE sound_id = ?", {id});
        return make_error(err);
    }
    crash_point("update");
    std::lock_guard<std::mutex> lock(core.db_mutex);
    return apply_new_file_values(core.db, id, values);
}

// An edit reads and writes the whole sound: its limit grows with the
// sound's length, and a silent ffmpeg has hung.
RunOptions edit_run_options(double sound_seconds) {
    const ToolLimits limits = tool_limits();
    RunOptions options;
    options.limit = media_run_limit(limits.edit, sound_seconds, limits);
    options.silence = limits.media_silence;
    return options;
}

// The length a normalisation's limit is made for, known before ffmpeg has
// read the file: the row's duration (a normalised sound keeps it), but
// never less than the file would last at the lowest bit rate a sound has,
// 8 kbit/s or a kilobyte a second, so a row that claims too little cannot
// stop a valid sound.
double normalize_limit_seconds(std::optional<double> stored, int64_t file_bytes) {
    double seconds = file_bytes > 0 ? static_cast<double>(file_bytes) / 1000.0 : 0;
    if (stored && std::isfinite(*stored) && *stored > seconds) seconds = *stored;
    return seconds;
}

constexpr const char* kNotAudio = "its file could not be read as audio";

// Why a normalisation passed a sound over, in the order the reply lists them.
enum class SkipReason { OutsideLibrary, Missing };
constexpr const char* kSkipReasonKeys[] = {"outsideLibrary", "missing"};
// How many file names each reason lists; the count says how many more.
constexpr size_t kSkippedNamesShown = 3;

struct SkippedSounds {
    int64_t count = 0;
    int64_t by_reason[2] = {0, 0};
    std::vector<std::string> names[2];

    void add(SkipReason reason, const std::string& path) {
        const auto r = static_cast<size_t>(reason);
        ++count;
        if (++by_reason[r] <= static_cast<int64_t>(kSkippedNamesShown))
            names[r].push_back(valid_utf8(path_basename(path)));
    }
    Json to_json() const {
        Json groups = Json::array();
        for (size_t r = 0; r < 2; ++r) {
            if (by_reason[r] == 0) continue;
            Json g = Json::object();
            g["reason"] = kSkipReasonKeys[r];
            g["count"] = by_reason[r];
            g["names"] = names[r];
            groups.push_back(std::move(g));
        }
        return groups;
    }
};

// ffprobe's word on a sound's file, asked only when ffmpeg's own report
// leaves doubt, so a failure is told as the probe tells it.
std::optional<MediaProbe> source_audio(const std::string& tools, const std::string& path) {
    auto source = probe_audio_quickly(tools, path);
    if (!source || !source->audio || !(source->audio_seconds > 0)) return std::nullopt;
    return source.value();
}

std::string seconds_label(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

}  // namespace

Result<int64_t> finish_interrupted_sound_edits(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    if (auto made = exec_sql(core.db, kJournalSchema); !made) return make_error(made.error());
    auto entries = query_rows(core.db,
                              "SELECT e.sound_id, e.filepath, e.device, e.inode, e.duration, e.file_size, "
                              "e.waveform_data, s.filepath AS current FROM sound_file_edits e "
                              "LEFT JOIN sounds s ON s.id = e.sound_id");
    if (!entries) return make_error(entries.error());
    int64_t finished = 0;
    for (const Json& e : entries.value()) {
        const int64_t id = e["sound_id"].get<int64_t>();
        const std::string path = e["filepath"].is_string() ? e["filepath"].get<std::string>() : "";
        struct stat st {};
        // Only the file this edit wrote counts: the row must still name it
        // and the file there must be the one the journal recorded.
        const bool in_place = e["current"].is_string() && e["current"].get<std::string>() == path &&
                              ::stat(path.c_str(), &st) == 0 && e["device"].is_number_integer() &&
                              e["inode"].is_number_integer() &&
                              static_cast<int64_t>(st.st_dev) == e["device"].get<int64_t>() &&
                              static_cast<int64_t>(st.st_ino) == e["inode"].get<int64_t>();
        if (in_place) {
            NewFileValues values;
            if (e["duration"].is_number()) values.duration = e["duration"].get<double>();
            values.file_size = static_cast<int64_t>(st.st_size);
            if (e["waveform_data"].is_string()) values.waveform_data = e["waveform_data"].get<std::string>();
            if (auto applied = apply_new_file_values(core.db, id, values); !applied)
                return make_error(applied.error());
            ++finished;
        } else if (auto dropped = execute(core.db, "DELETE FROM sound_file_edits WHERE sound_id = ?", {id});
                   !dropped) {
            return make_error(dropped.error());
        }
    }
    return finished;
}

SoundFileTurn::SoundFileTurn(std::string path) : path_(std::move(path)) {
    std::unique_lock<std::mutex> lock(g_turn_mutex);
    ++g_waiting;
    g_turn_cv.wait(lock, [&] { return !g_busy_files.count(path_); });
    --g_waiting;
    g_busy_files.insert(path_);
}

size_t SoundFileTurn::waiting() {
    std::lock_guard<std::mutex> lock(g_turn_mutex);
    return g_waiting;
}

SoundFileTurn::~SoundFileTurn() {
    std::lock_guard<std::mutex> lock(g_turn_mutex);
    g_busy_files.erase(path_);
    g_turn_cv.notify_all();
}

Result<ApiResponse> trim_sound(const std::shared_ptr<CoreState>& core, const Json& body) {
    const Json empty = Json::object();
    const Json& b = body.is_object() ? body : empty;
    // 0 stands for a missing id too: no sound has it.
    const int64_t sound_id = b.contains("id") ? json_integer_id(b["id"]).value_or(0) : 0;
    const bool numbers = b.contains("startTime") && b["startTime"].is_number() && b.contains("endTime") &&
                         b["endTime"].is_number();
    if (sound_id == 0 || !numbers) return error_response(400, "Missing id, startTime, or endTime");
    const double start = b["startTime"].get<double>();
    const double end = b["endTime"].get<double>();
    if (!(start >= 0 && start < end))
        return error_response(400, "startTime must be at least 0 and less than endTime");

    std::string path;
    {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        auto sound = get_sound(core->db, sound_id);
        if (!sound) return make_error(sound.error());
        if (!sound.value() || !(*sound.value())["filepath"].is_string())
            return error_response(404, "Sound not found");
        path = (*sound.value())["filepath"].get<std::string>();
    }
    // A restored archive can carry any path in a row; only files of the
    // library itself are ever rewritten.
    if (!path_is_within(core->paths.library_dir, path) || !file_size_of(path))
        return error_response(404, "Sound not found");

    const std::string& tools = core->paths.tools_dir;
    const std::string ext = lower_ext(path);
    SoundFileTurn turn(path);
    // A delete may have had the turn first.
    auto present = row_still_has_file(*core, sound_id, path);
    if (!present) return make_error(present.error());
    if (!present.value() || !file_size_of(path)) return error_response(404, "Sound not found");

    // What the trim can give is decided by the file, not by the row: a row
    // may claim more than its file holds.
    auto source = probe_media(tools, path);
    if (!source || !source->audio || !(source->audio_seconds > 0))
        return make_error("This sound's file could not be read as audio, so it was not trimmed");
    const double expected = std::min(end, source->audio_seconds) - start;
    if (!(expected > 0))
        return make_error("The trim starts at " + seconds_label(start) + ", after the sound's end at " +
                          seconds_label(source->audio_seconds));

    auto made = temp_path_for(path, "trim");
    if (!made) return make_error(made.error());
    const std::string temp = made.value();
    WorkingPath working(temp);
    std::vector<std::string> args = {
        "-i", path, "-ss", js_number_to_string(start), "-t", js_number_to_string(end - start)};
    for (auto& a : codec_args_for(ext, true)) args.push_back(a);
    args.push_back("-y");
    args.push_back(temp);
    crash_point("write");  // ffmpeg writes the temporary file
    auto run = run_checked(resolve_tool("ffmpeg", tools), args, edit_run_options(source->audio_seconds));
    if (!run) {
        remove_quietly(temp);
        return make_error(run.error());
    }
    // Nothing but audio of the length asked for replaces the sound.
    auto written = check_written_media(tools, temp, expected, false, audio_frame_slack(*source));
    if (!written) {
        remove_quietly(temp);
        return make_error("ffmpeg did not trim the sound: " + written.error() +
                          ". The sound was left as it was.");
    }
    NewFileValues values;
    values.duration = written->audio_seconds;
    values.file_size = file_size_of(temp).value_or(0);
    auto measured = waveform_peaks(tools, temp, written->audio_seconds);
    values.waveform_data = peaks_to_json(measured ? measured.value() : std::vector<double>{});

    auto still = row_still_has_file(*core, sound_id, path);
    if (!still || !still.value()) {
        remove_quietly(temp);
        if (!still) return make_error(still.error());
        return error_response(404, "Sound not found");
    }
    if (auto replaced = replace_sound_file(*core, sound_id, path, temp, values); !replaced)
        return make_error(replaced.error());

    std::lock_guard<std::mutex> lock(core->db_mutex);
    auto sound = get_sound(core->db, sound_id);
    if (!sound) return make_error(sound.error());
    return ApiResponse{sound.value() ? *sound.value() : Json(nullptr), 200};
}

namespace {

// A sound a normalisation rewrites, as its row gives it.
struct NormalizeTarget {
    int64_t id = 0;
    std::string path;
    std::optional<double> stored_seconds;
};

// The ids the request names; none asks for every sound.
std::vector<int64_t> requested_ids(const Json& body) {
    std::vector<int64_t> ids;
    if (body.is_object() && body.contains("ids") && body["ids"].is_array())
        for (const auto& v : body["ids"])
            if (auto id = json_integer_id(v)) ids.push_back(*id);
    return ids;
}

// The rows of `ids` that exist, or every row when `ids` is empty, in the
// order asked for; rows without an id and a path are left out.
Result<std::vector<NormalizeTarget>> normalize_targets(CoreState& core, const std::vector<int64_t>& ids) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    std::vector<Json> sounds;
    if (!ids.empty()) {
        for (int64_t id : ids) {
            auto sound = get_sound(core.db, id);
            if (sound && sound.value()) sounds.push_back(*sound.value());
        }
    } else {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(core.db, "SELECT * FROM sounds", -1, &stmt, nullptr) != SQLITE_OK)
            return make_error(sqlite3_errmsg(core.db));
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto row = row_to_json(stmt);
            if (row) sounds.push_back(row.value());
        }
        std::string err = sqlite3_errmsg(core.db);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return make_error(err);
    }
    std::vector<NormalizeTarget> targets;
    for (const auto& s : sounds)
        if (auto idp = sound_id_and_path(s)) {
            const Json& d = s.contains("duration") ? s["duration"] : Json();
            targets.push_back({idp->first, idp->second,
                               d.is_number() ? std::optional<double>(d.get<double>()) : std::nullopt});
        }
    return targets;
}

// One normalisation of a list of sounds. Each sound is measured and
// rewritten into its temporary file on one of the pool's workers
// (`measure`); whether it replaces the sound, and what the reply counts and
// names, is decided on the calling thread in the sounds' order (`commit`).
// A sound whose file came up earlier in the list (the same id twice) waits
// until that earlier one is in place, so it works on the rewritten file, as
// one sound after another would.
class Normalization {
public:
    Normalization(CoreState& core, const std::vector<NormalizeTarget>& targets);

    size_t size() const { return items_.size(); }
    void measure(size_t i);
    void commit(size_t i);
    // The reply's body once every sound is committed.
    Json answer() const;

private:
    struct Item {
        int64_t id = 0;
        std::string path;
        std::optional<double> stored_seconds;
        std::optional<size_t> earlier;  // the last item before it with the same file
        std::optional<SkipReason> skipped;
        std::optional<std::string> failure;
        std::unique_ptr<SoundFileTurn> turn;  // held from measuring to its commit
        std::unique_ptr<WorkingPath> working;
        std::string temp;
    };

    void wait_for_earlier(const Item& item);
    // Writes the normalised sound into `temp`; why it failed, or none.
    std::optional<std::string> rewrite(const Item& item, int64_t source_bytes, const std::string& temp);
    // Whether what ffmpeg wrote lasts as long as the sound does now, when
    // its own report left doubt; why not, or none.
    std::optional<std::string> check_written_length(const Item& item, const std::string& temp);
    void put_in_place(const Item& item);
    void count_failure(const std::string& path, const std::string& why);

    CoreState& core_;
    const std::string& tools_;
    const std::string ffmpeg_;
    std::vector<Item> items_;
    std::mutex committed_mutex_;
    std::condition_variable committed_changed_;
    std::vector<char> committed_;
    int64_t normalized_ = 0;
    int64_t failed_ = 0;
    std::optional<std::string> first_error_;
    SkippedSounds skipped_;
};

Normalization::Normalization(CoreState& core, const std::vector<NormalizeTarget>& targets)
    : core_(core),
      tools_(core.paths.tools_dir),
      ffmpeg_(resolve_tool("ffmpeg", tools_)),
      items_(targets.size()),
      committed_(targets.size(), 0) {
    std::map<std::string, size_t> last_of;
    for (size_t i = 0; i < targets.size(); ++i) {
        items_[i].id = targets[i].id;
        items_[i].path = targets[i].path;
        items_[i].stored_seconds = targets[i].stored_seconds;
        auto [it, fresh] = last_of.try_emplace(items_[i].path, i);
        if (!fresh) {
            items_[i].earlier = it->second;
            it->second = i;
        }
    }
}

void Normalization::wait_for_earlier(const Item& item) {
    if (!item.earlier) return;
    std::unique_lock lock(committed_mutex_);
    committed_changed_.wait(lock, [&] { return committed_[*item.earlier] != 0; });
}

void Normalization::measure(size_t i) {
    Item& item = items_[i];
    const std::string& path = item.path;
    if (!path_is_within(core_.paths.library_dir, path)) {
        item.skipped = SkipReason::OutsideLibrary;
        return;
    }
    wait_for_earlier(item);
    auto turn = std::make_unique<SoundFileTurn>(path);
    const auto source_bytes = file_size_of(path);
    if (!source_bytes) {
        item.skipped = SkipReason::Missing;
        return;
    }
    auto made = temp_path_for(path, "norm");
    if (!made) {
        item.failure = source_audio(tools_, path) ? made.error() : kNotAudio;
        return;
    }
    const std::string temp = made.value();
    auto working = std::make_unique<WorkingPath>(temp);
    if (auto failure = rewrite(item, *source_bytes, temp)) {
        item.failure = std::move(failure);
        return;
    }
    item.temp = temp;
    item.working = std::move(working);
    item.turn = std::move(turn);
}

// One ffmpeg run per sound: its own report tells the source's length and
// what it wrote, and the probes are asked only when the report leaves doubt
// or the run failed. Either way a sound whose file is not audio is told as
// such.
std::optional<std::string> Normalization::rewrite(const Item& item, int64_t source_bytes,
                                                  const std::string& temp) {
    const std::string& path = item.path;
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-progress", "pipe:1",
                                     "-i",           path,       "-af",       "loudnorm=I=-16:TP=-1.5:LRA=11",
                                     "-ar",          "44100"};
    for (auto& a : codec_args_for(lower_ext(path), false)) args.push_back(a);
    args.push_back("-y");
    args.push_back(temp);
    crash_point("write");
    // Progress blocks on standard output keep the silence watch fed.
    auto run = run_checked(ffmpeg_, args,
                           edit_run_options(normalize_limit_seconds(item.stored_seconds, source_bytes)));
    if (!run) {
        remove_quietly(temp);
        return source_audio(tools_, path) ? run.error() : kNotAudio;
    }
    const FfmpegReport report =
        parse_ffmpeg_report(run->stderr, valid_utf8(run->stdout), valid_utf8(path), valid_utf8(temp));
    struct stat st {};
    const uint64_t written_bytes =
        ::stat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    if (report_confirms_written_audio(report, written_bytes)) return std::nullopt;
    return check_written_length(item, temp);
}

std::optional<std::string> Normalization::check_written_length(const Item& item, const std::string& temp) {
    // The normalised file must last as long as the sound does now.
    auto source = source_audio(tools_, item.path);
    if (!source) {
        remove_quietly(temp);
        return kNotAudio;
    }
    auto written =
        check_written_media(tools_, temp, source->audio_seconds, false, audio_frame_slack(*source), true);
    // A cut-short file keeps the whole length in its header; its row holds
    // the length it decodes to, which is what ffmpeg reads.
    if (!written && item.stored_seconds && lengths_disagree(source->audio_seconds, *item.stored_seconds))
        written =
            check_written_media(tools_, temp, *item.stored_seconds, false, audio_frame_slack(*source), true);
    if (!written) {
        remove_quietly(temp);
        return "ffmpeg did not normalize it: " + written.error() + "; it was left as it was";
    }
    return std::nullopt;
}

void Normalization::count_failure(const std::string& path, const std::string& why) {
    ++failed_;
    if (!first_error_) first_error_ = valid_utf8(path_basename(path)) + ": " + why;
}

void Normalization::put_in_place(const Item& item) {
    auto still = row_still_has_file(core_, item.id, item.path);
    if (!still || !still.value()) {
        // Deleted, or given another file, while ffmpeg ran.
        remove_quietly(item.temp);
        skipped_.add(SkipReason::Missing, item.path);
        return;
    }
    NewFileValues values;
    values.file_size = file_size_of(item.temp).value_or(0);
    if (auto replaced = replace_sound_file(core_, item.id, item.path, item.temp, values); !replaced)
        count_failure(item.path, replaced.error());
    else
        ++normalized_;
}

void Normalization::commit(size_t i) {
    Item& item = items_[i];
    if (item.failure)
        count_failure(item.path, *item.failure);
    else if (item.skipped)
        skipped_.add(*item.skipped, item.path);
    else if (item.turn)
        put_in_place(item);
    item.working.reset();
    item.turn.reset();
    {
        std::lock_guard lock(committed_mutex_);
        committed_[i] = 1;
    }
    committed_changed_.notify_all();
}

Json Normalization::answer() const {
    Json answer = Json::object();
    answer["success"] = true;
    answer["normalized"] = normalized_;
    // Sounds that could not be normalised are named, so a failing tool is
    // not read as a library already at its loudness.
    if (failed_ > 0) {
        answer["failed"] = failed_;
        answer["error"] = *first_error_;
    }
    // So are the sounds it passed over, so a library whose rows point
    // elsewhere is not told it is done.
    if (skipped_.count > 0) {
        answer["skipped"] = skipped_.count;
        answer["skippedGroups"] = skipped_.to_json();
    }
    return answer;
}

}  // namespace

Result<ApiResponse> normalize_sounds(const std::shared_ptr<CoreState>& core, const Json& body) {
    auto targets = normalize_targets(*core, requested_ids(body));
    if (!targets) return make_error(targets.error());
    Normalization normalization(*core, targets.value());
    measure_then_commit_in_order(
        normalization.size(), [&](size_t i) { normalization.measure(i); },
        [&](size_t i) { normalization.commit(i); });
    return ApiResponse{normalization.answer(), 200};
}

}  // namespace hm::core
