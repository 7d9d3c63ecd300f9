/*
 * Runs trim_sound and normalize_sounds on generated tones in temporary libraries, and checks the
 * reply, the file on disk and the database row against each other. Loudness, length and codec are
 * measured again with ffmpeg and ffprobe rather than taken from the reply. Failures and races are
 * brought about from outside the edit: by a second thread, by a hook called at a named step, or by
 * shell scripts standing in for the two tools. The hook and the scripts are not tied to one
 * library, so a test that sets them has to take them away again before its library goes.
 */
#include "core/edit/audio_edit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "core/base/file_write.h"
#include "core/db/library.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace hm::core::testing;

namespace {

std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
    return run_tool_ok(program, args);
}

// Puts the sounds of these tests in one folder, "Tones", so that a test can list that folder and
// see each file an edit left behind. The one-argument in_library hides the base's version, which
// also takes the folder.
struct Library : TempLibrary {
    int64_t add_tone(const fs::path& file, double seconds, double volume_db = 0, int freq = 440) {
        return add_tone_sound(file, seconds, volume_db, freq);
    }
    fs::path in_library(const std::string& name) const { return TempLibrary::in_library("Tones", name); }
};

// The result keeps the newline ffprobe prints after the name, which is why callers compare with
// "pcm_s16le\n".
std::string codec_of(const fs::path& file) {
    return run_ok("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                              "-of", "default=nw=1:nk=1", file.native()});
}

// Decodes the whole file through the ebur128 filter into a null output and reads the figure from
// stderr, where ffmpeg writes its report. If no figure is found the expectation fails and 0 is
// returned, which is also far from the -16 that callers look for.
double integrated_loudness(const fs::path& file) {
    auto r = run_checked(
        "ffmpeg", {"-hide_banner", "-nostats", "-i", file.native(), "-af", "ebur128", "-f", "null", "-"},
        std::nullopt, false);
    EXPECT_TRUE(r.ok());
    std::smatch m;
    std::string text = r.ok() ? r.value().stderr : "";
    // The summary at the end holds the integrated figure.
    auto pos = text.rfind("Integrated loudness:");
    // The filter also logs running "I:" figures while it works, so the search starts at the last
    // heading. A summary line "I: -16.0 LUFS" then gives -16.
    std::string tail = pos == std::string::npos ? "" : text.substr(pos);
    EXPECT_TRUE(std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) << text;
    return m.empty() ? 0 : std::stod(m[1]);
}

}  // namespace

// A refused request is still an ok() result: the refusal is in the status and the error text of
// its value. The cases pin down that an id must be a JSON integer, so "1" and 5.0 are both
// refused, and that a range of no length, 1 to 1, is refused like a reversed one.
TEST(Trim, RejectsBadInput) {
    Library lib;
    int64_t id = lib.add_tone(lib.in_library("a.mp3"), 2);
    struct Case {
        Json body;
        int status;
        std::string error;
    } cases[] = {
        {{{"id", 0}, {"startTime", 0}, {"endTime", 1}}, 400, "Missing id, startTime, or endTime"},
        {{{"id", std::to_string(id)}, {"startTime", 0}, {"endTime", 1}},
         400,
         "Missing id, startTime, or endTime"},
        {{{"id", 5.0}, {"startTime", 0}, {"endTime", 1}}, 400, "Missing id, startTime, or endTime"},
        {{{"id", id}, {"startTime", "0"}, {"endTime", 1}}, 400, "Missing id, startTime, or endTime"},
        {{{"id", id}, {"startTime", 1}, {"endTime", 0.5}},
         400,
         "startTime must be at least 0 and less than endTime"},
        {{{"id", id}, {"startTime", -1}, {"endTime", 1}},
         400,
         "startTime must be at least 0 and less than endTime"},
        {{{"id", id}, {"startTime", 1}, {"endTime", 1}},
         400,
         "startTime must be at least 0 and less than endTime"},
        {{{"id", 999}, {"startTime", 0}, {"endTime", 1}}, 404, "Sound not found"},
        {Json::array(), 400, "Missing id, startTime, or endTime"},
    };
    for (const auto& c : cases) {
        auto r = trim_sound(lib.core, c.body);
        ASSERT_TRUE(r.ok()) << c.body.dump();
        EXPECT_EQ(r.value().status, c.status) << c.body.dump();
        EXPECT_EQ(r.value().body["error"], c.error) << c.body.dump();
    }
}

