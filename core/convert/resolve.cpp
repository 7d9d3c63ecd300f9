/*
 * Turns a request body into a command line for an embedded Python script, runs it, and turns the
 * line it prints back into an API answer. A request goes from handle_resolve_add through
 * resolve_add_request_of_body to resolve_add_to_timeline, which checks the file and the library on
 * disk, starts the interpreter and gives its output to parse_resolve_answer. Inside the script a
 * dry run ends before the first change; otherwise the clip is imported if needed, missing audio
 * tracks are added, the clip is placed, and only then aligned. The C++ side holds no state between
 * calls; the argument order and the "OK:"/"ERR:" prefixes are the contract between the two halves.
 */
#include "core/convert/resolve.h"

#include <filesystem>
#include <system_error>

#include "core/base/file_read.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

namespace {

// Run as `python3 -c SCRIPT path track dry_run align mute_a1`. It prints
// exactly one "OK:text" or "ERR:text" line and exits with status 0; each
// check that fails ends it at once. Nothing is changed in Resolve before
// every check that can fail without changing anything has passed.
constexpr std::string_view kBridgeScript = R"PY(import re
import sys


def answer(kind, text):
    sys.stdout.write(kind + ":" + text + "\n")
    sys.stdout.flush()
    sys.exit(0)


def fail(text):
    answer("ERR", text)


path = sys.argv[1]
track = int(sys.argv[2])
dry_run = sys.argv[3] == "1"
align = sys.argv[4] == "1"
mute_a1 = sys.argv[5] == "1"

try:
    import DaVinciResolveScript as dvr
except Exception as error:
    fail("DaVinci Resolve's scripting library isn't installed (" + str(error) + ")")

resolve = dvr.scriptapp("Resolve")
if not resolve:
    fail("Can't reach DaVinci Resolve. Open it, and set Preferences \u2192 System \u2192 General \u2192 "
         "External scripting using: Local")

project = resolve.GetProjectManager().GetCurrentProject()
if not project:
    fail("No project is open in DaVinci Resolve")
timeline = project.GetCurrentTimeline()
if not timeline:
    fail("Open a timeline in DaVinci Resolve first")


def timecode_frames(timecode, fps):
    drop = ";" in timecode
    h, m, s, f = (int(part) for part in re.split("[:;]", timecode))
    n = round(fps)
    total = ((h * 3600 + m * 60 + s) * n) + f
    if drop:
        d = round(0.066666 * fps)
        mins = 60 * h + m
        total -= d * (mins - mins // 10)
    return total


def as_number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


fps = float(timeline.GetSetting("timelineFrameRate"))
timecode = timeline.GetCurrentTimecode()
record = (timeline.GetStartFrame() + timecode_frames(timecode, fps)
          - timecode_frames(timeline.GetStartTimecode(), fps))
pool = project.GetMediaPool()


def find_clip(folder):
    for clip in folder.GetClipList() or []:
        if clip.GetClipProperty("File Path") == path:
            return clip
    for sub in folder.GetSubFolderList() or []:
        found = find_clip(sub)
        if found:
            return found
    return None


def clip_length(clip):
    frames = str(clip.GetClipProperty("Frames") or "").replace(",", "").strip()
    if re.fullmatch("[0-9]+", frames) and int(frames) > 0:
        return int(frames)
    duration = str(clip.GetClipProperty("Duration") or "")
    clip_fps = as_number(clip.GetClipProperty("FPS"))
    if clip_fps is None:
        clip_fps = fps
    if duration.count(":") + duration.count(";") == 3:
        return timecode_frames(duration, clip_fps)
    return 0


clip = find_clip(pool.GetRootFolder())
length = clip_length(clip) if clip else 0

if timeline.GetTrackCount("audio") >= track:
    end = record + max(length, 1)
    for item in timeline.GetItemListInTrack("audio", track) or []:
        if item.GetStart() < end and item.GetEnd() > record:
            fail("Audio " + str(track) + " already has a clip at the playhead. "
                 "Move the playhead to a gap and try again.")

reference = None
if align:
    if not callable(getattr(timeline, "AutoAlignClips", None)):
        fail("This version of DaVinci Resolve can't auto-align from scripts (needs Resolve 21)")
    for index in range(1, timeline.GetTrackCount("video") + 1):
        for item in timeline.GetItemListInTrack("video", index) or []:
            if item.GetStart() <= record and item.GetEnd() > record:
                reference = item
                break
        if reference:
            break
    if not reference:
        fail("No video clip under the playhead to align to. Put the playhead over your video and try again.")

if dry_run:
    text = "Ready: " + timeline.GetName() + " \u00b7 A" + str(track) + " at " + timecode
    if align:
        text += " \u00b7 align to " + reference.GetName()
    answer("OK", text)

if not clip:
    imported = pool.ImportMedia([path])
    if not imported:
        fail("Resolve couldn't import this file")
    clip = imported[0]
    length = clip_length(clip)
if length <= 0:
    fail("Resolve couldn't read the file's length")

while timeline.GetTrackCount("audio") < track:
    if not timeline.AddTrack("audio", "stereo"):
        fail("Couldn't add audio track " + str(track))

placed = pool.AppendToTimeline([{
    "mediaPoolItem": clip,
    "startFrame": 0,
    "endFrame": length - 1,
    "mediaType": 2,
    "trackIndex": track,
    "recordFrame": record,
}])
if not placed:
    fail("Resolve didn't place the clip")
new_item = placed[0]

if not align:
    answer("OK", "Added to " + timeline.GetName() + " \u00b7 A" + str(track) + " at " + timecode)


def same(a, b):
    try:
        return a.GetUniqueId() == b.GetUniqueId()
    except Exception:
        return a == b


def track_of(item):
    return item.GetTrackTypeAndIndex()[1]


def place(item, start, index):
    item.SetStart(start)
    if track_of(item) != index:
        item.SetTrackIndex(index)


group = [reference] + [item for item in (reference.GetLinkedItems() or []) if not same(item, new_item)]
remembered = [(item, item.GetStart(), track_of(item)) for item in group]
reference_start = reference.GetStart()
new_start = new_item.GetStart()
options = {
    "SyncUsing": resolve.AUTO_ALIGN_CLIPS_USING_WAVEFORM,
    "UseTrack": resolve.AUTO_ALIGN_CLIPS_WAVEFORM_TRACK_AUTOMATIC,
}
if not timeline.AutoAlignClips(group + [new_item], options):
    fail("Added to A" + str(track) + ", but Resolve couldn't auto-align it with " + reference.GetName()
         + " (the waveforms may not match)")

delta = reference.GetStart() - reference_start
if delta != 0:
    for item, start, index in remembered:
        place(item, start, index)
    place(new_item, new_item.GetStart() - delta, track)
shift = new_item.GetStart() - new_start

suffix = ""
if mute_a1 and track != 1 and timeline.GetTrackCount("audio") >= 1:
    if timeline.SetTrackEnable("audio", 1, False) and not timeline.GetIsTrackEnabled("audio", 1):
        suffix = " \u00b7 A1 muted"
    else:
        suffix = " \u00b7 couldn't mute A1"

answer("OK", "Added to A" + str(track) + " and aligned to " + reference.GetName() + " (moved "
       + ("+" if shift >= 0 else "") + str(shift) + " frames)" + suffix)
)PY";

// Lines as the script's output is read: split at line feeds, one carriage
// return before a line feed dropped, no empty line after a final one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the caller's text, so that text must outlive them. For example
    // "a\r\nb\r" gives "a" and "b\r": the second carriage return stays because no line feed
    // follows it. Empty text gives no lines, while a blank line in the middle is kept as an empty
    // view.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // After an unterminated last line this steps one past the size, which is enough to end the
        // loop.
        start = end + 1;
    }
    return lines;
}

}  // namespace

