// The program's own edits, conversions and imports against tools that lie,
// hang or flood: each fails with a clear error, leaves the library and the
// downloads as they were, and leaves no child running. And a kill at each
// step of an edit, then a start, leaves rows and files agreeing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/archive/leftovers.h"
#include "core/base/file_write.h"
#include "core/convert/converter.h"
#include "core/edit/audio_edit.h"
#include "core/import/file_import.h"
#include "core/import/importer.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"
#include "tests/core/kill_harness.h"
#include "tests/core/stand_in_tools.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace hm::core::testing;
using namespace std::chrono_literals;

namespace {

// Every file under `folder` with its bytes; dot files included, so a left
// temporary file shows.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error-code forms do not throw: a folder that is missing gives an empty map, and an error
    // on the way ends the walk with what was found so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out[it->path().native()] = it->is_regular_file() ? read_file(it->path()) : "(folder)";
    return out;
}

struct FaultLibrary : TempLibrary {
    std::string pids = (root / "pids").native();
    std::string stand_in = (root / "bin" / "ffmpeg").native();

    FaultLibrary() { fs::create_directories(core->paths.downloads_dir); }
    ~FaultLibrary() {
        test_hooks::stand_in_tool("ffmpeg", "");
        test_hooks::stand_in_tool("ffprobe", "");
    }

    // One text per sound, ordered by id, so two snapshots compare with ==. In SQL, joining text
    // with NULL gives NULL, so without IFNULL a sound that has no waveform would lose its whole
    // line.
    std::vector<std::string> rows() {
        return column(
            "SELECT id || '|' || filepath || '|' || duration || '|' || file_size || '|' || "
            "IFNULL(waveform_data, '') FROM sounds ORDER BY id");
    }

    // Polls every 10 ms for up to 6000 rounds, so about a minute at least, until the job is done
    // or has failed. When time runs out it notes a failure and still returns the last answer,
    // because ASSERT macros cannot be used in a function that returns a value.
    Json wait_for_job(const std::string& route, const std::string& id) {
        Json job;
        for (int i = 0; i < 6000; ++i) {
            job = call("GET", route + id);
            std::string s = job.value("status", "");
            if (s == "done" || s == "error") return job;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "job never finished: " << job.dump();
        return job;
    }

    // The converter job a request started ends in `error`, saves nothing and
    // leaves no child of the stand-in running.
    void expect_converter_job_fails(const Json& started, const std::string& error, const std::string& what) {
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // case and still reaches its own clean-up.
        ASSERT_TRUE(started.contains("jobIds")) << started.dump();
        Json job = wait_for_job("/api/convert/status/", started["jobIds"][0]);
        EXPECT_EQ(job["status"], "error") << what;
        EXPECT_NE(job.value("error", "").find(error), std::string::npos) << what << ": " << job.dump();
        EXPECT_TRUE(files_under(core->paths.downloads_dir).empty()) << what;
        expect_no_child_left(pids, what);
    }
};

// What each misbehaviour must be told as, by the part of the program that
// met it.
struct Expected {
    Misbehaviour mode;
    std::string error;  // a part of the error the user reads
};

}  // namespace

