// Long sounds and files that are not audio: the runs over a whole sound get
// limits that grow with its length, a hung ffmpeg is still stopped, the
// peaks of a sound of hours are reduced as its samples stream in, a file
// that holds no audio is refused by every way into the library, and
// "Normalize all" on several workers answers as one worker does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/api/router.h"
#include "core/archive/library_archive.h"
#include "core/base/import_pool.h"
#include "core/edit/audio_edit.h"
#include "core/import/file_import.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"
#include "tests/core/stand_in_tools.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace hm::core::testing;
using namespace std::chrono_literals;

namespace {

// A low rate and bit rate make minutes of sound in a moment.
void make_low_rate_tone(const fs::path& path, double seconds, int freq = 300) {
    fs::create_directories(path.parent_path());
    run_tool_ok("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(freq) +
                               ":sample_rate=8000:duration=" + std::to_string(seconds),
                           "-ac", "1", "-c:a", "libmp3lame", "-b:a", "8k", "-y", path.native()});
}

// Hours of sound from one minute, by copying its frames over and over.
void make_hours(const fs::path& path, int minutes) {
    const fs::path minute = path.native() + ".minute.mp3";
    make_low_rate_tone(minute, 60);
    run_tool_ok("ffmpeg", {"-hide_banner", "-loglevel", "error", "-stream_loop", std::to_string(minutes - 1),
                           "-i", minute.native(), "-c", "copy", "-y", path.native()});
    fs::remove(minute);
}

int64_t add_row(TempLibrary& lib, const fs::path& file, double seconds) {
    std::lock_guard<std::mutex> lock(lib.core->db_mutex);
    const std::string name = file.filename().native();
    auto r = execute(lib.core->db,
                     "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) "
                     "VALUES (?, ?, ?, ?, ?, ?)",
                     {name, name, file.native(), file.parent_path().filename().native(), seconds,
                      static_cast<int64_t>(fs::file_size(file))});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return sqlite3_last_insert_rowid(lib.core->db);
}

// Regular files below a folder with their bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), folder).native()] = read_file(it->path());
    return out;
}

// The answer's body whatever its status, and the status.
std::pair<int, Json> answer_of(TempLibrary& lib, const std::string& method, const std::string& path,
                               const Json& body) {
    auto r = dispatch_api(lib.core, method, api_segments(path), {}, body);
    if (!r.ok()) return {500, Json{{"error", r.error()}}};
    return {r.value().status, r.value().body};
}

// The reference reduction: every sample kept, buckets as the peaks define them.
std::vector<double> exact_peaks(const std::vector<int16_t>& samples) {
    std::vector<double> peaks(200, 0.0);
    const size_t n = samples.size();
    if (n == 0) return peaks;
    const size_t len = std::max<size_t>(1, n / 200);
    for (size_t i = 0; i < 200 && i * len < n; ++i) {
        int32_t peak = 0;
        for (size_t s = i * len; s < std::min(i * len + len, n); ++s)
            peak = std::max(peak, std::abs(int32_t{samples[s]}));
        peaks[i] = std::round(peak / 32768.0 * 100.0) / 100.0;
    }
    return peaks;
}

std::string bytes_of(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) {
        out.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
        out.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

}  // namespace

// ---- limits ----

TEST(LongSoundLimits, GrowWithTheSoundsLengthAndTheFilesSize) {
    ToolLimits l;  // the defaults
    const struct {
        double seconds;
        std::chrono::milliseconds edit;
    } lengths[] = {
        {0, 30s},
        {-5, 30s},
        {NAN, 30s},
        {INFINITY, 30s},
        {1.5, 31500ms},
        {45 * 60, 30s + 45min},
        {3 * 3600, 30s + 3h},
        {1e300, 30s + std::chrono::milliseconds(int64_t{1000000000} * 1000)},
    };
    for (const auto& c : lengths) {
        EXPECT_EQ(media_run_limit(l.edit, c.seconds, l), c.edit) << c.seconds;
        EXPECT_EQ(media_run_limit(l.waveform, c.seconds, l) - l.waveform, c.edit - l.edit) << c.seconds;
    }
    const struct {
        uint64_t bytes;
        std::chrono::milliseconds probe;
    } sizes[] = {
        {0, 60s},
        {1, 61s},
        {uint64_t{1} << 20, 61s},
        {(uint64_t{1} << 20) + 1, 62s},
        {uint64_t{432} << 20, 60s + 432s},
    };
    for (const auto& c : sizes) EXPECT_EQ(probe_run_limit(c.bytes, l), c.probe) << c.bytes;
}

