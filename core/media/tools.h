// External programs: finding them and running them.
//
// Sections:
//   tool lookup      resolve_tool, ytdlp_bundle_path, tool_available
//   process runners  run_with_timeout, run_checked, run_streaming
//
// Programs are started with an argument vector, never through a shell.
// Standard input is /dev/null, the environment is inherited, both output
// pipes are drained by reader threads, every child is started in its own
// process group so that a time-out also ends whatever it started, and each
// asks the kernel to kill it when this process ends, however it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

// yt-dlp options and failure explanations, waveform peaks and duration live
// beside the runners; one include brings all of them.
#include "core/media/audio_probe.h"
#include "core/media/tools_ytdlp.h"

namespace hm::core {

// ---- tool lookup ----

// This machine's unpacked yt-dlp bundle inside the tools folder; the
// updater installs the downloaded build there.
std::string ytdlp_bundle_path(const std::string& tools_dir);

// The path to run for a bare program name: the downloaded yt-dlp first (for
// exactly "yt-dlp"), then /opt/homebrew/bin, /usr/local/bin, /usr/bin, else
// the name itself so that spawning searches PATH. Never fails, never caches.
std::string resolve_tool(std::string_view name, const std::string& tools_dir);

// True when resolve_tool found a path, else asks /usr/bin/which.
bool tool_available(std::string_view name, const std::string& tools_dir);

// ---- process runners ----

struct ToolOutput {
    std::string stdout;            // raw bytes, unchanged
    std::string stderr;            // decoded, invalid UTF-8 replaced by U+FFFD
    std::optional<int> exit_code;  // absent when a signal ended the program
};

struct StreamedOutput {
    std::string stdout_tail;  // last <= 65,536 bytes, starting on a character
    std::string stderr_tail;
    std::optional<int> exit_code;
};

inline constexpr std::chrono::milliseconds kRunPollInterval{20};
inline constexpr std::chrono::seconds kRunCheckedLimit{30};
inline constexpr size_t kStreamReadSize = 8192;
inline constexpr size_t kStreamTailLimit = 65536;

// What one run may write. Standard output is the product of a collecting
// run and is kept whole up to its bound; past it the run fails. Standard
// error keeps only its tail. A stream that goes on past its total fails the
// run too, so a flooding program ends early instead of at its time limit.
inline constexpr size_t kCollectedOutputLimit = size_t{64} << 20;
inline constexpr size_t kErrorTailLimit = 65536;
inline constexpr size_t kErrorOutputLimit = size_t{64} << 20;
inline constexpr size_t kStreamedOutputLimit = size_t{64} << 20;

// Time limits of the program's own tool runs. Tests shorten them with
// set_tool_limits; every run reads them when it starts.
//
// The runs over a whole sound (trim, loudness normalisation, decoding for
// the peaks) take time in proportion to its length, so their limit is a base
// plus a share of the sound's duration: one second per second of sound lets
// the tool run at real time, far slower than any machine decodes or encodes
// audio. ffmpeg reports its progress at least twice a second, on standard
// error or, where asked to with -progress, on standard output (the decode
// for the peaks streams samples there), so such a run that falls silent for
// `media_silence` has hung, however long the sound.
struct ToolLimits {
    std::chrono::milliseconds edit = kRunCheckedLimit;           // trim, loudness normalisation: base
    std::chrono::milliseconds probe = std::chrono::seconds(60);  // ffprobe of one file: base
    std::chrono::milliseconds waveform =
        std::chrono::minutes(5);            // ffmpeg decoding a file for its peaks: base
    double media_seconds_per_second = 1.0;  // added to those bases per second of the sound
    std::chrono::milliseconds probe_per_mib =
        std::chrono::seconds(1);  // added to the probe's base per MiB of file
    std::chrono::milliseconds media_silence =
        std::chrono::minutes(1);  // an edit or decode quiet this long has hung
    std::chrono::milliseconds link_metadata = std::chrono::minutes(3);  // yt-dlp --dump-json
    std::chrono::milliseconds link_download = std::chrono::hours(2);    // yt-dlp writing the library's file
    std::chrono::milliseconds conversion = std::chrono::hours(6);       // a converter job's ffmpeg or yt-dlp
    // A long run that writes nothing at all for this long has hung.
    std::chrono::milliseconds silence = std::chrono::minutes(15);
    std::chrono::milliseconds which = std::chrono::seconds(10);
    std::chrono::milliseconds resolve_bridge = std::chrono::minutes(2);
};
ToolLimits tool_limits();
void set_tool_limits(const ToolLimits& limits);

// The limit of a run over a whole sound of `sound_seconds` (0 or less, or
// not a number, when not known: the base alone).
std::chrono::milliseconds media_run_limit(std::chrono::milliseconds base, double sound_seconds,
                                          const ToolLimits& limits);
// The limit of an ffprobe run over a file of `file_bytes`.
std::chrono::milliseconds probe_run_limit(uint64_t file_bytes, const ToolLimits& limits);

// Names and values set for the child on top of the inherited environment.
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// Sets a variable for this process alone (what a library it loads reads as
// it starts), unless the user has set it: the programs it runs are not given
// it. Only before any thread starts, since the environment cannot be changed
// while another thread reads it (a font lookup, a library starting up).
void set_own_environment(const std::string& name, const std::string& value);
// What a program we run is given: our environment without what was set for
// this process alone, with `extra` replacing any variable of the same name.
std::vector<std::string> child_environment(const EnvironmentAdditions& extra = {});

// Receives standard output as it arrives, on the reader thread, in pieces
// of any size. When it throws, the rest is drained and the run fails.
using OutputSink = std::function<void(const char* data, size_t size)>;

// Thrown by an OutputSink that has seen enough to know the run is wrong
// (more output than its input can give): the program is stopped at once,
// with its whole group, and the run fails with this text.
class OutputRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunOptions {
    std::optional<std::string> working_dir;
    std::optional<std::chrono::milliseconds> limit;    // the whole run
    std::optional<std::chrono::milliseconds> silence;  // no output on either stream for this long
    size_t stdout_limit = kCollectedOutputLimit;
    // When set, standard output goes here instead of into ToolOutput::stdout
    // (which stays empty) and no size bound applies to it.
    OutputSink stdout_sink;
    EnvironmentAdditions extra_env;
};

// Collects all output. A non-zero exit is still a success here. Errors:
// "Failed to start {}: {}", "{} timed out" (the whole process group is
// killed and the child reaped), "{} stopped writing output" (silent past
// its silence limit), "{} wrote more output than expected", or the text of
// a failed status query.
Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const std::optional<std::string>& working_dir = std::nullopt,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                    const EnvironmentAdditions& extra_env = {});
Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options);