// These are the arguments after the interpreter's own name. Python puts "-c" in sys.argv[0], so
// the path arrives as argv[1] and the flags as argv[3] to argv[5]; a change of order here needs
// the same change in the script.
std::vector<std::string> resolve_bridge_arguments(const ResolveAddRequest& request) {
    // The script compares each flag with the text "1", so any other spelling, such as "true",
    // would read as off.
    auto bit = [](bool value) { return std::string(value ? "1" : "0"); };
    return {"-c",
            std::string(kBridgeScript),
            request.path,
            std::to_string(request.track < 1 ? 1u : request.track),
            bit(request.dry_run),
            bit(request.align),
            bit(request.mute_a1)};
}

// The script imports DaVinciResolveScript by name, which works only if its "Modules" folder is on
// Python's search path. UTF-8 output is forced because the answers contain characters such as the
// middle dot, which Python could fail to print under a plain ASCII locale.
std::vector<std::pair<std::string, std::string>> resolve_bridge_environment(const ResolveInstall& install) {
    return {{"RESOLVE_SCRIPT_API", install.scripting_dir},
            {"RESOLVE_SCRIPT_LIB", install.library},
            {"PYTHONPATH", (fs::path(install.scripting_dir) / "Modules").string()},
            {"PYTHONIOENCODING", "utf-8"}};
}

