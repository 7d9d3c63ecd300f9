/*
 * Rewrites library sound files in place by running ffmpeg into a temporary file beside the sound
 * and renaming the result over it. A trim takes its path from the row, a normalisation a list of
 * paths, and both then take the file's turn, run ffmpeg and look at the row again before the
 * rename. The new figures go into the row afterwards. Turns share a set of busy paths under their
 * own mutex, while rows are guarded by the core's db_mutex, which is not held while ffmpeg runs.
 * Where both are needed the turn comes first, so code must not wait for a turn while holding
 * db_mutex.
 */
#include "core/audio_edit.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"
#include "core/audio_probe.h"
#include "core/file_write.h"
#include "core/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

namespace {

std::mutex g_turn_mutex;
std::condition_variable g_turn_cv;
// Paths whose turn is taken, compared as plain text: two spellings of one file count as two files.
// Guarded by g_turn_mutex, as is g_waiting.
std::set<std::string> g_busy_files;
size_t g_waiting = 0;

// Accepts JSON integers only, so 3.0 and "3" give nothing. Unsigned values are tested first
// because is_number_integer is also true for them, and one above INT64_MAX would come out of the
// cast negative.
std::optional<int64_t> json_integer_id(const Json& v) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

// Lowers ASCII letters only, whatever the locale, so "a.MP3" gives ".mp3" and matches the literals
// in codec_args_for.
std::string lower_ext(const std::string& path) {
    std::string ext = path_extname(path);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The audio encoder that fits a container, so a sound keeps the kind of data
// its extension promises. MP3 keeps the library's long-standing arguments.
std::vector<std::string> codec_args_for(const std::string& ext, bool trimming) {
    if (ext == ".mp3") {
        if (trimming) return {"-codec:a", "libmp3lame", "-b:a", "192k"};
        // No arguments leaves the choice of encoder to ffmpeg, which goes by the ending of the
        // output file; unlisted extensions below are treated alike.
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
    // ffmpeg needs an ending to choose a container, so a sound without one is written as MP3 data.
    // The rename still gives it back its old name.
    if (ext.empty()) ext = ".mp3";
    return create_temp_sibling(path, tag, ext);
}

// The edit's row still names the file it rewrote; a sound deleted while
// ffmpeg ran must not get its file back.
Result<bool> row_still_has_file(CoreState& core, int64_t id, const std::string& path) {
    // Takes db_mutex itself, and std::mutex is not recursive, so the caller must not hold it. An
    // error means the row could not be read; false means it is gone or names another file.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto sound = get_sound(core.db, id);
    if (!sound) return make_error(sound.error());
    if (!sound.value()) return false;
    const Json& fp = (*sound.value())["filepath"];
    return fp.is_string() && fp.get<std::string>() == path;
}

// Empty on any stat failure, which lets callers use it as an existence test as well.
std::optional<int64_t> file_size_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

// The error_code overload does not throw for a failed removal, so clean-up cannot hide the error
// being reported.
void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// Blocks until no one else holds this path, then claims it until destruction. A thread that
// already holds a path and asks for it again would wait for itself forever.
SoundFileTurn::SoundFileTurn(std::string path) : path_(std::move(path)) {
    std::unique_lock<std::mutex> lock(g_turn_mutex);
    ++g_waiting;
    // The wait gives up the mutex while asleep, so other files' turns can start and end. The count
    // is raised and lowered under the same lock, so a turn granted at once never shows up in
    // waiting().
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
    // Sleepers may want different files, so all are woken to test their own path; waking one could
    // pick a thread whose file is still busy.
    g_turn_cv.notify_all();
}

Result<ApiResponse> trim_sound(const std::shared_ptr<CoreState>& core, const Json& body) {
    const Json empty = Json::object();
    // A body that is not an object is read as an empty one and ends in the 400 below. Each key is
    // checked with contains first, since operator[] on a const Json requires the key to exist.
    const Json& b = body.is_object() ? body : empty;
    auto id = b.contains("id") ? json_integer_id(b["id"]) : std::nullopt;
    const bool numbers = b.contains("startTime") && b["startTime"].is_number() && b.contains("endTime") &&
                         b["endTime"].is_number();
    if (!id || *id == 0 || !numbers) return error_response(400, "Missing id, startTime, or endTime");
    const double start = b["startTime"].get<double>();
    const double end = b["endTime"].get<double>();
    // Written as a negated whole so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(start >= 0 && start < end))
        return error_response(400, "startTime must be at least 0 and less than endTime");

    std::string path;
    {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        auto sound = get_sound(core->db, *id);
        if (!sound) return make_error(sound.error());
        if (!sound.value() || !(*sound.value())["filepath"].is_string())
            return error_response(404, "Sound not found");
        path = (*sound.value())["filepath"].get<std::string>();
    }
    // A restored archive can carry any path in a row; only files of the
    // library itself are ever rewritten.
    if (!path_is_within(core->paths.library_dir, path) || !file_size_of(path))
        return error_response(404, "Sound not found");

    const double length = end - start;
    const std::string ext = lower_ext(path);
    std::vector<double> peaks;
    double duration = 0;
    {
        SoundFileTurn turn(path);
        // A delete may have had the turn first.
        auto present = row_still_has_file(*core, *id, path);
        if (!present) return make_error(present.error());
        if (!present.value() || !file_size_of(path)) return error_response(404, "Sound not found");
        auto made = temp_path_for(path, "trim");
        if (!made) return make_error(made.error());
        const std::string temp = made.value();
        // -t takes a length, not an end: startTime 2.5 and endTime 4 become -ss 2.5 -t 1.5. With
        // -ss after -i, ffmpeg decodes from the beginning and drops what lies before the start.
        std::vector<std::string> args = {"-i", path, "-ss", js_number_to_string(start), "-t",
                                         js_number_to_string(length)};
        for (auto& a : codec_args_for(ext, true)) args.push_back(a);
        args.push_back("-y");
        args.push_back(temp);
        crash_point("write");  // ffmpeg writes the temporary file
        auto run = run_checked(resolve_tool("ffmpeg", core->paths.tools_dir), args, std::nullopt, true);
        if (!run) {
            remove_quietly(temp);
            return make_error(run.error());
        }
        auto still = row_still_has_file(*core, *id, path);
        if (!still || !still.value()) {
            remove_quietly(temp);
            if (!still) return make_error(still.error());
            return error_response(404, "Sound not found");
        }
        crash_point("rename");
        // The temporary file lies in the sound's own folder, so the rename stays on one file
        // system and replaces the old file in a single step. Until then a failure leaves the
        // original as it was.
        if (std::rename(temp.c_str(), path.c_str()) != 0) {
            std::string err = std::strerror(errno);
            remove_quietly(temp);
            return make_error(err);
        }
        // Measured before the turn ends, so that no other edit can change the file in between.
        // Failed peaks do not fail the trim, as the file is already replaced; an empty list is
        // stored.
        auto measured = waveform_peaks(core->paths.tools_dir, path);
        if (measured) peaks = measured.value();
        duration = probe_duration(core->paths.tools_dir, path, false);
    }
    // The stored length is what the file now holds; a sound whose end was
    // past the file's end is shorter than the range asked for.
    if (!(duration > 0)) duration = length;
    const int64_t size = file_size_of(path).value_or(0);
    const std::string peaks_text = peaks_to_json(peaks);

    std::lock_guard<std::mutex> lock(core->db_mutex);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(core->db,
                                "UPDATE sounds SET duration = ?, file_size = ?, waveform_data = ?, "
                                "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                                -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_double(stmt, 1, duration);
        sqlite3_bind_int64(stmt, 2, size);
        sqlite3_bind_text(stmt, 3, peaks_text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 4, *id);
        rc = sqlite3_step(stmt);
    }
    // Copied before sqlite3_finalize, since a later call on the connection may overwrite the
    // message. Finalizing the null statement of a failed prepare does nothing.
    std::string err = sqlite3_errmsg(core->db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) return make_error(err);
    auto sound = get_sound(core->db, *id);
    if (!sound) return make_error(sound.error());
    return ApiResponse{sound.value() ? *sound.value() : Json(nullptr), 200};
}

// Normalises the sounds named in "ids", or the whole table when there are none. A sound that fails
// at any step is skipped and left out of the count, so success with a lower number is a normal
// answer.
Result<ApiResponse> normalize_sounds(const std::shared_ptr<CoreState>& core, const Json& body) {
    std::vector<int64_t> ids;
    if (body.is_object() && body.contains("ids") && body["ids"].is_array())
        for (const auto& v : body["ids"])
            if (auto id = json_integer_id(v)) ids.push_back(*id);

    // Ids and paths are collected first and db_mutex released, so the library stays usable through
    // the long ffmpeg runs. Each path may therefore be out of date when its turn comes, hence the
    // checks in the loop.
    std::vector<std::pair<int64_t, std::string>> targets;
    {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::vector<Json> sounds;
        if (!ids.empty()) {
            for (int64_t id : ids) {
                auto sound = get_sound(core->db, id);
                if (sound && sound.value()) sounds.push_back(*sound.value());
            }
        } else {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(core->db, "SELECT * FROM sounds", -1, &stmt, nullptr) != SQLITE_OK)
                return make_error(sqlite3_errmsg(core->db));
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                auto row = row_to_json(stmt);
                if (row) sounds.push_back(row.value());
            }
            std::string err = sqlite3_errmsg(core->db);
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) return make_error(err);
        }
        for (const auto& s : sounds)
            if (auto idp = sound_id_and_path(s)) targets.push_back(*idp);
    }

