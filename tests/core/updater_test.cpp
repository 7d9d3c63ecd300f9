/*
 * Exercises the yt-dlp updater from its parsing helpers up to a whole update check, and then the
 * HTTPS client below it. The helpers are run over tables of input and expected result. The whole
 * check runs against a release host held in memory: a transport callback looks up URLs in a map
 * and records the requests, the clock is fixed, and small shell scripts take the place of yt-dlp,
 * so asking for a version starts a real process. The libcurl client instead talks to a Python TLS
 * server started as a child process for the test. Files are kept in temporary folders that the
 * tests remove.
 */
#include "core/convert/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/media/tools.h"
#include "core_fixture.h"

namespace fs = std::filesystem;

namespace hm::core {
namespace {

using testing::make_temp_dir;
using testing::paths_under;
using testing::read_file;

// The mode is set after writing, so the process umask has no say in the result.
void write_text(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement. That matters for scripts,
    // since Linux refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// The script ignores its arguments and prints the version, which is enough to answer a version
// query.
std::string version_script(const std::string& version) {
    return "#!/bin/sh\necho " + version + "\n";
}

// Every file under `root` with its contents, to show that a step left a
// folder exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map, so it compares equal to a folder that exists but is
    // empty.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        // Folders get a marker instead of contents, so an empty folder that appears or vanishes
        // still shows up. Permissions are not recorded.
        files[rel] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<dir>");
    }
    return files;
}

// ---- pure helpers ----

TEST(UpdaterParsing, ExtractsVersionsAsYearMonthDayIntegers) {
    // The date is packed as year * 10000 + month * 100 + day: 2025.01.15 gives 20250000 + 100 + 15
    // = 20250115. Comparing two such integers therefore compares the dates. Month and day need two
    // digits, which is why 2025.1.15 yields nothing.
    struct Case {
        const char* text;
        std::optional<uint64_t> version;
    } cases[] = {
        {"2025.01.15", 20250115},
        {"v2024.12.06.1", 20241206},  // a fourth component is ignored
        {"yt-dlp 2023.03.04\n", 20230304},
        {"nightly@2024.07.01.232747 and 2025.01.01", 20240701},  // the first match wins
        {"2025.1.15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_ytdlp_version(c.text), c.version) << c.text;
}

// The name has to match in full: neither the .sig line nor the _aarch64 line may supply the digest
// for yt-dlp_linux.zip. A digest of 63 digits is rejected, and upper-case digits come back in
// lower case, so callers can compare the result directly with to_hex_lower output.
TEST(UpdaterParsing, FindsTheChecksumOfTheAsset) {
    const std::string digest(64, 'a');
    const std::string upper(64, 'B');
    struct Case {
        std::string sums;
        std::optional<std::string> expected;
    } cases[] = {
        {digest + "  yt-dlp_linux.zip\n", digest},
        {digest + " *yt-dlp_linux.zip\n", digest},  // binary-mode marker
        {"  " + upper + "\tyt-dlp_linux.zip  \r\n", std::string(64, 'b')},
        {digest + "  yt-dlp_linux.zip.sig\n" + upper + "  yt-dlp_linux.zip\n", std::string(64, 'b')},
        {std::string(63, 'a') + "  yt-dlp_linux.zip\n", std::nullopt},
        {"yt-dlp_linux.zip\n\n" + digest + "  yt-dlp_linux_aarch64.zip\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checksum_for_asset(c.sums, "yt-dlp_linux.zip"), c.expected) << c.sums;
}

TEST(UpdaterParsing, FindsAssetUrlsAndNamesWhatIsMissing) {
    // The first element has a number for its name and must be passed over without an error. The
    // null address makes the first SHA2-256SUMS entry unusable even though a good one follows.
    Json release = Json::parse(R"({"assets": [
        {"name": 5},
        {"name": "yt-dlp_linux.zip", "browser_download_url": "https://h/a.zip"},
        {"name": "SHA2-256SUMS", "browser_download_url": null},
        {"name": "SHA2-256SUMS", "browser_download_url": "https://h/second"}]})");
    auto found = find_release_asset_url(release, "yt-dlp_linux.zip");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), "https://h/a.zip");
    // The walk stops at the first element of that name.
    auto sums = find_release_asset_url(release, "SHA2-256SUMS");
    ASSERT_FALSE(sums.ok());
    EXPECT_EQ(sums.error(), "yt-dlp release is missing SHA2-256SUMS");
    // A release with no assets list at all reports the same error as one whose list lacks the
    // name.
    EXPECT_EQ(find_release_asset_url(Json::parse("{}"), "x").error(), "yt-dlp release is missing x");
}

TEST(UpdaterParsing, DigestsAndHex) {
    // sha256_digest returns raw bytes, so it needs to_hex_lower before it can be compared with a
    // line of a sums file.
    EXPECT_EQ(to_hex_lower(sha256_digest("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length is needed because the text starts with a zero byte. Built from the bare
    // literal, the string would be empty.
    EXPECT_EQ(to_hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
    // The asset name is the last component of the program path with .zip added.
    EXPECT_EQ(ytdlp_asset_name("/t/yt-dlp_linux_aarch64/yt-dlp_linux_aarch64"), "yt-dlp_linux_aarch64.zip");
}

TEST(UpdaterHttp, AcceptsOnlyHttpsAddresses) {
    // The scheme is compared without regard to case, and an address that lacks one is refused too.
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://github.com/yt-dlp/yt-dlp/releases/download/x/yt-dlp_linux.zip", true},
        {"HTTPS://example.org/a", true},
        {"http://github.com/a", false},
        {"ftp://github.com/a", false},
        {"file:///etc/passwd", false},
        {"//github.com/a", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_https_url(c.url), c.ok) << c.url;

    // The flag shows that the address is refused before the transport is reached, so nothing is
    // sent.
    bool called = false;
    HttpTransport transport = [&](const HttpRequest&) -> Result<std::string> {
        called = true;
        return std::string("body");
    };
    auto refused = updater_http_get(transport, "http://example.org/a.zip");
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(called);
    EXPECT_EQ(refused.error(),
              "Could not contact GitHub: refused a non-https address http://example.org/a.zip");
}

TEST(UpdaterHttp, TakesTheProxyFromTheVariablesInOrder) {
    using Env = std::map<std::string, std::string>;
    // The rows set the precedence pair by pair: ALL_PROXY before HTTPS_PROXY, https_proxy before
    // HTTP_PROXY, HTTP_PROXY before http_proxy, and NO_PROXY before no_proxy. A blank value counts
    // as unset, so the search goes on to all_proxy.
    struct Case {
        Env env;
        std::string proxy, no_proxy;
    } cases[] = {
        {{}, "", ""},
        {{{"http_proxy", "http://p4"}, {"HTTP_PROXY", "http://p3"}}, "http://p3", ""},
        {{{"https_proxy", "http://p2"}, {"HTTP_PROXY", "http://p3"}}, "http://p2", ""},
        {{{"ALL_PROXY", "socks5://p0"}, {"HTTPS_PROXY", "http://p1"}}, "socks5://p0", ""},
        {{{"ALL_PROXY", "  "}, {"all_proxy", "http://lower"}}, "http://lower", ""},
        {{{"http_proxy", "http://p4"}, {"no_proxy", "localhost,.lan"}}, "http://p4", "localhost,.lan"},
        {{{"NO_PROXY", "*"}, {"no_proxy", "x"}}, "", "*"},
    };
    for (const auto& c : cases) {
        // Passing the lookup in keeps the real process environment out of the test. The returned
        // pointer refers to a string in the row's map, which outlives the call.
        auto settings = proxy_from_environment([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(settings.proxy, c.proxy);
        EXPECT_EQ(settings.no_proxy, c.no_proxy);
    }
}

TEST(UpdaterState, DailyHoldAndItsBoundaries) {
    const int64_t now = 1'700'000'000'000;
    // Times are in milliseconds, and a day is 86,400,000 of them. At 86,399,999 elapsed the check
    // is still held; one millisecond more makes it due. In the INT64_MIN row a plain now - last
    // would overflow a signed 64-bit integer, and the answer must still be that a check is due.
    struct Case {
        bool program;
        std::optional<int64_t> last;
        bool due;
    } cases[] = {
        {true, now - 3'600'000, false}, {true, now - 86'399'999, false},
        {true, now - 86'400'000, true}, {true, now, false},
        {true, now + 1, true},                                   // a check "in the future" is not trusted
        {true, std::nullopt, true},     {false, now - 1, true},  // no program: always check
        {true, INT64_MIN, true},
    };
    for (const auto& c : cases) EXPECT_EQ(update_is_due(c.program, c.last, now), c.due);
}

TEST(UpdaterState, ReadsOnlyASigned64BitLastCheckedAt) {
    std::string dir = make_temp_dir("hm-upd-state");
    std::string path = dir + "/yt-dlp-update.json";
    // 9223372036854775808 is one more than the largest signed 64-bit value, so it is dropped and
    // not wrapped or rounded. A fraction, a quoted number, a top-level array and text that is not
    // JSON give no value either, the same result as having no earlier check.
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {R"({"lastCheckedAt": 1700000000000, "latestVersion": "x"})", 1700000000000},
        {R"({"lastCheckedAt": -5})", -5},
        {R"({"lastCheckedAt": 1.5})", std::nullopt},
        {R"({"lastCheckedAt": 9223372036854775808})", std::nullopt},
        {R"({"lastCheckedAt": "1700000000000"})", std::nullopt},
        {R"([1700000000000])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        write_text(path, c.text);
        EXPECT_EQ(read_last_checked_at(path), c.value) << c.text;
    }
    // A missing file is no error; it reads as never checked.
    fs::remove(path);
    EXPECT_EQ(read_last_checked_at(path), std::nullopt);

    // The tools folder does not exist yet, so the write has to create it. The comparison is on the
    // exact text, including the two-space indent and the absence of a final newline.
    write_update_state(dir + "/tools", dir + "/tools/yt-dlp-update.json", 1700000000123, "2025.01.15");
    EXPECT_EQ(read_file(dir + "/tools/yt-dlp-update.json"),
              "{\n  \"lastCheckedAt\": 1700000000123,\n  \"latestVersion\": \"2025.01.15\"\n}");
    fs::remove_all(dir);
}

TEST(UpdaterAlert, NamesTheMissingToolsAndTheAptLine) {
    // The names keep the caller's order both in the bullet list and on the install line, where a
    // space separates them.
    struct Case {
        std::vector<std::string> missing;
        const char* message;
    } cases[] = {
        {{"ffmpeg"},
         "Hollowmere requires:\n\n  \u2022 ffmpeg\n\nInstall with:\n  sudo apt install ffmpeg\n\nThen "
         "relaunch."},
        {{"yt-dlp"},
         "Hollowmere requires:\n\n  \u2022 yt-dlp\n\nInstall with:\n  sudo apt install yt-dlp\n\nThen "
         "relaunch."},
        {{"yt-dlp", "ffmpeg"},
         "Hollowmere requires:\n\n  \u2022 yt-dlp\n  \u2022 ffmpeg\n\nInstall with:\n  sudo apt install "
         "yt-dlp "
         "ffmpeg\n\nThen relaunch."},
    };
    for (const auto& c : cases) EXPECT_EQ(missing_tools_message(c.missing), c.message);
}

// ---- the whole check, against a stand-in release host ----

constexpr int64_t kNow = 1'700'000'000'000;
// The scheme must be https, because updater_http_get refuses other addresses before the transport
// sees them.
constexpr const char* kHost = "https://releases.test";

// Gives a test its own data folder and release host. A test installs an old copy or writes a state
// file if it needs one, calls serve_release, runs the check, and then looks at the files and at
// the recorded requests. The callbacks in settings capture this, so settings must not outlive the
// fixture.
class UpdaterFlow : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir("hm-upd");
        paths = paths_under(root);
        // The program name is read back from the path the updater itself uses, so archives, sums
        // and expected messages agree with whatever name that call returns.
        program = ytdlp_bundle_path(paths.tools_dir);
        program_name = fs::path(program).filename().string();
        asset = program_name + ".zip";
        settings.release_host = kHost;
        settings.now = [] { return kNow; };
        settings.transport = [this](const HttpRequest& request) -> Result<std::string> {
            // Recording comes before the lookup, so a request that ends in the 404 error is
            // counted as well.
            requests.push_back(request);
            auto it = served.find(request.url);
            if (it == served.end()) return make_error("Could not contact GitHub: 404");
            return it->second;
        };
        // The answer comes from the present set alone, so tools installed on the machine running
        // the tests make no difference.
        settings.tool_present = [this](const std::string& name, const std::string&) {
            return present.count(name) > 0;
        };
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Packs `files` (relative path -> contents) with zip; "dir/" makes a folder.
    std::string make_archive(const std::map<std::string, std::string>& files) {
        // The counter gives each archive a fresh folder, so a second archive in the same test does
        // not pick up files from the first.
        fs::path stage = fs::path(root) / ("stage" + std::to_string(++archives));
        for (const auto& [rel, text] : files) {
            if (rel.back() == '/') {
                fs::create_directories(stage / rel);
            } else {
                write_text(stage / rel, text);  // mode 0644: the installer must set 0755
            }
        }
        std::string zip_path = stage.string() + ".zip";
        // zip runs inside the stage folder and packs ".", so entry names are relative to it and
        // the program sits at the top of the archive. The zip file is written beside that folder,
        // which keeps it from being packed into itself.
        auto r = run_with_timeout("/usr/bin/zip", {"-q", "-r", zip_path, "."}, stage.string());
        // An ASSERT here would not compile, because those macros return without a value and this
        // function returns a string.
        EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->stderr : r.error());
        return read_file(zip_path);
    }

    // The program plus an _internal folder is the shape the installer accepts; without _internal
    // the archive is rejected.
    std::string good_archive(const std::string& version) {
        return make_archive(
            {{program_name, version_script(version)}, {"_internal/", ""}, {"_internal/lib.so", "library"}});
    }

    void serve_release(const std::string& tag, const std::string& archive, std::string sums = "") {
        // Empty sums mean "make a matching line". A test that wants a bad checksum passes its own
        // text.
        if (sums.empty()) sums = to_hex_lower(sha256_digest(archive)) + "  " + asset + "\n";
        // Inner pairs become object fields and the list of objects becomes the assets array. The
        // sums entry stands first on purpose of no order: assets are found by name, and the
        // updater still fetches the bundle before the sums.
        Json release = {{"tag_name", tag},
                        {"assets",
                         {{{"name", "SHA2-256SUMS"}, {"browser_download_url", std::string(kHost) + "/sums"}},
                          {{"name", asset}, {"browser_download_url", std::string(kHost) + "/bundle.zip"}}}}};
        served[std::string(kHost) + "/repos/yt-dlp/yt-dlp/releases/latest"] = release.dump();
        served[std::string(kHost) + "/bundle.zip"] = archive;
        served[std::string(kHost) + "/sums"] = sums;
    }

    // Leaves the state file alone, so unless a test calls write_state as well there is no last
    // check time and an update is due.
    void install_old_copy(const std::string& version) {
        write_text(program, version_script(version), fs::perms(0755));
        fs::create_directories(fs::path(program).parent_path() / "_internal");
    }

    void write_state(int64_t last) {
        write_text(paths.tools_dir + "/yt-dlp-update.json",
                   "{\"lastCheckedAt\": " + std::to_string(last) + "}");
    }

    // Collects entries starting with ".yt-dlp-", which must be gone once a check ends, whether it
    // succeeded or failed. The state file has no leading dot and is not counted. The tools folder
    // must exist, because the iterator throws otherwise.
    std::vector<std::string> working_items() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(paths.tools_dir)) {
            std::string name = e.path().filename().string();
            if (name.rfind(".yt-dlp-", 0) == 0) found.push_back(name);
        }
        return found;
    }

    std::string root, program, program_name, asset;
    DataPaths paths;
    UpdaterSettings settings;
    std::map<std::string, std::string> served;
    // Grows over the whole test and is not cleared between checks, so expected counts cover every
    // check made so far.
    std::vector<HttpRequest> requests;
    std::set<std::string> present;
    int archives = 0;
};

TEST_F(UpdaterFlow, HoldsForLessThanADayAndChecksAtExactlyOne) {
    install_old_copy("2025.01.15");
    serve_release("2025.01.15", good_archive("2025.01.15"));

    write_state(kNow - 86'399'999);
    auto held = update_ytdlp_if_due(paths, settings);
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_EQ(held.value(), "recently-checked");
    // A held check makes no request, not even for the release information.
    EXPECT_TRUE(requests.empty());

    write_state(kNow - 86'400'000);
    auto checked = update_ytdlp_if_due(paths, settings);
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(checked.value(), "current");
    // The held check added nothing, so this single request belongs to the second check. Equal
    // versions end it there, before any download.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, std::string(kHost) + "/repos/yt-dlp/yt-dlp/releases/latest");
}

TEST_F(UpdaterFlow, FutureCheckTimeAndMissingProgramBothCheck) {
    serve_release("2025.01.15", good_archive("2025.01.15"));
    install_old_copy("2025.01.15");
    write_state(kNow + 3'600'000);
    EXPECT_EQ(update_ytdlp_if_due(paths, settings).value(), "current");

    // With the program gone, a check time only one millisecond old no longer holds the update
    // back, and the bundle is installed afresh.
    fs::remove_all(fs::path(program).parent_path());
    write_state(kNow - 1);
    EXPECT_EQ(update_ytdlp_if_due(paths, settings).value(), "updated");
}

TEST_F(UpdaterFlow, InstalledCopyNewerThanTheReleaseIsCurrent) {
    install_old_copy("2025.02.01");
    // The old single-file copy is removed even though this check installs nothing.
    write_text(paths.tools_dir + "/yt-dlp", "old single file");
    serve_release("2025.01.15", good_archive("2025.01.15"));

    auto result = update_ytdlp_if_due(paths, settings);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "current");
    EXPECT_EQ(requests.size(), 1u);  // no downloads
    EXPECT_FALSE(fs::exists(paths.tools_dir + "/yt-dlp"));
    // latestVersion records the release's version, not the newer one that is installed.
    EXPECT_EQ(read_file(paths.tools_dir + "/yt-dlp-update.json"),
              "{\n  \"lastCheckedAt\": 1700000000000,\n  \"latestVersion\": \"2025.01.15\"\n}");
}

TEST_F(UpdaterFlow, GoodArchiveInstallsAndEveryRequestCarriesTheHeaders) {
    install_old_copy("2024.12.01");
    serve_release("2025.01.15", good_archive("2025.01.15"));

    auto result = update_ytdlp_if_due(paths, settings);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "updated");

    // This runs the installed file, so it proves that the copy starts and not merely that it was
    // put in place.
    EXPECT_EQ(installed_ytdlp_version(program), 20250115u);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_TRUE(fs::exists(fs::path(program).parent_path() / "_internal" / "lib.so"));
    EXPECT_TRUE(working_items().empty());
    EXPECT_NE(read_file(paths.tools_dir + "/yt-dlp-update.json").find("\"latestVersion\": \"2025.01.15\""),
              std::string::npos);

    // The order is release information, bundle, sums. The headers are compared as a list, so their
    // order counts too.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].url, std::string(kHost) + "/bundle.zip");
    EXPECT_EQ(requests[2].url, std::string(kHost) + "/sums");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "application/vnd.github+json"}, {"User-Agent", "Hollowmere yt-dlp updater"}};
    for (const auto& r : requests) EXPECT_EQ(r.headers, expected) << r.url;
}

