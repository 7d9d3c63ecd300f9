// External programs: finding them and running them.
//
// Sections:
//   tool lookup      resolve_tool, ytdlp_bundle_path, tool_available
//   process runners  run_with_timeout, run_checked, run_streaming
//
// Programs are started with posix_spawn and an argument vector, never through
// a shell. Standard input is /dev/null, the environment is inherited, both
// output pipes are drained by reader threads, and every child is started in
// its own process group so that a time-out also ends whatever it started.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

// yt-dlp options and failure explanations, waveform peaks and duration live
// beside the runners; one include brings all of them.
#include "core/audio_probe.h"
#include "core/tools_ytdlp.h"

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
    std::string stdout;          // raw bytes, unchanged
    std::string stderr;          // decoded, invalid UTF-8 replaced by U+FFFD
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

// Collects all output. A non-zero exit is still a success here. Errors:
// "Failed to start {}: {}", "{} timed out" (the whole process group is
// killed and the child reaped), or the text of a failed status query.
// Names and values set for the child on top of the inherited environment.
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const std::optional<std::string>& working_dir = std::nullopt,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                    const EnvironmentAdditions& extra_env = {});

// run_with_timeout (30 s limit when `limited`) plus the success test:
// anything but exit status 0 answers "Command failed: {} {}\n{}".
Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir = std::nullopt,
                               bool limited = false);

// Receives each decoded read (at most 8192 bytes) of either stream. Called
// from both reader threads, possibly at once: it must be thread-safe. It is
// shared because, when waiting for the program fails, the readers are left
// to end on their own and may still call it.
using OutputCallback = std::function<void(const std::string&)>;

// Streams output to `on_output` while the program runs; no working folder,
// no time limit, no success test.
Result<StreamedOutput> run_streaming(const std::string& program, const std::vector<std::string>& args,
                                     std::shared_ptr<const OutputCallback> on_output);

// Last component of a program path as run_streaming names it in its start
// failure ("" when the path has none).
std::string program_display_name(std::string_view program);

namespace test_hooks {
// Makes the reader start after `successful_starts` more starts fail on the
// calling thread (once), to exercise the kill-and-reap path.
void fail_reader_start_after(int successful_starts);
}  // namespace test_hooks

}  // namespace hm::core