// With the limit cut to a tenth of a second, a minute of sound takes far
// longer than a fixed limit allows: the share of its length carries it.
TEST(LongSoundLimits, ASoundPastAFixedLimitNormalisesTrimsAndGetsItsPeaks) {
    TempLibrary lib;
    const fs::path file = lib.in_library("Ambience", "forest-night.mp3");
    make_low_rate_tone(file, 60);
    const int64_t id = add_row(lib, file, 60);
    ToolLimits fixed;
    fixed.edit = 100ms;
    fixed.waveform = 100ms;
    fixed.media_seconds_per_second = 0;
    {
        LimitsForTest limits(fixed);
        Json r = lib.call("POST", "/api/sounds/normalize", Json::object());
        EXPECT_EQ(r["normalized"], 0) << r.dump();
        EXPECT_NE(r.value("error", "").find("timed out"), std::string::npos) << r.dump();
    }
    ToolLimits scaled = fixed;
    scaled.media_seconds_per_second = 1;
    LimitsForTest limits(scaled);
    Json r = lib.call("POST", "/api/sounds/normalize", Json::object());
    EXPECT_EQ(r, (Json{{"success", true}, {"normalized", 1}}));
    Json trimmed = lib.call("POST", "/api/sounds/trim", {{"id", id}, {"startTime", 1}, {"endTime", 59}});
    EXPECT_NEAR(trimmed.value("duration", 0.0), 58, 0.1) << trimmed.dump();
    const Json peaks = trimmed.value("waveform_data", Json::array());
    ASSERT_EQ(peaks.size(), 200u) << trimmed.dump();
    for (const auto& p : peaks) EXPECT_GT(p.get<double>(), 0.1);
}

// A normalisation's limit is set before ffmpeg has read the file, from the
// row's duration; a row that claims a moment for a minute of sound still
// gets the time its file's size says it may need.
TEST(LongSoundLimits, ARowThatClaimsTooLittleStillNormalises) {
    TempLibrary lib;
    const fs::path file = lib.in_library("Ambience", "creek.mp3");
    make_low_rate_tone(file, 60);
    add_row(lib, file, 0.01);
    ToolLimits l;
    l.edit = 100ms;
    LimitsForTest limits(l);
    Json r = lib.call("POST", "/api/sounds/normalize", Json::object());
    EXPECT_EQ(r, (Json{{"success", true}, {"normalized", 1}}));
    EXPECT_EQ(lib.column("SELECT duration FROM sounds"), std::vector<std::string>{"0.01"});
}

