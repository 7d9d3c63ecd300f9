// Sections: the updater's requests · release data and checksums · update
// state and the daily hold · unpacking and swapping in · the start-up check.
// The HTTPS client it fetches through is in https_client.cpp.
#include "core/convert/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/base/file_system.h"
#include "core/convert/converter.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

// ---------------------------------------------------------- requests ----

std::vector<std::pair<std::string, std::string>> updater_request_headers() {
    // The same headers go with each request, the archive and checksum downloads included. GitHub's
    // API rejects requests that carry no User-Agent.
    return {{"Accept", "application/vnd.github+json"}, {"User-Agent", "Hollowmere yt-dlp updater"}};
}

// The transport must not be empty, because calling an empty std::function throws;
// update_ytdlp_if_due fills it in before its first fetch.
Result<std::string> updater_http_get(const HttpTransport& transport, const std::string& url) {
    // The asset addresses come from the release document; only https is
    // fetched (redirects are held to https by the client as well).
    if (!is_https_url(url)) return make_error("Could not contact GitHub: refused a non-https address " + url);
    return transport(HttpRequest{url, updater_request_headers()});
}

// ------------------------------------------------ release data, checksums ----

std::optional<uint64_t> extract_ytdlp_version(std::string_view text) {
    // Compiled once, on first use, and then shared by later calls. The match may sit anywhere in
    // the text and the first one wins, so "v2024.08.06" and "2024.08.06.1" both give 20240806,
    // without the suffix.
    static const RE2 ytdlp_version_regex(R"((\d{4})\.(\d{2})\.(\d{2}))");
    std::string year, month, day;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), ytdlp_version_regex, &year, &month,
                           &day)) {
        return std::nullopt;
    }
    // Month and day keep their leading zeros, so comparing the numbers compares the dates:
    // 2024.12.30 becomes 20241230, which is below 20250101 for 2025.01.01.
    std::string joined = year + month + day;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(joined.data(), joined.data() + joined.size(), value);
    if (ec != std::errc() || end != joined.data() + joined.size()) return std::nullopt;
    return value;
}

// A program that is missing, hangs past ten seconds, is killed by a signal, exits with an error or
// prints no date all give the same nullopt. update_ytdlp_if_due relies on that twice: before the
// download it means "install", after the swap it means "roll back".
std::optional<uint64_t> installed_ytdlp_version(const std::string& program) {
    auto run = run_with_timeout(program, {"--version"}, std::nullopt, std::chrono::milliseconds(10000));
    if (!run.ok() || !run->exit_code || *run->exit_code != 0) return std::nullopt;
    return extract_ytdlp_version(valid_utf8(run->stdout));
}

// The name must match exactly, and the first asset that bears it decides: if its address is absent
// or not a string, later entries are not tried.
Result<std::string> find_release_asset_url(const Json& release, std::string_view name) {
    auto missing = [&] { return make_error("yt-dlp release is missing " + std::string(name)); };
    if (!release.is_object()) return missing();
    auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) return missing();
    for (const auto& asset : *assets) {
        if (!asset.is_object()) continue;
        auto asset_name = asset.find("name");
        // get_ref throws when the value is not a string, so the type test has to stand before it
        // in this condition.
        if (asset_name == asset.end() || !asset_name->is_string() ||
            asset_name->get_ref<const std::string&>() != name) {
            continue;
        }
        auto url = asset.find("browser_download_url");
        if (url != asset.end() && url->is_string()) return url->get<std::string>();
        return missing();
    }
    return missing();
}

// Reads lines of the form "digest name", split at white space, and returns the first usable match.
// Lines with fewer than two words are skipped.
std::optional<std::string> checksum_for_asset(std::string_view sums, std::string_view asset_name) {
    std::istringstream lines{std::string(sums)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream tokens(line);
        std::string digest, name;
        if (!(tokens >> digest >> name)) continue;
        // Checksum tools mark binary mode with a star before the name, so "*a.zip" has to compare
        // equal to "a.zip". A name of nothing but stars becomes empty.
        size_t stars = name.find_first_not_of('*');
        name = stars == std::string::npos ? std::string() : name.substr(stars);
        // A SHA-256 digest is 32 bytes, hence 64 hex digits. A line with the right name but
        // another digest length is passed over and the search goes on.
        if (name != asset_name || digest.size() != 64) continue;
        // The caller compares text with the output of to_hex_lower, so upper-case digits would
        // count as a mismatch. The cast is needed because tolower is undefined for negative char
        // values.
        for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return digest;
    }
    return std::nullopt;
}