TEST_F(UpdaterFlow, ArchiveWithOneTopFolderInstallsToo) {
    // Both entries sit under one extra folder, yet the program has to land at the same path as
    // from a flat archive. No old copy exists, so this is a first install as well.
    serve_release("2025.01.15", make_archive({{"top/" + program_name, version_script("2025.01.15")},
                                              {"top/_internal/", ""}}));
    auto result = update_ytdlp_if_due(paths, settings);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "updated");
    EXPECT_EQ(installed_ytdlp_version(program), 20250115u);
    EXPECT_TRUE(fs::is_directory(fs::path(program).parent_path() / "_internal"));
}

TEST_F(UpdaterFlow, ChecksumMismatchLeavesTheToolsFolderUntouched) {
    install_old_copy("2024.12.01");
    // Two days back makes the check due. Without that it could be held and the checksum would
    // never be compared.
    write_state(kNow - 2 * 86'400'000LL);
    std::string archive = good_archive("2025.01.15");
    std::string wrong = to_hex_lower(sha256_digest("something else"));
    // Upper case in the sums file is accepted, so only the digest differs.
    for (char& c : wrong) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serve_release("2025.01.15", archive, wrong + " *" + asset + "\n");
    // Taken after the setup, so it includes the state file. An equal snapshot later means the
    // failed check did not move lastCheckedAt, and the next start tries again.
    auto before = snapshot(paths.tools_dir);

    ::testing::internal::CaptureStderr();
    // No tool is marked present in this test, so the call also has to cope with missing tools
    // while the alert callback is null.
    check_tools_at_startup(paths, nullptr, settings);
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(
        err,
        "yt-dlp update skipped: Downloaded yt-dlp checksum did not match the official release checksum\n");
    EXPECT_EQ(snapshot(paths.tools_dir), before);
}