// A stand-in ffmpeg that hangs without a word is stopped once it has been
// quiet for the silence limit; one that keeps talking but never ends, by
// the limit of the sound's length. The sound and its row stay as they were.
TEST(LongSoundLimits, AHungFfmpegIsStillStopped) {
    // Each case has the other limit far off, so only its own can end it.
    const struct {
        const char* what;
        const char* body;
        std::chrono::milliseconds base, silence;
        const char* error;
    } cases[] = {
        {"silent", "exec sleep 1000", 10s, 300ms, "ffmpeg stopped writing output"},
        {"talking", "while :; do echo 'size= 1kB time=00:00:01.00' >&2; sleep 0.05; done", 200ms, 10s,
         "ffmpeg timed out"},
    };
    for (const auto& c : cases) {
        TempLibrary lib;
        const fs::path file = lib.in_library("Tones", "tone.mp3");
        const int64_t id = lib.add_tone_sound(file, 1);
        const auto before = files_under(lib.core->paths.library_dir);
        const std::string pids = (lib.root / "pids").native();
        const std::string stand_in = (lib.root / "bin" / "ffmpeg").native();
        write_file(stand_in, "#!/bin/sh\necho $$ >> '" + pids + "'\n" + c.body + "\n");
        ::chmod(stand_in.c_str(), 0755);
        ToolLimits l;
        l.edit = c.base;
        l.waveform = c.base;
        l.media_silence = c.silence;
        LimitsForTest limits(l);
        test_hooks::stand_in_tool("ffmpeg", stand_in);

        auto [trim_status, trim] =
            answer_of(lib, "POST", "/api/sounds/trim", {{"id", id}, {"startTime", 0}, {"endTime", 0.5}});
        EXPECT_EQ(trim_status, 500) << c.what;
        EXPECT_NE(trim.value("error", "").find(c.error), std::string::npos) << c.what << ": " << trim.dump();
        Json norm = lib.call("POST", "/api/sounds/normalize", Json::object());
        EXPECT_NE(norm.value("error", "").find(c.error), std::string::npos) << c.what << ": " << norm.dump();
        auto peaks = waveform_peaks(lib.core->paths.tools_dir, file.native(), 1);
        ASSERT_FALSE(peaks.ok()) << c.what;
        EXPECT_NE(peaks.error().find(c.error), std::string::npos) << c.what << ": " << peaks.error();

        test_hooks::stand_in_tool("ffmpeg", "");
        EXPECT_EQ(files_under(lib.core->paths.library_dir), before) << c.what;
        expect_no_child_left(pids, c.what);
    }
}

// ---- peaks as the samples stream in ----

TEST(StreamedPeaks, ExactWhileEverySampleIsKeptAndNeverMissAPeakPastThat) {
    // A loud sample right after each bucket edge, so a reduction that moves
    // an edge shows.
    auto sound = [](size_t n) {
        std::vector<int16_t> s(n);
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((i * 7919) % 3001) - 1500;
        const size_t len = std::max<size_t>(1, n / 200);
        for (size_t b = 1; b < 200 && b * len < n; b += 3) s[b * len] = (b % 2) ? -32768 : 32767;
        return s;
    };
    const struct {
        size_t samples;
        size_t max_blocks;
        bool exact;
    } cases[] = {
        {0, 64, true},       {1, 64, true},         {150, 1024, true},
        {401, 1024, true},   {4000, 4000, true},                         // every sample kept to the last
        {4001, 4000, false}, {100000, 4000, false}, {12800, 256, true},  // a block length that divides the
                                                                         // bucket length
    };
    for (const auto& c : cases) {
        const auto samples = sound(c.samples);
        const std::string bytes = bytes_of(samples);
        const auto exact = exact_peaks(samples);
        // Split at odd places, a sample cut in two included.
        PeakReducer reducer(c.max_blocks);
        for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 1021 + 1)
            reducer.add(bytes.data() + at, std::min(step, bytes.size() - at));
        EXPECT_EQ(reducer.samples(), c.samples);
        const auto peaks = reducer.peaks();
        ASSERT_EQ(peaks.size(), 200u);
        if (c.exact) {
            EXPECT_EQ(peaks, exact) << c.samples << " samples, block " << reducer.block_length();
            continue;
        }
        // Past the kept count: each bucket holds at least its own peak and
        // nothing from further than one block beyond its edges.
        const size_t len = std::max<size_t>(1, c.samples / 200), block = reducer.block_length();
        for (size_t i = 0; i < 200; ++i) {
            EXPECT_GE(peaks[i], exact[i]) << c.samples << " bucket " << i;
            const size_t from = i * len >= block ? i * len - block : 0;
            const size_t to = std::min(c.samples, (i + 1) * len + block);
            int32_t wide = 0;
            for (size_t s = from; s < to; ++s) wide = std::max(wide, std::abs(int32_t{samples[s]}));
            EXPECT_LE(peaks[i], std::round(wide / 32768.0 * 100.0) / 100.0) << c.samples << " bucket " << i;
        }
    }
}