// Answers the raw digest bytes, not text. They may include zero bytes, so the string is built from
// pointer and length.
std::string sha256_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string to_hex_lower(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading each byte as unsigned keeps the shift in the range 0 to 15; a negative char would
    // index outside the digits. The byte 0xA7 gives 'a' and then '7'.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string ytdlp_asset_name(const std::string& bundle_path) {
    // Only the last path component counts: "/t/foo/foo" gives "foo.zip".
    return fs::path(bundle_path).filename().string() + ".zip";
}

// ------------------------------------------------ update state, the hold ----

std::optional<int64_t> read_last_checked_at(const std::string& state_path) {
    // nullopt covers a file that is absent, is not an object or has no usable time; update_is_due
    // treats it as a reason to check.
    std::ifstream in(state_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    Json state = parse_json(text.str());
    if (!state.is_object()) return std::nullopt;
    auto it = state.find("lastCheckedAt");
    if (it == state.end()) return std::nullopt;
    // is_number_integer is also true for unsigned values, so this branch must come first: a number
    // above INT64_MAX would otherwise turn negative in the signed read below.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

// Failures are silent, because the state only decides when to look again. The earlier file, if
// there is one, then stays as it was and the next check comes sooner.
void write_update_state(const std::string& tools_dir, const std::string& state_path, int64_t now,
                        const std::string& tag) {
    std::error_code ec;
    fs::create_directories(tools_dir, ec);
    Json state;
    state["lastCheckedAt"] = now;
    state["latestVersion"] = valid_utf8(tag);
    // Written beside and moved over, so a crash never leaves half a file.
    std::string temp = state_path + "." + std::to_string(::getpid()) + ".tmp";
    {
        // The inner block closes the stream before the rename, so a finished file is what gets
        // moved.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << dump_pretty(state);
        // The stream buffers its output, so a full disk may show only when it is flushed. Testing
        // here keeps a short file from replacing the good one.
        if (!out.flush()) {
            out.close();
            fs::remove(temp, ec);
            return;
        }
    }
    // The temporary file sits in the same folder as its target, so the rename stays on one file
    // system and replaces the old state in a single step.
    fs::rename(temp, state_path, ec);
    if (ec) fs::remove(temp, ec);
}

bool update_is_due(bool program_exists, std::optional<int64_t> last_checked_at, int64_t now) {
    if (!program_exists || !last_checked_at) return true;
    // A time in the future means the clock was set back. Without this test no check would run
    // until the clock had passed that time by a full interval.
    if (*last_checked_at > now) return true;
    // The file may hold any 64-bit value, and now minus a very negative one does not fit in 64
    // bits: 1 minus INT64_MIN is 2^63 + 1. The wider type keeps the difference exact.
    return static_cast<__int128>(now) - *last_checked_at >= kUpdateIntervalMs;
}

// --------------------------------------------------- unpacking, swapping ----

namespace {

// symlink_status does not follow links, so a link in place of the program or of "_internal" does
// not count as a bundle. Errors give a type that fails both tests.
bool has_bundle_layout(const fs::path& folder, const std::string& program_name) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(folder / program_name, ec)) &&
           fs::is_directory(fs::symlink_status(folder / "_internal", ec));
}

// The folder of the unpacked archive that holds the program beside
// "_internal": the unpack folder itself, or the archive's one top folder.
std::optional<fs::path> bundle_root(const fs::path& unpack_dir, const std::string& program_name) {
    if (has_bundle_layout(unpack_dir, program_name)) return unpack_dir;
    std::error_code ec;
    fs::directory_iterator it(unpack_dir, ec), end;
    // Covers a folder that cannot be read and an archive that unpacked to nothing.
    if (ec || it == end) return std::nullopt;
    fs::path only = it->path();
    // The path was copied first because the iterator moves on here. A second entry makes the top
    // folder ambiguous, so the search stops instead of choosing one.
    if (it.increment(ec); ec || it != end) return std::nullopt;
    if (!fs::is_directory(fs::symlink_status(only, ec))) return std::nullopt;
    if (has_bundle_layout(only, program_name)) return only;
    return std::nullopt;
}

// Creates or empties the file and reports the system's text on failure. A file left half written
// is not removed here; update_ytdlp_if_due deletes the archive after either outcome.
Result<void> write_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(errno_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            return make_error(errno_text(err));
        }
        // write may take fewer bytes than it was given, so the next round starts where this one
        // stopped.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return make_error(errno_text(errno));
    return {};
}

}  // namespace