// The exit status plays no part here: the script exits with 0 for its own failures too, so the
// prefix alone tells success from failure.
Result<std::string> parse_resolve_answer(std::string_view stdout_bytes, std::string_view stderr_text) {
    // The cleaned copy has to be a named local, since the lines below are views into it.
    const std::string out = valid_utf8(stdout_bytes);
    const auto lines = split_lines(out);
    // Searching from the end lets other output come before the answer, for instance text printed
    // while the scripting module loads.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        // The prefix is cut off and the rest is returned unchanged, so "OK:Ready: Main" becomes
        // "Ready: Main", with its own colon kept.
        if (line.size() >= 3 && line.substr(0, 3) == "OK:") return std::string(line.substr(3));
        if (line.size() >= 4 && line.substr(0, 4) == "ERR:") return make_error(std::string(line.substr(4)));
    }
    // Reached when the script died without answering. An uncaught Python exception ends its
    // traceback with the line that names the error, so the last line is the most useful one to
    // show.
    const std::string err = valid_utf8(stderr_text);
    const auto err_lines = split_lines(err);
    std::string last = err_lines.empty() ? std::string("no output") : std::string(err_lines.back());
    return make_error("Resolve didn't answer (" + last + ")");
}

// Both paths are checked before Python starts, so the common failures get a plain message instead
// of an import error from the script. The script's own refusals come back as errors through
// parse_resolve_answer.
Result<std::string> resolve_add_to_timeline(const ResolveAddRequest& request, const ResolveInstall& install) {
    std::error_code ec;
    // The error_code form keeps a failed look-up from throwing out of the request.
    if (request.path.empty() || !fs::exists(request.path, ec)) return make_error("The file no longer exists");
    if (!fs::exists(install.library, ec))
        return make_error("DaVinci Resolve isn't installed in /opt/resolve");

    RunOptions options;
    options.limit = tool_limits().resolve_bridge;
    options.extra_env = resolve_bridge_environment(install);
    // A run that fails here gave no output to read. A script that started and then crashed is
    // handled further down, by parse_resolve_answer.
    auto run = run_with_timeout(install.interpreter, resolve_bridge_arguments(request), options);
    if (!run) {
        // The runner says "Failed to start {program}: {system text}"; the
        // user is told only the system's text.
        std::string text = run.error();
        const std::string prefix = "Failed to start " + install.interpreter + ": ";
        // rfind with position 0 tests only the start of the text, so "Failed to start
        // /usr/bin/python3: No such file or directory" is cut to "No such file or directory", and
        // an error worded differently passes through whole.
        if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
        return make_error("Couldn't run Python to talk to Resolve: " + text);
    }
    return parse_resolve_answer(run->stdout, run->stderr);
}

// Every failure becomes a 409 with its text, whether the body had no path, Resolve is closed or
// the track is occupied.
ApiResponse handle_resolve_add(const Json& body, const ResolveInstall& install) {
    auto result = resolve_add_to_timeline(resolve_add_request_of_body(body), install);
    if (!result) return error_response_owned(409, result.error());
    return ApiResponse{Json{{"message", valid_utf8(result.value())}}, 200};
}

// Reading never fails: a field that is absent or of the wrong type keeps its default. A body that
// is not an object leaves the path empty, which resolve_add_to_timeline then refuses.
ResolveAddRequest resolve_add_request_of_body(const Json& body) {
    ResolveAddRequest request;
    if (!body.is_object()) return request;
    if (auto path = body.find("path"); path != body.end()) request.path = text_or_bytes(*path).value_or("");
    // A negative number, a fraction or a string keeps track 3. Zero is accepted here and raised to
    // 1 in resolve_bridge_arguments.
    if (auto track = body.find("track"); track != body.end()) {
        // A track beyond 32 bits would wrap to a small one; it takes the default.
        if (track->is_number_unsigned() && track->get<uint64_t>() <= UINT32_MAX)
            request.track = static_cast<uint32_t>(track->get<uint64_t>());
        else if (track->is_number_integer() && track->get<int64_t>() >= 0 &&
                 track->get<int64_t>() <= UINT32_MAX)
            request.track = static_cast<uint32_t>(track->get<int64_t>());
    }
    // Only a JSON true switches a flag on; 1 and "true" count as off. The type test must come
    // before get<bool>, which throws on other types.
    auto flag = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_boolean() && it->get<bool>();
    };
    request.dry_run = flag("dryRun");
    request.align = flag("align");
    request.mute_a1 = flag("muteA1");
    return request;
}

}  // namespace hm::core