// Cutting 1.5 to 3 out of a four second tone should leave 1.5 seconds. The reply and ffprobe are
// each held to that within 0.1, as a compressed file need not end exactly on the requested time.
TEST(Trim, CutsTheFileAndStoresItsMeasuredLength) {
    Library lib;
    fs::path mp3 = lib.in_library("tone.mp3");
    int64_t id = lib.add_tone(mp3, 4);
    auto r = trim_sound(lib.core, {{"id", id}, {"startTime", 1.5}, {"endTime", 3}});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().status, 200) << r.value().body.dump();
    const Json& sound = r.value().body;
    EXPECT_NEAR(sound["duration"].get<double>(), 1.5, 0.1);
    EXPECT_EQ(sound["waveform_data"].size(), 200u);
    auto probed = run_ok("ffprobe",
                         {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp3.native()});
    EXPECT_NEAR(std::stod(probed), 1.5, 0.1);
    EXPECT_EQ(sound["file_size"], fs::file_size(mp3));
    EXPECT_FALSE(fs::exists(mp3.native() + ".trim.mp3"));

    // Past the end: the stored length is what the file holds, not the range.
    auto past = trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 60}});
    ASSERT_TRUE(past.ok());
    EXPECT_NEAR(past.value().body["duration"].get<double>(), 1.5, 0.1);
}

TEST(Trim, KeepsTheSoundsOwnKindOfData) {
    Library lib;
    fs::path wav = lib.in_library("tone.wav");
    int64_t id = lib.add_tone(wav, 3);
    auto r = trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 1}});
    ASSERT_TRUE(r.ok() && r.value().status == 200) << (r.ok() ? r.value().body.dump() : r.error());
    EXPECT_EQ(codec_of(wav), "pcm_s16le\n");
}

// The row is in the database but its path lies outside the library folder. Trim answers as if
// there were no such sound, while normalize still succeeds and counts nothing; the file must keep
// its size through both.
TEST(Trim, NeverTouchesFilesOutsideTheLibrary) {
    Library lib;
    fs::path outside = lib.root / "elsewhere" / "precious.mp3";
    int64_t id = lib.add_tone(outside, 2);
    auto bytes_before = fs::file_size(outside);
    auto r = trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 1}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().status, 404);
    EXPECT_EQ(fs::file_size(outside), bytes_before);
    auto n = normalize_sounds(lib.core, {{"ids", {id}}});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value().body["normalized"], 0);
    EXPECT_EQ(fs::file_size(outside), bytes_before);
}

// The tones start on either side of the target, one made at -30 dB and one at -2 dB, so the gain
// has to work upwards and downwards. The WAV must also still hold 16-bit PCM afterwards.
TEST(Normalize, BringsTonesToTheTargetLoudness) {
    Library lib;
    fs::path quiet = lib.in_library("quiet.mp3");
    fs::path loud = lib.in_library("loud.wav");
    int64_t a = lib.add_tone(quiet, 10, -30, 440);
    int64_t b = lib.add_tone(loud, 12, -2, 880);
    lib.add_tone(lib.in_library("gone.mp3"), 1);
    fs::remove(lib.in_library("gone.mp3"));
    // A body without ids takes in the whole library, including the row whose file was just
    // removed.
    auto r = normalize_sounds(lib.core, Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    // The sound whose file is gone is passed over, and said so.
    EXPECT_EQ(
        dump_compact(r.value().body),
        R"({"success":true,"normalized":2,"skipped":1,"skippedGroups":[{"reason":"missing","count":1,"names":["gone.mp3"]}]})");
    EXPECT_NEAR(integrated_loudness(quiet), -16, 1);
    EXPECT_NEAR(integrated_loudness(loud), -16, 1);
    EXPECT_EQ(codec_of(loud), "pcm_s16le\n");

    // Repeats count twice; anything but an integer id is passed over.
    auto ids = normalize_sounds(lib.core, {{"ids", {a, a, std::to_string(b), 7.5}}});
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids.value().body["normalized"], 2);
}