// The steps that leave the installed copy alone come first: write, unpack, find the bundle, set
// the mode. Only then are folders renamed. The unpack and aside folders must be on the same file
// system as install_dir, since rename cannot cross file systems. The caller removes the archive,
// the unpack folder and, once the new copy is verified, the folder set aside.
Result<void> install_ytdlp_archive(const std::string& zip_path, std::string_view bytes,
                                   const std::string& unpack_dir, const std::string& install_dir,
                                   const std::string& aside_dir, const std::string& tools_dir,
                                   std::chrono::milliseconds unpack_limit, const std::string& unzip_program) {
    if (auto written = write_file(zip_path, bytes); !written) return written;

    std::error_code ec;
    fs::create_directories(unpack_dir, ec);
    if (ec) return make_error("Could not unpack yt-dlp: " + ec.message());

    // A hung unzip would hold the tools thread, and the missing-tools alert
    // behind it, for good.
    const std::string unzip = unzip_program.empty() ? resolve_tool("unzip", tools_dir) : unzip_program;
    // "-o" overwrites without asking, as a question would have nobody to answer it, and "-d" sets
    // the target folder.
    auto unpacked =
        run_with_timeout(unzip, {"-q", "-o", zip_path, "-d", unpack_dir}, std::nullopt, unpack_limit);
    if (!unpacked) return make_error("Could not unpack yt-dlp: " + unpacked.error());
    if (!unpacked->exit_code) return make_error("Could not unpack yt-dlp: unpacking was ended by a signal");
    // unzip also exits with a non-zero status for mere warnings, and those are refused as well.
    if (*unpacked->exit_code != 0) {
        return make_error("Could not unpack yt-dlp: unpacking exited with exit status: " +
                          std::to_string(*unpacked->exit_code));
    }

    // The program is expected to be named like its folder: for "/t/foo" the bundle must hold a
    // file "foo" beside "_internal".
    std::string program_name = fs::path(install_dir).filename().string();
    auto root = bundle_root(unpack_dir, program_name);
    if (!root) return make_error("The yt-dlp download did not contain " + program_name);

    // A zip archive need not carry the executable bit.
    if (::chmod((*root / program_name).c_str(), 0755) != 0) return make_error(errno_text(errno));

    bool moved_aside = false;
    // rename cannot replace a folder that has contents, so an existing copy has to move away
    // first. Checking without following links means a dangling link is also moved aside.
    if (fs::symlink_status(install_dir, ec).type() != fs::file_type::not_found) {
        fs::rename(install_dir, aside_dir, ec);
        if (ec) return make_error(ec.message());
        moved_aside = true;
    }
    fs::rename(*root, install_dir, ec);
    if (ec) {
        // The text is copied out first because the move back reuses ec and would replace the
        // reason for the failure.
        std::string text = ec.message();
        if (moved_aside) fs::rename(aside_dir, install_dir, ec);
        return make_error(text);
    }
    return {};
}

// --------------------------------------------------------- the check ----

namespace {

std::string json_error_text(const std::exception& e) {
    // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
    std::string text = e.what();
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("] ");
        // Skips the bracket and the space, so "[json.exception.type_error.302] bad type" leaves
        // "bad type".
        if (close != std::string::npos) text = text.substr(close + 2);
    }
    return text;
}

}  // namespace