TEST_F(UpdaterFlow, ArchiveWithoutInternalKeepsThePreviousCopy) {
    install_old_copy("2024.12.01");
    serve_release("2025.01.15", make_archive({{program_name, version_script("2025.01.15")}}));
    auto result = update_ytdlp_if_due(paths, settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "The yt-dlp download did not contain " + program_name);
    EXPECT_EQ(installed_ytdlp_version(program), 20241201u);
    EXPECT_TRUE(working_items().empty());
    // The failure writes no state, so it does not start the one-day hold.
    EXPECT_FALSE(fs::exists(paths.tools_dir + "/yt-dlp-update.json"));
}

TEST_F(UpdaterFlow, NewCopyThatCannotAnswerIsTakenOutAndTheOldOneRestored) {
    install_old_copy("2024.12.01");
    // The checksum matches and the layout is right, but the script prints no version and exits
    // with 3. The fault therefore shows only after the new copy is in place, which is what forces
    // the old one to be put back.
    serve_release("2025.01.15", make_archive({{program_name, "#!/bin/sh\nexit 3\n"}, {"_internal/", ""}}));
    auto result = update_ytdlp_if_due(paths, settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "yt-dlp was downloaded but could not be verified after installation");
    EXPECT_EQ(installed_ytdlp_version(program), 20241201u);
    EXPECT_TRUE(working_items().empty());

    // Without a previous copy the unverified one is not left behind either.
    fs::remove_all(fs::path(program).parent_path());
    EXPECT_FALSE(update_ytdlp_if_due(paths, settings).ok());
    EXPECT_FALSE(fs::exists(fs::path(program).parent_path()));
}