// Library file names keep inner dots, so a sound may be named exactly what a
// fixed temporary name beside another sound would be.
TEST(AudioEditTemporaryFiles, NeverMeetAnotherSoundsFile) {
    struct Case {
        const char* neighbour;
        bool trim;
    } cases[] = {{"boom.mp3.trim.mp3", true}, {"boom.mp3.norm.mp3", false}};
    // Each neighbour is named after the edit it is tried with: .trim for a trim, .norm for a
    // normalisation. Its bytes and its stored path must both come through the edit of boom.mp3
    // unchanged.
    for (const auto& c : cases) {
        Library lib;
        int64_t boom = lib.add_tone(lib.in_library("boom.mp3"), 3, -20, 440);
        fs::path other = lib.in_library(c.neighbour);
        int64_t other_id = lib.add_tone(other, 2, -6, 880);
        const std::string before = read_file(other);
        auto r = c.trim ? trim_sound(lib.core, {{"id", boom}, {"startTime", 0}, {"endTime", 1}})
                        : normalize_sounds(lib.core, {{"ids", {boom}}});
        ASSERT_TRUE(r.ok() && r.value().status == 200) << c.neighbour;
        EXPECT_EQ(read_file(other), before) << c.neighbour;
        EXPECT_EQ(lib.column("SELECT filepath FROM sounds WHERE id = " + std::to_string(other_id)),
                  std::vector<std::string>{other.native()});
        // Nothing is left beside the sounds but the two files themselves.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(other.parent_path())) names.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted before comparing. "boom.mp3"
        // comes first, being the start of the other name.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"boom.mp3", c.neighbour}));
    }
}

// Whatever order a delete and an edit of one sound meet in, a sound without
// a row never keeps a file, and the edit's temporary file is gone too.
TEST(AudioEditTemporaryFiles, DeleteRacingAnEditLeavesNoFile) {
    // Even rounds trim and odd rounds normalize, three of each. From round 2 on the deleting
    // thread yields first, which gives the edit a better chance to start ahead of it.
    for (int round = 0; round < 6; ++round) {
        Library lib;
        fs::path file = lib.in_library("race.mp3");
        int64_t id = lib.add_tone(file, 4);
        const bool trim = round % 2 == 0;
        std::thread edit([&] {
            auto r = trim ? trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 2}})
                          : normalize_sounds(lib.core, {{"ids", {id}}});
            // Only ok() is checked, because the edit may find the sound either present or already
            // deleted, and both are proper outcomes.
            EXPECT_TRUE(r.ok());
        });
        if (round >= 2) std::this_thread::yield();
        Json deleted = lib.call("DELETE", "/api/sounds/" + std::to_string(id));
        edit.join();
        EXPECT_EQ(deleted["success"], true);
        EXPECT_TRUE(lib.column("SELECT id FROM sounds").empty());
        EXPECT_TRUE(fs::is_empty(file.parent_path())) << "round " << round;
    }
}

// A delete that comes while an edit of its file runs waits for the edit, and
// then removes the edited file.
TEST(AudioEditTemporaryFiles, DeleteWaitsForTheEditOfItsFile) {
    Library lib;
    fs::path file = lib.in_library("held.mp3");
    int64_t id = lib.add_tone(file, 1);
    // The test holds the file's turn itself in place of a running edit. The optional lets it give
    // the turn up at a chosen moment instead of at the end of the scope.
    std::optional<SoundFileTurn> edit(std::in_place, file.native());
    Json deleted;
    std::thread del([&] { deleted = lib.call("DELETE", "/api/sounds/" + std::to_string(id)); });
    bool queued = false;
    // Polls until one waiter is counted, for at most 6000 steps of 10 ms, about a minute. On a
    // timeout the test carries on, so that the thread is still joined.
    for (int i = 0; i < 6000 && !(queued = SoundFileTurn::waiting() == 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(queued) << "the delete did not wait for the edit";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(lib.column("SELECT COUNT(*) FROM sounds"), std::vector<std::string>{"1"});
    // The turn must be given up before the join, since the delete is waiting for it and would
    // never finish.
    edit.reset();
    del.join();
    EXPECT_EQ(deleted["success"], true);
    EXPECT_FALSE(fs::exists(file));
}

namespace {
// The hook is a plain function and cannot capture anything, so the test hands it the library
// through this pointer. While it is null the hook does nothing.
TempLibrary* g_dropping_library = nullptr;
// Takes the sound's row away while ffmpeg is about to write, as anything
// removing rows without waiting for the file would.
void drop_rows_before_writing(const char* step) {
    if (std::string_view(step) != "write" || !g_dropping_library) return;
    // The hook takes the database mutex itself, so an edit must not be holding it when it reaches
    // the "write" step.
    std::lock_guard<std::mutex> lock(g_dropping_library->core->db_mutex);
    EXPECT_TRUE(execute(g_dropping_library->core->db, "DELETE FROM sounds", {}).ok());
}
}  // namespace

// An edit whose row went away meanwhile renames nothing over the file and
// leaves no temporary file behind.
TEST(AudioEditTemporaryFiles, EditWhoseRowWentAwayKeepsNoFile) {
    for (bool trim : {true, false}) {
        Library lib;
        fs::path file = lib.in_library("vanishing.mp3");
        int64_t id = lib.add_tone(file, 2);
        const std::string before = read_file(file);
        g_dropping_library = &lib;
        set_crash_point_hook(&drop_rows_before_writing);
        auto r = trim ? trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 1}})
                      : normalize_sounds(lib.core, {{"ids", {id}}});
        // Hook and pointer are cleared before the first ASSERT, which may leave the test early and
        // destroy the library they refer to.
        set_crash_point_hook(nullptr);
        g_dropping_library = nullptr;
        ASSERT_TRUE(r.ok());
        // The two edits report a vanished row differently: a trim is about one sound and answers
        // 404, while a normalisation only leaves it out of its count.
        if (trim) {
            EXPECT_EQ(r.value().status, 404);
        } else {
            EXPECT_EQ(r.value().body["normalized"], 0);
        }
        EXPECT_EQ(read_file(file), before) << (trim ? "trim" : "normalize");
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"vanishing.mp3"}) << (trim ? "trim" : "normalize");
    }
}