// Three hours at 8 kHz are 172.8 MB of samples, past what any output bound
// the decode once had allowed: the sound gets its 200 peaks on import.
TEST(StreamedPeaks, AThreeHourSoundIsImportedWithItsPeaks) {
    TempLibrary lib;
    const fs::path source = lib.root / "in" / "field-recording.mp3";
    make_hours(source, 180);
    Json r = lib.call("POST", "/api/import/paths", {{"paths", {source.native()}}});
    ASSERT_EQ(r["results"][0]["status"], "imported") << r.dump();
    auto rows = lib.column("SELECT duration || '|' || waveform_data FROM sounds");
    ASSERT_EQ(rows.size(), 1u);
    const std::string duration = rows[0].substr(0, rows[0].find('|'));
    // Each copied minute keeps its encoder padding: a frame or so per minute.
    EXPECT_NEAR(std::stod(duration), 10800, 40);
    Json peaks = Json::parse(rows[0].substr(rows[0].find('|') + 1));
    ASSERT_EQ(peaks.size(), 200u);
    for (const auto& p : peaks) EXPECT_GT(p.get<double>(), 0.05) << peaks.dump();
}

// ---- files that are not audio ----

namespace {

// 200,000 bytes from a fixed seed, with 300 frame sync words (0xFF, then
// 0xE0 and five random bits: MPEG audio, any version and layer) put in.
std::string random_bytes_with_frame_headers() {
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    std::string bytes(200000, '\0');
    for (char& c : bytes) c = static_cast<char>(next() >> 24);
    for (int k = 0; k < 300; ++k) {
        const size_t at = next() % (bytes.size() - 4);
        bytes[at] = static_cast<char>(0xFF);
        bytes[at + 1] = static_cast<char>(0xE0 | (next() >> 27));
    }
    return bytes;
}

struct Incoming {
    const char* name;
    std::function<void(const fs::path&)> make;
    // The error of each way in; "" when the file comes in.
    const char* file_import;
    const char* add_from_path;
};

std::vector<Incoming> incoming_files() {
    return {
        {"empty.mp3", [](const fs::path& p) { write_file(p, ""); }, "Not an audio file: empty.mp3",
         "Not an audio file: empty.mp3"},
        {"notes.mp3", [](const fs::path& p) { write_file(p, "Kick drum, take 3\nkeep the second half\n"); },
         "Not an audio file: notes.mp3", "Not an audio file: notes.mp3"},
        {"noise.mp3",
         [](const fs::path& p) {
             std::string bytes(65536, '\0');
             uint32_t x = 2463534242u;
             for (char& c : bytes) {
                 x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                 c = static_cast<char>(x >> 24);
             }
             write_file(p, bytes);
         },
         "Not an audio file: noise.mp3", "Not an audio file: noise.mp3"},
        // Random bytes with MPEG frame sync words scattered through them:
        // ffprobe finds an mp3 stream of rate 0 and no channels in them, and
        // ffmpeg decodes nothing.
        {"random-bytes.mp3", [](const fs::path& p) { write_file(p, random_bytes_with_frame_headers()); },
         "Not an audio file: random-bytes.mp3", "Not an audio file: random-bytes.mp3"},
        {"passwd.mp3", [](const fs::path& p) { fs::create_symlink("/etc/passwd", p); },
         "Not an audio file: passwd.mp3", "Not an audio file: passwd.mp3"},
        {"door-slam.mp3", [](const fs::path& p) { make_tone(p, 1); }, "", ""},
        {"glass-break.wav", [](const fs::path& p) { make_tone(p, 1); }, "Unsupported file type: .wav", ""},
    };
}

// What each way into the library makes of every file in `in`: the file
// import takes them as one batch, adding from a path one request each,
// the merge one folder. The errors by file name ("" for a sound that came in).
std::map<std::string, std::string> bring_in(TempLibrary& lib, const std::string& way, const fs::path& in,
                                            const std::vector<Incoming>& files) {
    std::map<std::string, std::string> errors;
    if (way == "file import") {
        Json paths = Json::array();
        for (const auto& f : files) paths.push_back((in / f.name).native());
        Json r = lib.call("POST", "/api/import/paths", {{"paths", paths}});
        for (const auto& result : r["results"]) errors[result["originalName"]] = result.value("error", "");
    } else if (way == "upload") {
        // The archive thread's "import-file": a file given by its bytes.
        for (const auto& f : files) {
            std::error_code ec;
            const std::string bytes = fs::is_regular_file(in / f.name, ec) ? read_file(in / f.name) : "";
            errors[f.name] =
                file_import_result_to_json(import_local_file(*lib.core, bytes, f.name)).value("error", "");
        }
    } else if (way == "add from path") {
        for (const auto& f : files) {
            auto [status, body] =
                answer_of(lib, "POST", "/api/sounds/import-local", {{"filePath", (in / f.name).native()}});
            errors[f.name] = status == 200 ? "" : body.value("error", "");
        }
    } else {
        const int64_t added = sync_library_folder(lib.core, in.native());
        for (const auto& f : files) {
            // A merged sound keeps its file name.
            auto found =
                lib.column("SELECT COUNT(*) FROM sounds WHERE filename = '" + std::string(f.name) + "'");
            errors[f.name] = found == std::vector<std::string>{"1"} ? "" : "refused";
        }
        EXPECT_EQ(added,
                  std::count_if(errors.begin(), errors.end(), [](auto& e) { return e.second.empty(); }));
    }
    return errors;
}

}  // namespace