// A hung unzip is ended, so the tools thread (and the missing-tools alert
// waiting behind it) goes on.
TEST(UpdaterInstall, HungUnzipIsEndedByItsTimeLimit) {
    const fs::path dir = make_temp_dir("hm-unzip");
    const fs::path hung = dir / "hung-unzip";
    // exec replaces the shell with sleep, so the process that gets ended is the sleeping one, and
    // no child of the shell lives on.
    write_text(hung, "#!/bin/sh\nexec sleep 600\n", fs::perms(0755));
    const fs::path install = dir / "tools" / "yt-dlp_linux";
    // "PK" is not a usable archive, which does not matter since the script never reads it. The
    // limit is 300 milliseconds against a sleep of 600 seconds, so only the time limit can end the
    // call this early.
    auto r = install_ytdlp_archive((dir / "bundle.zip").native(), "PK", (dir / "unpack").native(),
                                   install.native(), (dir / "aside").native(), (dir / "tools").native(),
                                   std::chrono::milliseconds(300), hung.native());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not unpack yt-dlp: " + hung.native() + " timed out");
    EXPECT_FALSE(fs::exists(install));
    fs::remove_all(dir);
}

TEST_F(UpdaterFlow, ReportsEachBrokenReleaseDocument) {
    const std::string info_url = std::string(kHost) + "/repos/yt-dlp/yt-dlp/releases/latest";
    // The rows go one step further each time: tag of the wrong type, document that is not an
    // object, tag without a date, asset missing, asset address not https, and finally a sums file
    // without a line for the asset.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"tag_name": 5})", "GitHub returned an invalid yt-dlp release response"},
        {R"(["tag_name"])", "GitHub returned an invalid yt-dlp release response"},
        {R"({"tag_name": "latest"})", "Could not parse yt-dlp release latest"},
        {R"({"tag_name": "2025.01.15"})", "yt-dlp release is missing " + asset},
        {R"({"tag_name": "2025.01.15", "assets": [{"name": ")" + asset +
             R"(", "browser_download_url": "http://releases.test/bundle.zip"}]})",
         "Could not contact GitHub: refused a non-https address http://releases.test/bundle.zip"},
        {R"({"tag_name": "2025.01.15", "assets": [{"name": ")" + asset +
             R"(", "browser_download_url": "https://releases.test/bundle.zip"}, {"name": "SHA2-256SUMS",
             "browser_download_url": "https://releases.test/sums"}]})",
         "Checksum for " + asset + " was not found"},
    };
    served[std::string(kHost) + "/bundle.zip"] = "zip bytes";
    served[std::string(kHost) + "/sums"] = std::string(64, 'a') + "  other.zip\n";
    for (const auto& c : cases) {
        // Only the release document changes between rows. Nothing is installed and a failure saves
        // no state, so the check stays due on each pass.
        served[info_url] = c.body;
        auto result = update_ytdlp_if_due(paths, settings);
        ASSERT_FALSE(result.ok()) << c.body;
        EXPECT_EQ(result.error(), c.error);
    }
    served[info_url] = R"({"tag_name": "x"} trailing)";
    auto bad = update_ytdlp_if_due(paths, settings);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
    // The last row got as far as downloading the bundle and the sums, and still the tools folder
    // was not created. Nothing is written there before the checksum has matched.
    EXPECT_FALSE(fs::exists(paths.tools_dir));
}

