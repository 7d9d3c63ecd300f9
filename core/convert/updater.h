// Keeps the program's own copy of yt-dlp current (at most one check a day,
// every download verified against the release's SHA2-256SUMS before it is
// installed) and tells the user when yt-dlp or ffmpeg cannot be found.
// Runs once per start on the tools thread; knows nothing of the user
// interface: the alert is a function handed in by the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/convert/https_client.h"

namespace hm::core {

// Where the release information is asked for (scheme and host, no path).
inline constexpr std::string_view kDefaultReleaseHost = "https://api.github.com";
inline constexpr std::string_view kReleaseInfoPath = "/repos/yt-dlp/yt-dlp/releases/latest";
// Unpacking the bundle (tens of megabytes) takes seconds; a run past this is hung.
inline constexpr std::chrono::milliseconds kUnpackTimeLimit{120000};
inline constexpr std::string_view kChecksumAssetName = "SHA2-256SUMS";
inline constexpr int64_t kUpdateIntervalMs = 86400000;  // one day

// ---- requests ----

// The two headers that every request of the updater carries.
std::vector<std::pair<std::string, std::string>> updater_request_headers();

// One GET through the transport with the updater's headers; refuses any
// address that is not https.
Result<std::string> updater_http_get(const HttpTransport& transport, const std::string& url);

// ---- release data ----

std::optional<uint64_t> extract_ytdlp_version(std::string_view text);

// Runs the program with "--version" (10 s limit); none when it cannot be
// started, times out, fails or prints no version.
std::optional<uint64_t> installed_ytdlp_version(const std::string& program);

Result<std::string> find_release_asset_url(const Json& release, std::string_view name);

// The lower-cased digest of `asset_name` in a SHA2-256SUMS text.
std::optional<std::string> checksum_for_asset(std::string_view sums, std::string_view asset_name);

std::string sha256_digest(std::string_view bytes);  // 32 raw bytes
std::string to_hex_lower(std::string_view bytes);

// The release asset that holds the program at `bundle_path`: the program's
// file name with ".zip" ("yt-dlp_linux.zip", "yt-dlp_linux_aarch64.zip").
std::string ytdlp_asset_name(const std::string& bundle_path);

// ---- update state ----

// lastCheckedAt of "yt-dlp-update.json" when it is a signed 64-bit integer.
std::optional<int64_t> read_last_checked_at(const std::string& state_path);
void write_update_state(const std::string& tools_dir, const std::string& state_path, int64_t now,
                        const std::string& tag);

// Whether the day-long hold is over. A check time in the future counts as
// due, so a clock that was set wrong once cannot stop updates.
bool update_is_due(bool program_exists, std::optional<int64_t> last_checked_at, int64_t now);

// ---- installation ----

// Writes the archive to `zip_path`, unpacks it into `unpack_dir` with
// unzip, checks the layout (the program beside "_internal", at the top of
// the archive or inside its one top folder), makes the program executable,
// moves the current copy `install_dir` aside to `aside_dir` and the new one
// into its place. When the last step fails the old copy is put back.
// unzip gets `unpack_limit` to finish; `unzip_program` stands in for the
// unzip found on the system when not empty (tests).
Result<void> install_ytdlp_archive(const std::string& zip_path, std::string_view bytes,
                                   const std::string& unpack_dir, const std::string& install_dir,
                                   const std::string& aside_dir, const std::string& tools_dir,
                                   std::chrono::milliseconds unpack_limit = kUnpackTimeLimit,
                                   const std::string& unzip_program = {});

// ---- the check ----

struct UpdaterSettings {
    std::string release_host = std::string(kDefaultReleaseHost);
    HttpTransport transport;       // empty: libcurl with the environment's proxy
    std::function<int64_t()> now;  // empty: now_epoch_ms
    std::function<bool(const std::string& name, const std::string& tools_dir)>
        tool_present;  // empty: tool_available
};

// "recently-checked", "current" or "updated", or an error text.
Result<std::string> update_ytdlp_if_due(const DataPaths& paths, const UpdaterSettings& settings = {});

using AlertFunction = std::function<void(const std::string& title, const std::string& message)>;

// Names among "yt-dlp" and "ffmpeg" (in that order) that cannot be found.
std::vector<std::string> missing_tools(const DataPaths& paths, const UpdaterSettings& settings = {});
std::string missing_tools_message(const std::vector<std::string>& missing);

// The tools thread's body: the update step and its one output line, then
// the missing-tools check; blocks in `alert` until the user dismisses it.
void check_tools_at_startup(DataPaths paths, const AlertFunction& alert);
void check_tools_at_startup(DataPaths paths, const AlertFunction& alert, const UpdaterSettings& settings);

}  // namespace hm::core