TEST(NotAudio, EveryWayInRefusesAFileThatHoldsNoAudioAndTakesTheRest) {
    const auto files = incoming_files();
    // Drops, the file dialog and "Add MP3 files" send paths; a download's
    // "Add to library" adds from a path; an archive merges a folder or
    // uploads one file's bytes.
    for (const char* way_name : {"file import", "upload", "add from path", "merge"}) {
        const std::string way = way_name;
        TempLibrary lib;
        const fs::path in =
            way == "add from path" ? fs::path(lib.core->paths.downloads_dir) : lib.root / "in";
        fs::create_directories(in);
        for (const auto& f : files) f.make(in / f.name);
        const auto errors = bring_in(lib, way, in, files);

        size_t expected_rows = 0;
        for (const auto& f : files) {
            std::string expected = way == "file import" || way == "upload" ? f.file_import : f.add_from_path;
            if (way == "merge" && !expected.empty()) expected = "refused";
            EXPECT_EQ(errors.at(f.name), expected) << way << ": " << f.name;
            if (expected.empty()) ++expected_rows;
        }
        // Nothing of a refused file is left: no row, no file beside the sounds.
        auto rows = lib.column(
            "SELECT filename || '|' || (duration > 0.5) || '|' || (waveform_data != '[]') FROM sounds");
        EXPECT_EQ(rows.size(), expected_rows) << way;
        for (const auto& row : rows) EXPECT_EQ(row.substr(row.find('|')), "|1|1") << way << ": " << row;
        EXPECT_EQ(files_under(lib.core->paths.library_dir).size(), expected_rows) << way;
    }
}