TEST_F(UpdaterFlow, StartupCheckPrintsItsLineThenAlertsForMissingTools) {
    serve_release("2025.01.15", good_archive("2025.01.15"));
    // Tool presence comes from this set and not from the install, so ffmpeg alone is reported
    // missing although yt-dlp is being downloaded in the same call.
    present = {"yt-dlp"};
    std::vector<std::pair<std::string, std::string>> alerts;
    auto alert = [&](const std::string& title, const std::string& message) {
        alerts.emplace_back(title, message);
    };

    ::testing::internal::CaptureStdout();
    check_tools_at_startup(paths, alert, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "yt-dlp updated\n");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Missing Dependencies");
    EXPECT_EQ(alerts[0].second, missing_tools_message({"ffmpeg"}));

    // The second start is held by the day; nothing printed, no alert.
    present = {"yt-dlp", "ffmpeg"};
    alerts.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The first start saved kNow as its check time and the clock has not moved, so zero
    // milliseconds have passed and the check is held.
    check_tools_at_startup(paths, alert, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(alerts.empty());
}

// ---- the libcurl client against a TLS server on the loopback address ----

constexpr const char* kTlsServer = R"PY(
import gzip, http.server, json, os, ssl, sys, threading, time
folder = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/echo":
            seen = {k: self.headers.get(k, "") for k in ("Accept", "User-Agent", "Accept-Encoding")}
            self.send(200, json.dumps(seen).encode())
        elif self.path == "/gzip":
            body = b"hello " * 100
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                self.send(200, gzip.compress(body), [("Content-Encoding", "gzip")])
            else:
                self.send(200, body)
        elif self.path == "/to-http":
            self.send(302, b"", [("Location", "http://127.0.0.1:%d/echo" % port)])
        elif self.path == "/to-https":
            self.send(302, b"", [("Location", "https://127.0.0.1:%d/echo" % port)])
        elif self.path == "/big":
            self.send(200, b"x" * 5000)
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(6)
        else:
            self.send(404, b"no")

# A CONNECT proxy on a second port that notes every tunnel it opens.
import select, socket
class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_CONNECT(self):
        host, port = self.path.rsplit(":", 1)
        with open(os.path.join(folder, "proxy.log"), "a") as f: f.write("CONNECT " + self.path + "\n")
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200)
        self.end_headers()
        sockets = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 10)
            if not ready: return
            for s in ready:
                data = s.recv(65536)
                if not data: return
                (upstream if s is self.connection else self.connection).sendall(data)

proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
proxy.daemon_threads = True
threading.Thread(target=proxy.serve_forever, daemon=True).start()
with open(os.path.join(folder, "proxy_port"), "w") as f: f.write(str(proxy.server_address[1]))

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(60, lambda: os._exit(0)).start()  # never outlives a test run
with open(os.path.join(folder, "port.tmp"), "w") as f: f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

// Runs the Python script above as a child process, with a TLS server and a CONNECT proxy on ports
// the system picks. The script hands both port numbers over through files in dir and ends itself
// after 60 seconds, should TearDown never get to kill it.
class CurlTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/openssl") || !fs::exists("/usr/bin/python3"))
            GTEST_SKIP() << "needs openssl, python3";
        dir = make_temp_dir("hm-tls");
        auto cert = run_with_timeout(
            "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem",
                                 "-out", dir + "/cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                 "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(cert.ok() && cert->exit_code == 0) << (cert.ok() ? cert->stderr : cert.error());
        write_text(dir + "/server.py", kTlsServer);
        pid = fork();
        if (pid == 0) {
            std::string script = dir + "/server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), (char*)nullptr);
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // Waits at most 500 * 10 ms = 5 seconds. The script renames a finished file to "port", so
        // once the name exists the number in it is complete. proxy_port is written earlier, so it
        // is ready by then too.
        for (int i = 0; i < 500 && !fs::exists(dir + "/port"); ++i) usleep(10000);
        ASSERT_TRUE(fs::exists(dir + "/port")) << "the TLS server did not start";
        base = "https://127.0.0.1:" + read_file(dir + "/port");
        // Being self-signed, the certificate serves as its own authority, and the client accepts
        // the server through this file.
        options.ca_file = dir + "/cert.pem";
    }
    void TearDown() override {
        // TearDown also runs when SetUp was skipped or failed, and then pid can still be -1. kill
        // with -1 would signal every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    // Goes through updater_http_get and not straight to the transport, so the updater's headers
    // and its error prefix are part of what is tested.
    Result<std::string> get(const std::string& path, const CurlTransportOptions& o) {
        return updater_http_get(make_curl_transport(o), base + path);
    }
    std::string dir, base;
    pid_t pid = -1;
    CurlTransportOptions options;
};

TEST_F(CurlTransportTest, SendsTheHeadersAndDecodesGzip) {
    auto echo = get("/echo", options);
    ASSERT_TRUE(echo.ok()) << echo.error();
    Json seen = Json::parse(echo.value());
    EXPECT_EQ(seen["Accept"], "application/vnd.github+json");
    EXPECT_EQ(seen["User-Agent"], "Hollowmere yt-dlp updater");
    // The server compresses /gzip only when the request offers gzip. This check therefore shows
    // that the next request really gets a compressed body, which has to come back as the plain 600
    // bytes.
    EXPECT_NE(seen["Accept-Encoding"].get<std::string>().find("gzip"), std::string::npos);

    auto zipped = get("/gzip", options);
    ASSERT_TRUE(zipped.ok()) << zipped.error();
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "hello ";
    EXPECT_EQ(zipped.value(), expected);

    auto followed = get("/to-https", options);
    EXPECT_TRUE(followed.ok()) << followed.error();
}

TEST_F(CurlTransportTest, GoesThroughTheProxyTheVariablesName) {
    const std::string proxy = "http://127.0.0.1:" + read_file(dir + "/proxy_port");
    const std::string target = base.substr(std::string("https://").size());
    // https_proxy points at port 1 and not at the test proxy, so a request that succeeds and is
    // logged shows that HTTPS_PROXY is taken first.
    std::map<std::string, std::string> env = {{"HTTPS_PROXY", proxy}, {"https_proxy", "http://127.0.0.1:1"}};
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    CurlTransportOptions proxied = options;
    proxied.proxy = proxy_from_environment(lookup);
    auto echo = get("/echo", proxied);
    ASSERT_TRUE(echo.ok()) << echo.error();
    // Exactly one line means one tunnel, opened to the server's own host and port.
    EXPECT_EQ(read_file(dir + "/proxy.log"), "CONNECT " + target + "\n");

    // NO_PROXY takes the host out again; a direct request leaves no tunnel.
    env["NO_PROXY"] = "127.0.0.1";
    // The settings hold what the variables said when they were read, so they have to be read again
    // after env changes.
    proxied.proxy = proxy_from_environment(lookup);
    ASSERT_TRUE(get("/echo", proxied).ok());
    EXPECT_EQ(read_file(dir + "/proxy.log"), "CONNECT " + target + "\n");
}

TEST_F(CurlTransportTest, RefusesPlainRedirectsErrorsLargeBodiesAndStalls) {
    // The redirect leads to a plain http address. The first address passed the https check, so
    // this refusal has to come from the transport while it follows redirects.
    auto to_http = get("/to-http", options);
    ASSERT_FALSE(to_http.ok());
    EXPECT_EQ(to_http.error().rfind("Could not contact GitHub: ", 0), 0u) << to_http.error();

    auto missing = get("/missing", options);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Could not contact GitHub: The requested URL returned error: 404");

    CurlTransportOptions small = options;
    // The body is 5000 bytes, five times this limit, and the result must be an error, not the
    // first 1000 bytes.
    small.max_body_bytes = 1000;
    EXPECT_EQ(get("/big", small).error(), "The download is larger than 1000 bytes");

    CurlTransportOptions impatient = options;
    // The server sends 10 of the 100,000 bytes it announced and then sleeps for 6 seconds. That is
    // below 1000 bytes per second for longer than one second, so the transfer is given up.
    impatient.low_speed_bytes = 1000;
    impatient.low_speed_time_s = 1;
    auto stalled = get("/stall", impatient);
    ASSERT_FALSE(stalled.ok());
    EXPECT_NE(stalled.error().find("too slow"), std::string::npos) << stalled.error();

    // Debian's CA store does not know the test's own certificate.
    CurlTransportOptions system_store = options;
    system_store.ca_file = CurlTransportOptions{}.ca_file;
    auto untrusted = get("/echo", system_store);
    ASSERT_FALSE(untrusted.ok());
    // Only the prefix is compared, because the rest of the message is the TLS library's wording
    // and can differ between systems.
    EXPECT_EQ(untrusted.error().rfind("Could not contact GitHub: ", 0), 0u) << untrusted.error();
}

}  // namespace
}  // namespace hm::core