// run_with_timeout (30 s limit when `limited`) plus the success test:
// anything but exit status 0 answers "Command failed: {} {}\n{}".
Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir = std::nullopt,
                               bool limited = false);
Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options);

// Receives each decoded read (at most 8192 bytes) of either stream. Called
// from both reader threads, possibly at once: it must be thread-safe. It is
// shared because, when waiting for the program fails, the readers are left
// to end on their own and may still call it.
using OutputCallback = std::function<void(const std::string&)>;

// Streams output to `on_output` while the program runs; no working folder
// and no success test. The run is limited by the conversion and silence
// limits of tool_limits() and by kStreamedOutputLimit over both streams.
Result<StreamedOutput> run_streaming(const std::string& program, const std::vector<std::string>& args,
                                     std::shared_ptr<const OutputCallback> on_output);

// Last component of a program path as run_streaming names it in its start
// failure ("" when the path has none).
std::string program_display_name(std::string_view program);

// ---- the program's end ----

// Kills every running child's process group, refuses new starts and
// removes the working paths still registered. Called once as the program
// ends, so no tool outlives the window and no working folder stays behind.
void stop_tool_runs_for_exit();

// A file or folder the program is working in; removed at exit when the
// work is cut short. Removing it in the normal way stays the owner's job.
class WorkingPath {
public:
    WorkingPath() = default;
    explicit WorkingPath(std::string path);
    ~WorkingPath();
    WorkingPath(const WorkingPath&) = delete;
    WorkingPath& operator=(const WorkingPath&) = delete;
    void reset(std::string path = {});

private:
    std::string path_;
};

// How many children of the runners are running now.
size_t running_tool_count();

namespace test_hooks {
// Makes the reader start after `successful_starts` more starts fail on the
// calling thread (once), to exercise the kill-and-reap path.
void fail_reader_start_after(int successful_starts);
// resolve_tool answers `path` for `name` until cleared with an empty path,
// so a test can stand in for ffmpeg or ffprobe wherever they are installed.
void stand_in_tool(const std::string& name, const std::string& path);
}  // namespace test_hooks

}  // namespace hm::core