// Each of the four faults is met by both operations, eight passes in all. They report differently:
// a failed trim is a failed Result, while normalize succeeds as a request and counts the failure
// in its body.
TEST(ToolFaults, TrimAndNormalizeLeaveTheSoundAsItWas) {
    const Expected cases[] = {
        {Misbehaviour::Silent, "it wrote nothing"},
        {Misbehaviour::Text, "what it wrote is not audio"},
        {Misbehaviour::Hang, "timed out"},
        {Misbehaviour::Flood, "wrote more output than expected"},
    };
    for (bool trim : {true, false}) {
        for (const auto& c : cases) {
            const std::string what =
                std::string(trim ? "trim, ffmpeg " : "normalize, ffmpeg ") + misbehaviour_name(c.mode);
            FaultLibrary lib;
            fs::path file = lib.in_library("Tones", "tone.mp3");
            int64_t id = lib.add_tone_sound(file, 2);
            const auto files = files_under(lib.core->paths.library_dir);
            const auto rows = lib.rows();
            write_stand_in(lib.stand_in, c.mode, lib.pids);
            test_hooks::stand_in_tool("ffmpeg", lib.stand_in);
            LimitsForTest limits(limits_for(c.mode));

            std::string error;
            if (trim) {
                // The range 0.5 to 1.5 lies inside the 2 second tone, so the refusal has to come
                // from the tool and not from the times asked for.
                auto r = trim_sound(lib.core, {{"id", id}, {"startTime", 0.5}, {"endTime", 1.5}});
                ASSERT_FALSE(r.ok()) << what << ": " << r.value().body.dump();
                error = r.error();
            } else {
                auto r = normalize_sounds(lib.core, Json::object());
                ASSERT_TRUE(r.ok()) << what;
                EXPECT_EQ(r.value().body["normalized"], 0) << what;
                EXPECT_EQ(r.value().body["failed"], 1) << what;
                error = r.value().body.value("error", "");
            }
            EXPECT_NE(error.find(c.error), std::string::npos) << what << ": " << error;
            // Comparing names and bytes together catches a rewritten sound as well as a leftover
            // temporary file, which would show up as an extra entry.
            EXPECT_EQ(files_under(lib.core->paths.library_dir), files) << what;
            EXPECT_EQ(lib.rows(), rows) << what;
            expect_no_child_left(lib.pids, what);
        }
    }
}

// With the real ffmpeg: a row that claims more than its file holds is cut
// by what the file holds, and a trim past the file's end changes nothing.
TEST(ToolFaults, TrimOfARowLongerThanItsFile) {
    FaultLibrary lib;
    fs::path file = lib.in_library("Tones", "short.mp3");
    int64_t id = lib.add_tone_sound(file, 1);
    {
        // The inner block gives the mutex back before the calls below. A std::mutex is not
        // recursive, so a call that took it on this thread while it was still held would never
        // return.
        std::lock_guard<std::mutex> lock(lib.core->db_mutex);
        ASSERT_TRUE(execute(lib.core->db, "UPDATE sounds SET duration = 10 WHERE id = ?", {id}).ok());
    }
    const std::string before = read_file(file);
    const auto rows = lib.rows();
    // 3 to 6 fits the 10 seconds the row claims but lies wholly past the 1 second in the file. A
    // check against the row alone would let it through.
    auto past = trim_sound(lib.core, {{"id", id}, {"startTime", 3}, {"endTime", 6}});
    ASSERT_FALSE(past.ok());
    EXPECT_NE(past.error().find("after the sound's end"), std::string::npos) << past.error();
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(lib.rows(), rows);

    // Here the start is inside the file and only the end is past it, so the cut runs to the file's
    // end: 1 - 0.5 leaves about 0.5 seconds, not the 5.5 asked for.
    auto tail = trim_sound(lib.core, {{"id", id}, {"startTime", 0.5}, {"endTime", 6}});
    ASSERT_TRUE(tail.ok()) << tail.error();
    EXPECT_NEAR(tail.value().body["duration"].get<double>(), 0.5, 0.05);
    // Probing the file itself makes sure the answer's duration and size describe what is on disk
    // and were not just worked out from the request.
    auto probed = probe_media(lib.core->paths.tools_dir, file.native());
    ASSERT_TRUE(probed.ok() && probed->audio);
    EXPECT_NEAR(probed->audio_seconds, 0.5, 0.05);
    EXPECT_EQ(tail.value().body["file_size"], fs::file_size(file));
}

