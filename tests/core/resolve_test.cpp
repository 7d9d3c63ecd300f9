#include "core/convert/resolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core_fixture.h"

namespace fs = std::filesystem;

namespace hm::core {
namespace {

using testing::make_temp_dir;
using testing::read_file;

// The stream is a temporary, so the file is closed before its mode is set and before a test runs
// it; Linux refuses to execute a file that is still open for writing. An existing file is
// replaced, which lets a test swap its interpreter at the same path.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// The last line that starts with exactly OK: or ERR: wins. In the third case "noise" is passed
// over, "OK: spaced " is taken, and the earlier ERR line no longer counts. A bare OK or a
// lowercase ok: is no answer; the last line of stderr then gives the reason. A trailing carriage
// return is dropped, but spaces stay.
TEST(ResolveAnswer, ReadsTheLastAnswerLineFromTheEnd) {
    // The text is the expected value when ok is true and the expected error otherwise. In the last
    // case the byte c3 opens a two-byte sequence that never ends, so it becomes U+FFFD; the text
    // later goes into a JSON reply, which has to be valid UTF-8.
    struct Case {
        std::string out, err;
        bool ok;
        std::string text;
    } cases[] = {
        {"OK:Added\n", "", true, "Added"},
        {"OK:first\r\nERR:second\r\n", "", false, "second"},
        {"ERR:no\nOK: spaced \nnoise\n", "", true, " spaced "},  // not trimmed
        {"OK:\n", "", true, ""},
        {"OK\nERR\n", "warn\nTraceback\nValueError: bad\n", false, "Resolve didn't answer (ValueError: bad)"},
        {"", "", false, "Resolve didn't answer (no output)"},
        {"ok:lower\n", "only line", false, "Resolve didn't answer (only line)"},
        {"OK:caf\xc3\n", "", true, "caf\xef\xbf\xbd"},  // invalid UTF-8 replaced
    };
    for (const auto& c : cases) {
        auto r = parse_resolve_answer(c.out, c.err);
        ASSERT_EQ(r.ok(), c.ok) << c.out;
        EXPECT_EQ(c.ok ? r.value() : r.error(), c.text) << c.out;
    }
}

// Holds a temporary install whose parts exist only as far as the bridge needs them. The
// interpreter is left at its default, and tests that want a shell script in its place set it
// themselves.
class ResolveBridge : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir("hm-resolve");
        media = root + "/clip.wav";
        write_file(media, "RIFF");
        install.scripting_dir = root + "/Scripting";
        install.library = root + "/fusionscript.so";
        // An empty library file is enough, since these tests need it to exist but don't load it.
        // The scripting directory is only named here, not created.
        write_file(install.library, "");
    }
    void TearDown() override {
        // With an error code, a failed removal can't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root, media;
    ResolveInstall install;
};

TEST_F(ResolveBridge, ChecksBeforeStartingAnInterpreter) {
    // The script touches this marker before it answers, so a missing marker proves that neither of
    // the first two refusals started a process.
    const std::string marker = root + "/started";
    install.interpreter = root + "/python";
    write_file(install.interpreter, "#!/bin/sh\ntouch '" + marker + "'\necho OK:ran\n", fs::perms(0755));

    ResolveAddRequest gone;
    gone.path = root + "/missing.wav";
    EXPECT_EQ(resolve_add_to_timeline(gone, install).error(), "The file no longer exists");

    // Works on a copy, so that only the library is missing and the shared install stays usable
    // below. The message names /opt/resolve even though this install lies elsewhere.
    ResolveInstall absent = install;
    absent.library = root + "/no/fusionscript.so";
    auto reply = handle_resolve_add(Json{{"path", media}}, absent);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body.dump(), R"({"error":"DaVinci Resolve isn't installed in /opt/resolve"})");
    EXPECT_FALSE(fs::exists(marker));

    // Here the earlier checks pass and starting the process is what fails, so the system's own
    // error text ends the message.
    ResolveInstall no_python = install;
    no_python.interpreter = root + "/no-python";
    EXPECT_EQ(resolve_add_to_timeline(ResolveAddRequest{media}, no_python).error(),
              "Couldn't run Python to talk to Resolve: No such file or directory");
}

TEST_F(ResolveBridge, PassesArgumentsAndEnvironmentToTheScript) {
    install.interpreter = root + "/python";
    // The script first insists on -c and on a program that begins with "import re", answering ERR
    // otherwise. It then echoes the five arguments, their total count and four environment
    // variables. The noise line before the answer and its CRLF ending also put the parser to work.
    write_file(install.interpreter,
               "#!/bin/sh\n"
               "[ \"$1\" = -c ] || { echo 'ERR:no -c'; exit 0; }\n"
               "case \"$2\" in 'import re'*) ;; *) echo 'ERR:no script'; exit 0 ;; esac\n"
               "echo noise\n"
               "printf 'OK:%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\\r\\n' \"$3\" \"$4\" \"$5\" \"$6\" \"$7\" \"$#\" "
               "\"$RESOLVE_SCRIPT_API\" \"$RESOLVE_SCRIPT_LIB\" \"$PYTHONPATH\" \"$PYTHONIOENCODING\"\n",
               fs::perms(0755));
    // A variable the program already has is replaced, not doubled.
    setenv("PYTHONIOENCODING", "latin-1", 1);
    // PYTHONPATH must be exactly the Modules directory, and the encoding utf-8, not the latin-1
    // set just above.
    const std::string env =
        install.scripting_dir + "|" + install.library + "|" + install.scripting_dir + "/Modules|utf-8";
    // The expected fields are track, dry run, align, mute and argument count. No track, 2.5 and -2
    // all give track 3, while 0 gives track 1. Flags count only as JSON booleans, so 1 and "true"
    // are read as off.
    struct Case {
        Json body;
        std::string args;
    } cases[] = {
        {Json{{"path", media}}, "3|0|0|0|7"},
        {Json{{"path", media}, {"track", 0}}, "1|0|0|0|7"},
        {Json{{"path", media}, {"track", 2.5}, {"dryRun", true}}, "3|1|0|0|7"},
        {Json{{"path", media}, {"track", 5}, {"align", true}, {"muteA1", true}}, "5|0|1|1|7"},
        {Json{{"path", media}, {"track", -2}, {"dryRun", 1}, {"muteA1", "true"}}, "3|0|0|0|7"},
    };
    for (const auto& c : cases) {
        auto reply = handle_resolve_add(c.body, install);
        EXPECT_EQ(reply.status, 200) << c.body.dump();
        EXPECT_EQ(reply.body.dump(), Json({{"message", media + "|" + c.args + "|" + env}}).dump());
    }
}

// Both scripts exit with status 0, so success depends on the answer line and not on the exit
// status.
TEST_F(ResolveBridge, ScriptErrorsAndSilenceAnswer409) {
    install.interpreter = root + "/python";
    write_file(install.interpreter, "#!/bin/sh\necho 'ERR:Open a timeline in DaVinci Resolve first'\n",
               fs::perms(0755));
    auto refused = handle_resolve_add(Json{{"path", media}}, install);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"], "Open a timeline in DaVinci Resolve first");

    write_file(install.interpreter, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    EXPECT_EQ(handle_resolve_add(Json{{"path", media}}, install).body["error"],
              "Resolve didn't answer (no output)");
}

TEST(ResolveRoute, AnswersNotInstalledOnThisMachine) {
    // The request can't carry an install of its own, so the route looks in the real location and
    // this answer can only be expected where Resolve is absent.
    if (fs::exists("/opt/resolve/libs/Fusion/fusionscript.so")) GTEST_SKIP() << "Resolve is installed here";
    std::string root = make_temp_dir("hm-resolve-route");
    auto state = std::make_shared<CoreState>();
    state->paths = testing::paths_under(root);
    write_file(root + "/a.wav", "RIFF");
    auto reply = dispatch_api(state, "POST", {"resolve", "add"}, {}, Json{{"path", root + "/a.wav"}});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 409);
    EXPECT_EQ(reply->body.dump(), R"({"error":"DaVinci Resolve isn't installed in /opt/resolve"})");
    // Neither the file nor Resolve exists for this request, and the answer is about the file: that
    // check comes first.
    auto gone = dispatch_api(state, "POST", {"resolve", "add"}, {}, Json{{"path", root + "/b.wav"}});
    EXPECT_EQ(gone->body.dump(), R"({"error":"The file no longer exists"})");
    fs::remove_all(root);
}

// ---- the embedded script, run by the real interpreter against a stand-in
// of Resolve's scripting module ----

constexpr const char* kFakeResolveModule = R"PY(
import json, os
S = json.load(open(os.environ["FAKE_RESOLVE"]))
LOG = os.environ["FAKE_RESOLVE"] + ".log"

def log(*parts):
    with open(LOG, "a") as f:
        f.write(" ".join(str(p) for p in parts) + "\n")

class Item:
    def __init__(self, name, start, end, kind, track):
        self.name, self.start, self.end, self.kind, self.track = name, start, end, kind, track
        self.linked = []
    def GetStart(self): return self.start
    def GetEnd(self): return self.end
    def GetName(self): return self.name
    def GetLinkedItems(self): return self.linked
    def GetUniqueId(self): return str(id(self))
    def GetTrackTypeAndIndex(self): return [self.kind, self.track]
    def SetStart(self, start):
        self.end += start - self.start
        self.start = start
        log("SetStart", self.name, start)
    def SetTrackIndex(self, track): self.track = track

class Clip:
    def __init__(self, props): self.props = props
    def GetClipProperty(self, key): return self.props.get(key)

class Folder:
    def __init__(self, spec):
        self.clips = [Clip(p) for p in spec.get("clips", [])]
        self.subs = [Folder(s) for s in spec.get("subs", [])]
    def GetClipList(self): return self.clips
    def GetSubFolderList(self): return self.subs

class Timeline:
    def __init__(self):
        self.tracks = {"audio": [[Item(*i) for i in t] for t in S.get("audio", [[], []])],
                       "video": [[Item(*i) for i in t] for t in S.get("video", [])]}
        for t in self.tracks["video"]:
            for item in t:
                item.linked = [Item(item.name + " audio", item.start, item.end, "audio", 1)]
        self.enabled = True
        if S.get("can_align"):
            self.AutoAlignClips = self.align
    def GetName(self): return "Edit 1"
    def GetSetting(self, key): return S["fps"]
    def GetStartFrame(self): return S.get("start_frame", 0)
    def GetCurrentTimecode(self): return S["tc"]
    def GetStartTimecode(self): return S.get("start_tc", "00:00:00:00")
    def GetTrackCount(self, kind): return len(self.tracks[kind])
    def GetItemListInTrack(self, kind, index): return self.tracks[kind][index - 1]
    def AddTrack(self, kind, sub):
        log("AddTrack", kind, sub)
        self.tracks[kind].append([])
        return True
    def align(self, items, options):
        log("Align", len(items), options["SyncUsing"], options["UseTrack"])
        for item in items[:-1]:
            item.SetStart(item.start + S.get("ref_move", 0))
        items[-1].SetStart(items[-1].start + S.get("new_move", 0))
        return True
    def SetTrackEnable(self, kind, index, on):
        log("SetTrackEnable", kind, index, on)
        self.enabled = on
        return True
    def GetIsTrackEnabled(self, kind, index): return self.enabled

class Pool:
    def __init__(self, timeline):
        self.root = Folder(S.get("pool", {}))
        self.timeline = timeline
    def GetRootFolder(self): return self.root
    def ImportMedia(self, paths):
        log("ImportMedia", paths[0])
        return [Clip({"File Path": paths[0], "Frames": "48"})]
    def AppendToTimeline(self, infos):
        i = infos[0]
        log("Append", i["startFrame"], i["endFrame"], i["mediaType"], i["trackIndex"], i["recordFrame"])
        item = Item("new", i["recordFrame"], i["recordFrame"] + i["endFrame"] + 1, "audio", i["trackIndex"])
        self.timeline.tracks["audio"][i["trackIndex"] - 1].append(item)
        return [item]

class Project:
    def __init__(self):
        self.timeline = Timeline()
        self.pool = Pool(self.timeline)
    def GetCurrentTimeline(self): return self.timeline
    def GetMediaPool(self): return self.pool

class Resolve:
    AUTO_ALIGN_CLIPS_USING_WAVEFORM = "waveform"
    AUTO_ALIGN_CLIPS_WAVEFORM_TRACK_AUTOMATIC = "automatic"
    def GetProjectManager(self): return self
    def GetCurrentProject(self): return Project()

def scriptapp(name):
    return None if S.get("closed") else Resolve()
)PY";

class ResolveScript : public ResolveBridge {
protected:
    void SetUp() override {
        ResolveBridge::SetUp();
        // Skipping in SetUp keeps the test body from running, while TearDown still does and
        // removes the directory made by the base.
        if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
        write_file(install.scripting_dir + "/Modules/DaVinciResolveScript.py", kFakeResolveModule);
        scenario = root + "/scenario.json";
        // The interpreter inherits this variable and the module reads it on import, so the path is
        // set once and each run only rewrites the file behind it.
        setenv("FAKE_RESOLVE", scenario.c_str(), 1);
    }
    // Runs the script on `request` with the stand-in in `state` and
    // answers the reply text and the stand-in's log of calls.
    std::pair<std::string, std::string> run(const Json& state, ResolveAddRequest request) {
        write_file(scenario, state.dump());
        fs::remove(scenario + ".log");
        // The path is always the fixture's clip, so tests fill in only the options they care
        // about.
        request.path = media;
        auto r = resolve_add_to_timeline(request, install);
        return {r.ok() ? "OK " + r.value() : "ERR " + r.error(), read_file(scenario + ".log")};
    }
    std::string scenario;
};

TEST_F(ResolveScript, ReportsWhyItCannotPlaceTheClip) {
    // At 24 frames per second the playhead is 10 seconds past the start timecode, or 240 frames.
    // Added to the start frame 86400, that gives record frame 86640.
    Json base = {{"fps", "24"}, {"tc", "01:00:10:00"}, {"start_tc", "01:00:00:00"}, {"start_frame", 86400}};
    Json closed = base;
    closed["closed"] = true;
    EXPECT_EQ(
        run(closed, {}).first,
        "ERR Can't reach DaVinci Resolve. Open it, and set Preferences \u2192 System \u2192 General \u2192 "
        "External scripting using: Local");

    // The playhead (record frame 86640) lies inside the clip on A3.
    Json busy = base;
    // The two empty arrays are A1 and A2. The third holds a clip over frames 86600 to 86700 on A3,
    // the track used when a request names none.
    busy["audio"] = {Json::array(), Json::array(), {{"sfx", 86600, 86700, "audio", 3}}};
    auto [text, log] = run(busy, {});
    EXPECT_EQ(text,
              "ERR Audio 3 already has a clip at the playhead. Move the playhead to a gap and try again.");
    EXPECT_EQ(log, "");  // nothing imported or added

    ResolveAddRequest align;
    align.align = true;
    EXPECT_EQ(run(base, align).first,
              "ERR This version of DaVinci Resolve can't auto-align from scripts (needs Resolve 21)");
    Json can_align = base;
    can_align["can_align"] = true;
    EXPECT_EQ(
        run(can_align, align).first,
        "ERR No video clip under the playhead to align to. Put the playhead over your video and try again.");

    fs::remove_all(install.scripting_dir + "/Modules");
    EXPECT_EQ(
        run(base, {}).first,
        "ERR DaVinci Resolve's scripting library isn't installed (No module named 'DaVinciResolveScript')");
}

TEST_F(ResolveScript, DryRunAddAndDropFrameTimecode) {
    Json base = {{"fps", "24"}, {"tc", "01:00:10:00"}, {"start_tc", "01:00:00:00"}, {"start_frame", 86400}};
    ResolveAddRequest dry;
    // The scenario has only two audio tracks, so A3 doesn't exist yet. A dry run still reports it
    // as ready and must not create it, hence the empty log.
    dry.dry_run = true;
    auto [ready, ready_log] = run(base, dry);
    EXPECT_EQ(ready, "OK Ready: Edit 1 \u00b7 A3 at 01:00:10:00");
    EXPECT_EQ(ready_log, "");

    // Not in the pool: imported, two tracks added up to A4, placed at the playhead.
    ResolveAddRequest a4;
    a4.track = 4;
    auto [added, log] = run(base, a4);
    EXPECT_EQ(added, "OK Added to Edit 1 \u00b7 A4 at 01:00:10:00");
    // The Append line lists start frame, end frame, media type, track and record frame. The end
    // frame is inclusive, so the imported clip's 48 frames run from 0 to 47.
    EXPECT_EQ(log, "ImportMedia " + media +
                       "\nAddTrack audio stereo\nAddTrack audio stereo\nAppend 0 47 2 4 86640\n");

    // Already in a pool subfolder with "1,234" frames; 29.97 drop-frame:
    // 00:10:00;00 is 18000 - 2 * (10 - 1) = 17982 frames.
    Json drop = {{"fps", "29.97"},
                 {"tc", "00:10:00;00"},
                 {"start_tc", "00:00:00;00"},
                 {"pool", {{"subs", {{{"clips", {{{"File Path", media}, {"Frames", " 1,234 "}}}}}}}}}};
    auto [pooled, pooled_log] = run(drop, {});
    EXPECT_EQ(pooled, "OK Added to Edit 1 \u00b7 A3 at 00:10:00;00");
    // The log has no ImportMedia because the clip is found by its file path. Its frame count loses
    // the spaces and the comma, so 1234 frames end at 1233. One added track is enough to reach A3.
    EXPECT_EQ(pooled_log, "AddTrack audio stereo\nAppend 0 1233 2 3 17982\n");
}

TEST_F(ResolveScript, AlignKeepsTheVideoInPlaceAndMutesA1) {
    Json state = {{"fps", "25"},   {"tc", "00:00:04:00"}, {"can_align", true},
                  {"ref_move", 5}, {"new_move", 17},      {"video", {{{"Interview", 50, 500, "video", 1}}}}};
    ResolveAddRequest request;
    request.align = true;
    request.mute_a1 = true;
    auto [text, log] = run(state, request);
    // Resolve moved the video by 5 and the clip by 17: the video goes back,
    // the clip keeps its move relative to it (+12).
    EXPECT_EQ(text, "OK Added to A3 and aligned to Interview (moved +12 frames) \u00b7 A1 muted");
    // The three items are the video, its linked audio and the new clip. Single lines are searched
    // for, so this test doesn't fix their order in the log.
    EXPECT_NE(log.find("Align 3 waveform automatic\n"), std::string::npos) << log;
    // The alignment took Interview from 50 to 55, and this call puts it back.
    EXPECT_NE(log.find("SetStart Interview 50\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SetTrackEnable audio 1 False\n"), std::string::npos) << log;

    // With the video unmoved, the clip's own move of -3 is reported as it is, sign included.
    state["ref_move"] = 0;
    state["new_move"] = -3;
    request.track = 1;  // muting A1 is skipped when the clip goes on A1
    auto [back, back_log] = run(state, request);
    EXPECT_EQ(back, "OK Added to A1 and aligned to Interview (moved -3 frames)");
    EXPECT_EQ(back_log.find("SetTrackEnable"), std::string::npos);
}

}  // namespace
}  // namespace hm::core