// A sound whose length ffprobe cannot read still comes in when ffmpeg
// decodes it, at the length it decodes to; a text file does not, though
// neither tool reads it.
TEST(NotAudio, ASoundFfprobeCannotReadStillComesIn) {
    for (const char* way_name : {"file import", "add from path", "merge"}) {
        const std::string way = way_name;
        TempLibrary lib;
        const std::string stand_in = (lib.root / "bin" / "ffprobe").native();
        write_file(stand_in, "#!/bin/sh\necho 'Invalid data found when processing input' >&2\nexit 1\n");
        ::chmod(stand_in.c_str(), 0755);
        const fs::path in =
            way == "add from path" ? fs::path(lib.core->paths.downloads_dir) : lib.root / "in";
        std::vector<Incoming> files;
        for (const auto& f : incoming_files())
            if (std::string(f.name) == "notes.mp3" || std::string(f.name) == "door-slam.mp3")
                files.push_back(f);
        fs::create_directories(in);
        for (const auto& f : files) f.make(in / f.name);
        test_hooks::stand_in_tool("ffprobe", stand_in);
        const auto errors = bring_in(lib, way, in, files);
        test_hooks::stand_in_tool("ffprobe", "");
        EXPECT_EQ(errors.at("door-slam.mp3"), "") << way;
        EXPECT_NE(errors.at("notes.mp3"), "") << way;
        auto rows =
            lib.column("SELECT (duration BETWEEN 0.9 AND 1.2) || '|' || (waveform_data != '[]') FROM sounds");
        EXPECT_EQ(rows, std::vector<std::string>{"1|1"}) << way;
    }
}

// ---- "Normalize all" on several workers ----

TEST(NormalizeAll, SeveralWorkersGiveWhatOneGives) {
    struct Outcome {
        Json answer;
        std::vector<std::string> rows;
        std::map<std::string, std::string> files;
    };
    auto run = [](size_t workers) {
        TempLibrary lib;
        std::vector<int64_t> ids;
        for (int i = 0; i < 6; ++i) {
            const fs::path file = lib.in_library("Tones", "tone-" + std::to_string(i) + ".mp3");
            make_tone(file, 1 + i % 3, -20 + 4 * i, 300 + 50 * i);
            ids.push_back(add_row(lib, file, 1 + i % 3));
            if (i == 2) {
                // A sound whose file is no longer audio fails, and is named.
                const fs::path broken = lib.in_library("Tones", "broken.mp3");
                write_file(broken, "not audio");
                ids.push_back(add_row(lib, broken, 2));
            }
        }
        // A repeat works on the file its first turn rewrote.
        ids.push_back(ids[1]);
        set_import_workers(workers);
        Outcome out;
        out.answer = lib.call("POST", "/api/sounds/normalize", {{"ids", ids}});
        set_import_workers(0);
        out.rows = lib.column(
            "SELECT id || '|' || filename || '|' || file_size || '|' || duration FROM sounds ORDER BY id");
        out.files = files_under(lib.core->paths.library_dir);
        return out;
    };
    const Outcome one = run(1), four = run(4);
    EXPECT_EQ(one.answer, (Json{{"success", true},
                                {"normalized", 7},
                                {"failed", 1},
                                {"error", "broken.mp3: its file could not be read as audio"}}));
    EXPECT_EQ(four.answer, one.answer);
    EXPECT_EQ(four.rows, one.rows);
    ASSERT_EQ(four.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) EXPECT_TRUE(four.files.at(name) == bytes) << name;
}

// ---- lengths that the header and the decode disagree on ----

namespace {

// The first `bytes` of an MP3 of `seconds`: its Info frame still states the
// whole length.
void make_cut_short(const fs::path& path, double seconds, size_t bytes) {
    const fs::path whole = path.native() + ".whole.mp3";
    make_low_rate_tone(whole, seconds);
    write_file(path, read_file(whole).substr(0, bytes));
    fs::remove(whole);
}

// Two seconds of noise, then silence, encoded VBR without an index: ffprobe
// guesses the length from the first (loud, dense) frame's bit rate.
void make_headerless_vbr(const fs::path& path, int silent_seconds) {
    fs::create_directories(path.parent_path());
    run_tool_ok("ffmpeg", {"-hide_banner",
                           "-loglevel",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           "anoisesrc=d=2:a=0.9:r=44100",
                           "-f",
                           "lavfi",
                           "-i",
                           "anullsrc=r=44100:cl=mono:d=" + std::to_string(silent_seconds),
                           "-filter_complex",
                           "[0][1]concat=n=2:v=0:a=1",
                           "-ac",
                           "1",
                           "-c:a",
                           "libmp3lame",
                           "-q:a",
                           "0",
                           "-write_xing",
                           "0",
                           "-y",
                           path.native()});
}

double stored_duration(TempLibrary& lib) {
    auto rows = lib.column("SELECT duration FROM sounds");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? -1 : std::stod(rows[0]);
}

}  // namespace