TEST(Trim, StoresPeaksInTheirShortestForm) {
    Library lib;
    fs::path file = lib.in_library("half-silent.mp3");
    int64_t id = lib.add_tone(file, 4);
    // Two seconds of silence, then a tone: the trimmed peaks hold zeros.
    const std::string remade = file.native() + ".remade.mp3";
    run_ok("ffmpeg",
           {"-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,2)\\,0\\,sin(880*t)):d=4", remade});
    // The row was made for the plain tone. Renaming the new file over it keeps the path, so the
    // trim has to take its peaks from the new content.
    fs::rename(remade, file);
    auto r = trim_sound(lib.core, {{"id", id}, {"startTime", 0}, {"endTime", 3}});
    ASSERT_TRUE(r.ok() && r.value().status == 200);
    const std::string stored =
        lib.column("SELECT waveform_data FROM sounds WHERE id = " + std::to_string(id))[0];
    std::vector<double> peaks = parse_json(stored).get<std::vector<double>>();
    EXPECT_EQ(peaks.front(), 0);
    // Parsing the stored text and writing it again must give the same text. A longer spelling of a
    // number would parse to the same value but fail here.
    EXPECT_EQ(stored, peaks_to_json(peaks)) << stored.substr(0, 80);
}

// ---- the one ffmpeg run of a normalisation ----