TEST(ToolFaults, FileConversionSavesNothing) {
    const Expected cases[] = {
        {Misbehaviour::Silent, "ffmpeg failed to convert the file"},
        {Misbehaviour::Text, "ffmpeg did not write a playable file"},
        {Misbehaviour::Hang, "ffmpeg stopped writing output"},
        {Misbehaviour::Flood, "ffmpeg wrote more output than expected"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("conversion, ffmpeg ") + misbehaviour_name(c.mode);
        FaultLibrary lib;
        // The source is kept under `in`, apart from the downloads folder, because that folder must
        // be empty when the job has failed.
        const std::string source = (lib.root / "in" / "rain.wav").native();
        make_tone(source, 1);
        write_stand_in(lib.stand_in, c.mode, lib.pids);
        test_hooks::stand_in_tool("ffmpeg", lib.stand_in);
        LimitsForTest limits(limits_for(c.mode));
        lib.expect_converter_job_fails(
            lib.call("POST", "/api/convert/files", {{"paths", {source}}, {"format", "mp3"}}), c.error, what);
    }
}

TEST(ToolFaults, LinkDownloadSavesNothing) {
    // Retries go through this pause; one that returns at once keeps the four cases from waiting
    // between attempts. It stays set for the whole loop and is taken out after it.
    set_download_retry_pause([](int) {});
    const Expected cases[] = {
        {Misbehaviour::Silent, "Download completed but no output file was found"},
        {Misbehaviour::Text, "yt-dlp did not write a playable file"},
        {Misbehaviour::Hang, "stopped writing output"},
        {Misbehaviour::Flood, "wrote more output than expected"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("link download, yt-dlp ") + misbehaviour_name(c.mode);
        FaultLibrary lib;
        write_stand_in(ytdlp_bundle_path(lib.core->paths.tools_dir), c.mode, lib.pids);
        LimitsForTest limits(limits_for(c.mode));
        lib.expect_converter_job_fails(
            lib.call("POST", "/api/convert", {{"url", "https://www.youtube.com/watch?v=abc"}}), c.error,
            what);
    }
    set_download_retry_pause(nullptr);
}

// A link import runs yt-dlp twice, for the metadata and for the download, and each fault is tried
// at both. The same hang reads differently: the metadata step ends with "timed out", the download
// with "stopped writing output".
TEST(ToolFaults, LinkImportAddsNothing) {
    set_ytdlp_retry_pause([](std::chrono::milliseconds) {});
    const std::string metadata = R"({"title": "Door Slam", "uploader": "x", "duration": 1})";
    struct Case {
        Misbehaviour mode;
        bool at_download;  // the metadata step answers properly
        std::string error;
    } cases[] = {
        {Misbehaviour::Silent, false, "yt-dlp gave no information about the link"},
        {Misbehaviour::Text, false, "parse error"},
        {Misbehaviour::Hang, false, "timed out"},
        {Misbehaviour::Flood, false, "wrote more output than expected"},
        {Misbehaviour::Silent, true, "yt-dlp did not write a playable file: it wrote nothing"},
        {Misbehaviour::Text, true, "yt-dlp did not write a playable file: what it wrote is not audio"},
        {Misbehaviour::Hang, true, "stopped writing output"},
        {Misbehaviour::Flood, true, "wrote more output than expected"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("link import, yt-dlp ") + misbehaviour_name(c.mode) +
                                 (c.at_download ? " at the download" : " at the metadata");
        FaultLibrary lib;
        write_stand_in(lib.core->paths.tools_dir + "/yt-dlp", c.mode, lib.pids,
                       c.at_download ? metadata : "");
        LimitsForTest limits(limits_for(c.mode));
        Json started = lib.call("POST", "/api/import", {{"url", "https://www.youtube.com/watch?v=abc"}});
        ASSERT_TRUE(started.contains("jobIds")) << started.dump();
        Json job = lib.wait_for_job("/api/import/status/", started["jobIds"][0]);
        EXPECT_EQ(job["status"], "error") << what;
        EXPECT_NE(job.value("error", "").find(c.error), std::string::npos) << what << ": " << job.dump();
        EXPECT_TRUE(lib.rows().empty()) << what;
        // Folders made for the import may stay, but a regular file carries its bytes instead of
        // "(folder)" and so fails here, whatever its name.
        for (const auto& [path, bytes] : files_under(lib.core->paths.library_dir))
            EXPECT_EQ(bytes, "(folder)") << what << ": " << path;
        expect_no_child_left(lib.pids, what);
    }
    set_ytdlp_retry_pause(nullptr);
}

// Measuring a dropped file with broken ffmpeg and ffprobe ends, and leaves
// nothing running.
TEST(ToolFaults, FileImportMeasuringEnds) {
    for (Misbehaviour mode : kMisbehaviours) {
        const std::string what = std::string("file import, ffmpeg and ffprobe ") + misbehaviour_name(mode);
        FaultLibrary lib;
        const std::string source = (lib.root / "in" / "Door Slam.mp3").native();
        make_tone(source, 1);
        write_stand_in(lib.stand_in, mode, lib.pids);
        test_hooks::stand_in_tool("ffmpeg", lib.stand_in);
        test_hooks::stand_in_tool("ffprobe", lib.stand_in);
        LimitsForTest limits(limits_for(mode, true));
        // Unlike the link tests this call has no job to poll, so its return is itself the proof
        // that measuring ended. One path in must give one result; what the result says is left
        // open.
        auto answer = import_file_paths(*lib.core, Json{{"paths", {source}}});
        ASSERT_TRUE(answer.ok()) << what << ": " << answer.error();
        EXPECT_EQ(answer.value().body["results"].size(), 1u) << what;
        expect_no_child_left(lib.pids, what);
    }
}

// ---- kills ----

namespace {

// What a start makes of a library that a kill left, at once (a start a
// moment after the kill): the journal finished, then the start-up sweep
// with the cut-off a start gives it.
void start_after_kill(const DataPaths& paths) {
    CoreState core;
    core.paths = paths;
    core.db = open_library_db(paths.db_path).value();
    // Keep this order: a sweep run first could take away a working file that an interrupted edit
    // still needs to be finished.
    auto finished = finish_interrupted_sound_edits(core);
    EXPECT_TRUE(finished.ok()) << (finished.ok() ? "" : finished.error());
    sweep_leftovers(core, std::chrono::system_clock::now() - std::chrono::seconds(1));
    sqlite3_close(core.db);
}

}  // namespace

// `prepare` builds a new library, `operation` does one edit on it through a connection of its own,
// and the check then plays the next start and compares row with file. The kill may come before or
// after the new file is in place, so the check accepts the old or the new state, but never a mix
// of the two.
TEST(ToolFaults, KillAtEachStepOfAnEditThenAStartLeavesRowAndFileAgreeing) {
    for (bool trim : {true, false}) {
        const std::string what = trim ? "trim" : "normalize";
        std::optional<FaultLibrary> lib;
        fs::path file;
        int64_t id = 0;
        auto prepare = [&] {
            lib.reset();
            lib.emplace();
            file = lib->in_library("Tones", "tone.mp3");
            id = lib->add_tone_sound(file, 3, -20);
            // A user's own file, named much like a temporary one.
            write_file(lib->in_library("Tones", ".hm-norm-my take.mp3"), "mine");
            // The fixture's connection is closed so that it is not open during the edit that gets
            // killed. The pointer is cleared too, because a closed handle must not be used or
            // closed again.
            sqlite3_close(lib->core->db);
            lib->core->db = nullptr;
        };
        auto operation = [&] {
            auto core = std::make_shared<CoreState>();
            core->paths = lib->core->paths;
            core->db = open_library_db(core->paths.db_path).value();
            if (trim) {
                auto r = trim_sound(core, {{"id", id}, {"startTime", 0.5}, {"endTime", 2}});
                return r.ok() && r.value().status == 200;
            }
            auto r = normalize_sounds(core, Json::object());
            return r.ok() && r.value().body["normalized"] == 1;
        };
        int steps = kill_at_each_step(prepare, operation, [&](int step) {
            start_after_kill(lib->core->paths);
            // The check reads rows through the fixture, whose connection `prepare` closed, so it
            // needs a new one. It is opened after the recovery and therefore sees the repaired
            // rows.
            lib->core->db = open_library_db(lib->core->paths.db_path).value();
            const std::string at = what + ", killed at step " + std::to_string(step);
            auto size = lib->column("SELECT file_size FROM sounds WHERE id = " + std::to_string(id));
            ASSERT_EQ(size.size(), 1u) << at;
            // For a trim of 0.5 to 2, either the old 3 second file or the new 1.5 second one may
            // be there. The stored size must be that of whichever file is on disk.
            EXPECT_EQ(std::stoll(size[0]), static_cast<long long>(fs::file_size(file))) << at;
            auto probed = probe_media(lib->core->paths.tools_dir, file.native());
            ASSERT_TRUE(probed.ok() && probed->audio) << at;
            const double stored =
                std::stod(lib->column("SELECT duration FROM sounds WHERE id = " + std::to_string(id))[0]);
            // A normalised sound keeps its duration; a trimmed one stores
            // what its file now holds.
            EXPECT_NEAR(stored, trim ? probed->audio_seconds : 3, 0.1) << at;
            // Whatever moment the kill came, no temporary file is left and
            // the user's file stays.
            std::vector<std::string> left;
            for (const auto& [path, bytes] : files_under(file.parent_path())) left.push_back(path);
            // The map is sorted by path and '.' comes before 't', so the user's dot file is
            // expected first. Any leftover would make the list longer.
            EXPECT_EQ(left, (std::vector<std::string>{
                                lib->in_library("Tones", ".hm-norm-my take.mp3").native(), file.native()}))
                << at;
        });
        // If the harness found next to no steps, the checks above would hardly run and the test
        // would pass without proof; this lower bound prevents that.
        EXPECT_GE(steps, 3) << what;
    }
}

// ---- the program's end ----

// However the program ends, no tool of it runs on: a kill -9, which runs
// nothing of ours, still takes the tool along. The run is on a thread of its
// own, as a request's is.
TEST(ToolFaults, AKilledProgramLeavesNoToolRunning) {
    FaultLibrary lib;
    const std::string script = (lib.root / "bin" / "waits").native();
    // The shell notes its pid and then becomes `sleep` through exec, which keeps the pid. The
    // number in the file is therefore that of the long-running tool itself.
    write_file(script, "#!/bin/sh\necho $$ >> '" + lib.pids + "'\nexec sleep 1000\n");
    ::chmod(script.c_str(), 0755);
    pid_t program = ::fork();
    // The child leaves through _exit, so neither the fixture's destructor nor the remaining tests
    // run a second time in the copied process.
    if (program == 0) {
        std::thread run([&] { run_with_timeout(script, {}); });
        run.join();
        ::_exit(0);
    }
    // The kill must not come before the tool runs, or there would be nothing to outlive the
    // program. The pid in the file is the sign to go on.
    for (int i = 0; i < 6000 && read_file(lib.pids).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(read_file(lib.pids).empty()) << "the tool never started";
    ::kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    const pid_t tool = std::stoi(read_file(lib.pids));
    // The answer is kept before the clean-up below, which kills a surviving tool so that a failed
    // test does not leave a `sleep 1000` behind.
    const bool gone = pid_gone(tool);
    EXPECT_TRUE(gone) << "the tool outlived the killed program";
    if (!gone) ::kill(tool, SIGKILL);
}

// A run still going when the program ends is stopped with its whole group,
// new runs are refused, and the working folders of unfinished work go.
TEST(ToolFaults, ProgramEndStopsEveryChildAndRemovesWorkingPaths) {
    FaultLibrary lib;
    const std::string working = (lib.root / "downloads" / ".hollowmere-convert-x").native();
    fs::create_directories(working);
    const std::string script = (lib.root / "bin" / "waits").native();
    // The script puts a sleep in the background, notes that pid and then its own, and waits.
    // Stopping only the script would leave the sleep, so both pids together test that the whole
    // group is stopped.
    write_file(script, "#!/bin/sh\nsleep 1000 &\necho $! >> '" + lib.pids + "'\necho $$ >> '" + lib.pids +
                           "'\nwait\n");
    ::chmod(script.c_str(), 0755);
    pid_t pid = ::fork();
    if (pid == 0) {
        // This object's destructor never runs, because the child ends with _exit. The folder can
        // therefore only be gone later if stop_tool_runs_for_exit removed it.
        WorkingPath kept(working);
        std::thread run([&] { run_with_timeout(script, {}); });
        for (int i = 0; i < 1000 && read_file(lib.pids).size() < 4; ++i) std::this_thread::sleep_for(10ms);
        stop_tool_runs_for_exit();
        // The script would wait 1000 seconds by itself, so this join returns soon only if the call
        // above really ended the run.
        run.join();
        // The child's exit status carries the answer to the parent: 0 when the late run was
        // refused, 2 when it was let through.
        const bool refused = !run_with_timeout("/bin/true", {}).ok();
        ::_exit(refused ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start after the end was not refused";
    expect_no_child_left(lib.pids, "the program's end");
    EXPECT_FALSE(fs::exists(working));
}