// Answers "recently-checked", "current" or "updated". The state file is written only for the last
// two, so a failed check does not start the hold and the next call tries again.
Result<std::string> update_ytdlp_if_due(const DataPaths& paths, const UpdaterSettings& settings) {
    const std::string program = ytdlp_bundle_path(paths.tools_dir);
    const fs::path tools(paths.tools_dir);
    const std::string state_path = (tools / "yt-dlp-update.json").string();
    const int64_t now = settings.now ? settings.now() : now_epoch_ms();

    // Decided from local files alone, so a start within the hold makes no network request and does
    // not run the program.
    if (!update_is_due(exists_following_links(program), read_last_checked_at(state_path), now)) {
        return std::string("recently-checked");
    }

    HttpTransport transport = settings.transport;
    // One transport serves all three fetches: the release document, the archive and the checksum
    // list. A transport in the settings is used as it is, and the proxy variables are then not
    // read.
    if (!transport) {
        CurlTransportOptions options;
        options.proxy = proxy_from_environment([](const char* name) { return std::getenv(name); });
        transport = make_curl_transport(std::move(options));
    }

    auto info = updater_http_get(transport, settings.release_host + std::string(kReleaseInfoPath));
    if (!info) return make_error(info.error());
    Json release;
    try {
        // The nesting depth is checked on the raw text, before a document is built from it.
        if (json_text_too_deep(info.value()))
            return make_error("GitHub returned an invalid yt-dlp release response");
        release = Json::parse(info.value());
    } catch (const std::exception& e) {
        return make_error(json_error_text(e));
    }

    // The order matters: contains comes before the [] access, and the type test before the get
    // further down.
    if (!release.is_object() || !release.contains("tag_name") || !release["tag_name"].is_string()) {
        return make_error("GitHub returned an invalid yt-dlp release response");
    }
    const std::string tag = release["tag_name"].get<std::string>();
    auto latest = extract_ytdlp_version(tag);
    if (!latest) return make_error("Could not parse yt-dlp release " + tag);

    // Called only after the bundle has reported a sufficient version, so the single file is not
    // removed while it might be the one working copy. A file that is already gone is no error.
    auto remove_single_file_copy = [&] {
        std::error_code ec;
        fs::remove(tools / "yt-dlp", ec);
    };

    auto installed = installed_ytdlp_version(program);
    // An installed version newer than the release also counts as current, so this never
    // downgrades. Without a readable version the download goes ahead.
    if (installed && *installed >= *latest) {
        remove_single_file_copy();
        write_update_state(paths.tools_dir, state_path, now, tag);
        return std::string("current");
    }

    const std::string asset = ytdlp_asset_name(program);
    auto archive_url = find_release_asset_url(release, asset);
    if (!archive_url) return make_error(archive_url.error());
    auto archive = updater_http_get(transport, archive_url.value());
    if (!archive) return make_error(archive.error());
    auto sums_url = find_release_asset_url(release, kChecksumAssetName);
    if (!sums_url) return make_error(sums_url.error());
    auto sums = updater_http_get(transport, sums_url.value());
    if (!sums) return make_error(sums.error());

    // Verified in memory, before anything reaches the tools folder.
    auto expected = checksum_for_asset(valid_utf8(sums.value()), asset);
    if (!expected) return make_error("Checksum for " + asset + " was not found");
    if (to_hex_lower(sha256_digest(archive.value())) != *expected) {
        return make_error("Downloaded yt-dlp checksum did not match the official release checksum");
    }

    std::error_code ec;
    fs::create_directories(tools, ec);
    if (ec) return make_error(ec.message());

    // Process number plus time keeps the names of two program instances apart, for example
    // ".yt-dlp-412-1700000000000.zip".
    const std::string stamp = std::to_string(::getpid()) + "-" + std::to_string(now_epoch_ms());
    const std::string zip_path = (tools / (".yt-dlp-" + stamp + ".zip")).string();
    const std::string unpack_dir = (tools / (".yt-dlp-" + stamp + ".unpack")).string();
    const std::string aside_dir = (tools / (".yt-dlp-" + stamp + ".old")).string();
    const fs::path install_dir = fs::path(program).parent_path();
    if (install_dir.empty() || !fs::path(program).has_filename())
        return make_error("Bad yt-dlp install path");

    auto installed_now = install_ytdlp_archive(zip_path, archive.value(), unpack_dir, install_dir.string(),
                                               aside_dir, paths.tools_dir);
    // Done before the result is looked at, so both outcomes clean up. If the unpack folder itself
    // became the install folder it is already gone, and remove_all accepts that.
    fs::remove(zip_path, ec);
    fs::remove_all(unpack_dir, ec);
    if (!installed_now) {
        fs::remove_all(aside_dir, ec);
        return make_error(installed_now.error());
    }

    // The previous copy stays aside until the new one answers --version;
    // a new copy that cannot is taken out again and the old one restored.
    auto verified = installed_ytdlp_version(program);
    // An older version than the release is treated like one that does not start: with 20240806
    // expected, 20240701 is rolled back.
    if (!verified || *verified < *latest) {
        // The new copy must go first, or the old folder could not be renamed into its place.
        fs::remove_all(install_dir, ec);
        // On a first installation nothing was set aside, so there is nothing to restore.
        if (fs::symlink_status(aside_dir, ec).type() != fs::file_type::not_found) {
            fs::rename(aside_dir, install_dir, ec);
        }
        fs::remove_all(aside_dir, ec);
        return make_error("yt-dlp was downloaded but could not be verified after installation");
    }
    fs::remove_all(aside_dir, ec);

    remove_single_file_copy();
    write_update_state(paths.tools_dir, state_path, now, tag);
    return std::string("updated");
}