namespace {

// Stands in for ffprobe, noting each run, so a test sees whether the
// probes were asked.
class CountedProbe {
public:
    // Create this after the sounds are added, so that only probes made by the edit are counted.
    // The real ffprobe is looked up before the script takes its place, as the script has to call
    // the real one.
    explicit CountedProbe(const fs::path& root)
        : script_((root / "bin" / "ffprobe").native()), calls_((root / "ffprobe-runs").native()) {
        const std::string real = resolve_tool("ffprobe", "");
        // Each run adds one line to the log, then exec hands over to the real tool with the same
        // arguments, so its output and exit status reach the caller unchanged.
        write_file(script_, "#!/bin/sh\necho run >> '" + calls_ + "'\nexec '" + real + "' \"$@\"\n");
        ::chmod(script_.c_str(), 0755);
        test_hooks::stand_in_tool("ffprobe", script_);
    }
    ~CountedProbe() { test_hooks::stand_in_tool("ffprobe", ""); }
    size_t runs() const {
        const std::string text = read_file(calls_);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    std::string script_, calls_;
};

// A stand-in ffmpeg: the real one run as `command` says ("$real" is its
// path), left in place for the life of the object.
class WrappedFfmpeg {
public:
    // The command goes into the script as it stands, after the line that sets real, so it follows
    // shell quoting and must pass on "$@" itself.
    WrappedFfmpeg(const fs::path& root, const std::string& command)
        : script_((root / "bin" / "ffmpeg").native()) {
        write_file(script_, "#!/bin/sh\nreal='" + resolve_tool("ffmpeg", "") + "'\n" + command + "\n");
        ::chmod(script_.c_str(), 0755);
        test_hooks::stand_in_tool("ffmpeg", script_);
    }
    ~WrappedFfmpeg() { test_hooks::stand_in_tool("ffmpeg", ""); }

private:
    std::string script_;
};

}  // namespace

// A sound of each kind the library keeps is normalised by ffmpeg alone: its
// report carries everything the probes would have told.
TEST(NormalizeReport, EachKindOfSoundTakesOneRunAndNoProbe) {
    for (const char* ext : {".mp3", ".wav", ".flac", ".ogg", ".m4a"}) {
        Library lib;
        const fs::path file = lib.in_library(std::string("tone") + ext);
        lib.add_tone(file, 2, -30);
        const std::string before = read_file(file);
        CountedProbe probe(lib.root);
        auto r = normalize_sounds(lib.core, Json::object());
        ASSERT_TRUE(r.ok()) << ext;
        // The whole reply is compared, so a skipped or failed entry would show up as well as a
        // wrong count.
        EXPECT_EQ(dump_compact(r.value().body), R"({"success":true,"normalized":1})") << ext;
        EXPECT_NE(read_file(file), before) << ext;
        EXPECT_EQ(probe.runs(), 0u) << ext;
    }
}

// Where ffmpeg's report does not say all, or says something is wrong, the
// probes are asked and decide as they always have, with their own words.
TEST(NormalizeReport, WhereTheReportLeavesDoubtTheProbesDecide) {
    // The first two commands rewrite only ffmpeg's report and keep its exit status, so the sound
    // is still normalised. The third puts -t 0.5 before the input, which cuts the two second tone
    // to half a second with exit 0. The last lets ffmpeg finish its work and then reports failure.
    const struct {
        const char* what;
        const char* command;
        const char* error;  // the start of the reply's error; nullptr: normalised
        // Two probe runs are expected where ffmpeg exits 0 and its result needs checking, and one
        // where it exits with an error.
        size_t probes;
    } cases[] = {
        {"Duration N/A",
         "\"$real\" \"$@\" 2> \"$0.log\"; rc=$?\nsed 's/Duration: [^,]*/Duration: N\\/A/' \"$0.log\" "
         ">&2\nexit $rc",
         nullptr, 2},
        {"no audio stream listed in the output",
         "\"$real\" \"$@\" 2> \"$0.log\"; rc=$?\nsed '/^Output #0/,$ s/: Audio: /: Data: /' \"$0.log\" "
         ">&2\nexit $rc",
         nullptr, 2},
        {"exits 0 having written a short file", "exec \"$real\" -t 0.5 \"$@\"",
         "tone.mp3: ffmpeg did not normalize it: what it wrote lasts 0.5", 2},
        {"fails after writing", "\"$real\" \"$@\"; exit 1", "tone.mp3: Command failed: ", 1},
    };
    for (const auto& c : cases) {
        Library lib;
        const fs::path file = lib.in_library("tone.mp3");
        lib.add_tone(file, 2, -30);
        const std::string before = read_file(file);
        // Size and duration are joined into one string per row, so a single comparison shows that
        // a failed edit left the stored values alone.
        const auto rows = lib.column("SELECT file_size || '|' || duration FROM sounds");
        CountedProbe probe(lib.root);
        WrappedFfmpeg ffmpeg(lib.root, c.command);
        auto r = normalize_sounds(lib.core, Json::object());
        ASSERT_TRUE(r.ok()) << c.what;
        const Json& body = r.value().body;
        if (c.error) {
            EXPECT_EQ(body["normalized"], 0) << c.what;
            EXPECT_EQ(body["failed"], 1) << c.what;
            // rfind from position 0 tests for a prefix: the rest of the message, such as further
            // digits of the length, may vary.
            EXPECT_EQ(body.value("error", "").rfind(c.error, 0), 0u) << c.what << ": " << body.dump();
            EXPECT_EQ(read_file(file), before) << c.what;
            EXPECT_EQ(lib.column("SELECT file_size || '|' || duration FROM sounds"), rows) << c.what;
        } else {
            EXPECT_EQ(dump_compact(body), R"({"success":true,"normalized":1})") << c.what;
            EXPECT_NE(read_file(file), before) << c.what;
        }
        EXPECT_EQ(probe.runs(), c.probes) << c.what;
        // Failed edits must clear up their temporary file too. The logs of the rewriting commands
        // lie beside the script in bin, so they do not appear in this listing.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"tone.mp3"}) << c.what;
    }
}