// A sound is stored at the length it decodes to where its header says
// otherwise: the first 3 KB of a ten-minute MP3 is no ten-minute sound, and
// a headerless VBR file four times longer than ffprobe guesses is still
// taken whole (no bound on the decode stops it).
TEST(DecodedLength, DecidesWhereTheHeaderDisagrees) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        double header_at_least, header_at_most;  // what ffprobe says
        double stored_at_least, stored_at_most;
    } cases[] = {
        {"truncated rain.mp3", [](const fs::path& p) { make_cut_short(p, 600, 3072); }, 599, 601, 0.1, 4},
        {"long vbr hum.mp3", [](const fs::path& p) { make_headerless_vbr(p, 200); }, 20, 120, 200, 204},
        {"door slam.mp3", [](const fs::path& p) { make_low_rate_tone(p, 30); }, 29.5, 31, 29.5, 31},
    };
    for (const auto& c : cases) {
        for (const char* way_name : {"file import", "add from path", "merge"}) {
            const std::string way = way_name;
            const std::string what = std::string(c.name) + ", " + way;
            TempLibrary lib;
            const fs::path in =
                way == "add from path" ? fs::path(lib.core->paths.downloads_dir) : lib.root / "in";
            c.make(in / c.name);
            const double header = probe_duration(lib.core->paths.tools_dir, (in / c.name).native());
            ASSERT_GE(header, c.header_at_least) << what;
            ASSERT_LE(header, c.header_at_most) << what;
            if (way == "file import") {
                Json r = lib.call("POST", "/api/import/paths", {{"paths", {(in / c.name).native()}}});
                ASSERT_EQ(r["results"][0]["status"], "imported") << what << ": " << r.dump();
            } else if (way == "add from path") {
                auto [status, body] = answer_of(lib, "POST", "/api/sounds/import-local",
                                                {{"filePath", (in / c.name).native()}});
                ASSERT_EQ(status, 200) << what << ": " << body.dump();
            } else {
                ASSERT_EQ(sync_library_folder(lib.core, in.native()), 1) << what;
            }
            const double stored = stored_duration(lib);
            EXPECT_GE(stored, c.stored_at_least) << what;
            EXPECT_LE(stored, c.stored_at_most) << what;
        }
    }
}

// A decoder that writes samples without end is stopped by their count (long
// before its time limit), and the file is refused with that reason.
TEST(DecodedLength, AnEndlessDecoderIsStoppedByItsSampleCount) {
    for (const char* way_name : {"file import", "add from path", "merge"}) {
        const std::string way = way_name;
        TempLibrary lib;
        const fs::path in =
            way == "add from path" ? fs::path(lib.core->paths.downloads_dir) : lib.root / "in";
        make_tone(in / "door slam.mp3", 1);
        const std::string stand_in = (lib.root / "bin" / "ffmpeg").native();
        const std::string pids = (lib.root / "pids").native();
        write_stand_in(stand_in, Misbehaviour::Flood, pids);
        // Only the count can stop it first: the time limits stay the defaults.
        LimitsForTest limits{ToolLimits{}};
        test_hooks::stand_in_tool("ffmpeg", stand_in);
        std::string error;
        if (way == "file import") {
            Json r = lib.call("POST", "/api/import/paths", {{"paths", {(in / "door slam.mp3").native()}}});
            EXPECT_EQ(r["results"][0]["status"], "error") << r.dump();
            error = r["results"][0].value("error", "");
        } else if (way == "add from path") {
            auto [status, body] = answer_of(lib, "POST", "/api/sounds/import-local",
                                            {{"filePath", (in / "door slam.mp3").native()}});
            EXPECT_EQ(status, 500) << body.dump();
            error = body.value("error", "");
        } else {
            // Each file a merge refuses is told on standard error only.
            EXPECT_EQ(sync_library_folder(lib.core, in.native()), 0);
        }
        test_hooks::stand_in_tool("ffmpeg", "");
        if (way != "merge") {
            EXPECT_EQ(error.rfind(kDecodeOverran, 0), 0u) << way << ": " << error;
        }
        EXPECT_TRUE(lib.column("SELECT id FROM sounds").empty()) << way;
        EXPECT_TRUE(files_under(lib.core->paths.library_dir).empty()) << way;
        expect_no_child_left(pids, way);
    }
}