// Looks in a fixed order, yt-dlp before ffmpeg, which is also the order in the message. A
// tool_present in the settings replaces the real look-up.
std::vector<std::string> missing_tools(const DataPaths& paths, const UpdaterSettings& settings) {
    std::vector<std::string> missing;
    for (const char* name : {"yt-dlp", "ffmpeg"}) {
        bool present = settings.tool_present ? settings.tool_present(name, paths.tools_dir)
                                             : tool_available(name, paths.tools_dir);
        if (!present) missing.emplace_back(name);
    }
    return missing;
}

std::string missing_tools_message(const std::vector<std::string>& missing) {
    std::string bullets, names;
    // The same names fill the bullet list and the apt command, so a name added in missing_tools
    // must also be a package name. With both missing, the command ends in "yt-dlp ffmpeg".
    for (const auto& name : missing) {
        if (!bullets.empty()) bullets += "\n";
        bullets += "  • " + name;
        if (!names.empty()) names += " ";
        names += name;
    }
    return "Hollowmere requires:\n\n" + bullets + "\n\nInstall with:\n  sudo apt install " + names +
           "\n\nThen relaunch.";
}

void check_tools_at_startup(DataPaths paths, const AlertFunction& alert) {
    check_tools_at_startup(std::move(paths), alert, UpdaterSettings{});
}

void check_tools_at_startup(DataPaths paths, const AlertFunction& alert, const UpdaterSettings& settings) {
    // This is a thread body: nothing may escape it.
    try {
        // The update runs before the search for missing tools, so the search sees the folder as
        // the update left it.
        auto result = update_ytdlp_if_due(paths, settings);
        // A failed update goes to the error log and raises no alert. "current" and
        // "recently-checked" print nothing.
        if (!result) {
            std::cerr << "yt-dlp update skipped: " << result.error() << std::endl;
        } else if (result.value() == "updated") {
            std::cout << "yt-dlp updated" << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "yt-dlp update skipped: " << e.what() << std::endl;
    }
    // A block of its own, so the missing-tools check still runs when the update threw.
    try {
        auto missing = missing_tools(paths, settings);
        // An empty alert function is skipped, since calling it would throw.
        if (!missing.empty() && alert) alert("Missing Dependencies", missing_tools_message(missing));
    } catch (const std::exception& e) {
        std::cerr << "Tools check failed: " << e.what() << std::endl;
    }
}

}  // namespace hm::core