    const std::string ffmpeg = resolve_tool("ffmpeg", core->paths.tools_dir);
    int64_t normalized = 0;
    for (const auto& [id, path] : targets) {
        if (!path_is_within(core->paths.library_dir, path)) continue;
        SoundFileTurn turn(path);
        // An earlier holder of the turn may have deleted the file.
        if (!file_size_of(path)) continue;
        auto made = temp_path_for(path, "norm");
        if (!made) continue;
        const std::string temp = made.value();
        std::vector<std::string> args = {"-i", path, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "44100"};
        for (auto& a : codec_args_for(lower_ext(path), false)) args.push_back(a);
        args.push_back("-y");
        args.push_back(temp);
        crash_point("write");
        auto run = run_checked(ffmpeg, args, std::nullopt, true);
        if (!run) {
            remove_quietly(temp);
            continue;
        }
        auto still = row_still_has_file(*core, id, path);
        if (!still || !still.value()) {
            remove_quietly(temp);
            continue;
        }
        crash_point("rename");
        if (std::rename(temp.c_str(), path.c_str()) != 0) {
            remove_quietly(temp);
            continue;
        }
        const int64_t size = file_size_of(path).value_or(0);
        {
            // Taken while the turn is still held, so the stored size belongs to the file just
            // written.
            std::lock_guard<std::mutex> lock(core->db_mutex);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(core->db,
                                   "UPDATE sounds SET file_size = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                                   -1, &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(stmt, 1, size);
                sqlite3_bind_int64(stmt, 2, id);
                sqlite3_step(stmt);
            }
            sqlite3_finalize(stmt);
        }
        ++normalized;
    }
    Json answer = Json::object();
    answer["success"] = true;
    answer["normalized"] = normalized;
    return ApiResponse{answer, 200};
}

}  // namespace hm::core