// The bound on a decode: the header's length with its tolerance, or what
// the bytes could hold at the lowest rate real audio takes.
TEST(DecodedLength, TheBoundOnADecode) {
    EXPECT_FALSE(decodable_seconds(0, 1 << 20));
    EXPECT_FALSE(decodable_seconds(NAN, 1 << 20));
    EXPECT_DOUBLE_EQ(*decodable_seconds(10, 0), 10.5);
    EXPECT_DOUBLE_EQ(*decodable_seconds(600, 0), 612);
    EXPECT_DOUBLE_EQ(*decodable_seconds(1, 64000), 1000);
    EXPECT_FALSE(lengths_disagree(600, 590));
    EXPECT_TRUE(lengths_disagree(600, 580));
    EXPECT_FALSE(lengths_disagree(10, 10.4));
    EXPECT_TRUE(lengths_disagree(10, 10.6));
}

// ---- "Normalize all" and the sounds it passes over ----

TEST(NormalizeAll, NamesEverySoundItPassesOver) {
    TempLibrary lib;
    const fs::path inside = lib.in_library("Tones", "tone.mp3");
    make_tone(inside, 1, -20);
    add_row(lib, inside, 1);
    // Rows of a data folder copied from elsewhere: their files lie outside
    // this library's folder, or nowhere.
    for (const char* name : {"rain.mp3", "wind.mp3", "door.mp3", "hum.mp3"}) {
        const fs::path outside = lib.root / "elsewhere" / name;
        make_tone(outside, 0.5);
        add_row(lib, outside, 0.5);
    }
    const fs::path gone = lib.in_library("Tones", "kick.mp3");
    make_tone(gone, 0.5);
    add_row(lib, gone, 0.5);
    fs::remove(gone);
    const std::string before = read_file(lib.root / "elsewhere" / "rain.mp3");

    Json answer = lib.call("POST", "/api/sounds/normalize", Json::object());
    EXPECT_EQ(
        answer,
        (Json{{"success", true},
              {"normalized", 1},
              {"skipped", 5},
              {"skippedGroups",
               {{{"reason", "outsideLibrary"}, {"count", 4}, {"names", {"rain.mp3", "wind.mp3", "door.mp3"}}},
                {{"reason", "missing"}, {"count", 1}, {"names", {"kick.mp3"}}}}}}))
        << answer.dump();
    // A file outside the library folder is never rewritten.
    EXPECT_EQ(read_file(lib.root / "elsewhere" / "rain.mp3"), before);
}

// A cut-short file, stored at the length it decodes to, is normalised like
// any other: its header's length is not held against what ffmpeg writes.
TEST(DecodedLength, ACutShortFileIsNormalised) {
    TempLibrary lib;
    const fs::path source = lib.root / "in" / "truncated rain.mp3";
    make_cut_short(source, 600, 3072);
    Json r = lib.call("POST", "/api/import/paths", {{"paths", {source.native()}}});
    ASSERT_EQ(r["results"][0]["status"], "imported") << r.dump();
    Json answer = lib.call("POST", "/api/sounds/normalize", Json::object());
    EXPECT_EQ(answer, (Json{{"success", true}, {"normalized", 1}})) << answer.dump();
    EXPECT_LT(stored_duration(lib), 4);
}
