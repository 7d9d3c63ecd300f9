/*
 * Runs system programs and small shell scripts through the tool helpers and checks the paths
 * found, the output, the exit codes, the error texts and that no process stays behind. Scripts
 * that are to be killed write their pids into a temporary folder, and the test looks those pids up
 * after the run has returned. run_with_timeout collects the output, run_checked also turns a bad
 * exit into an error, and run_streaming passes pieces to a callback and keeps a tail. Environment
 * variables and the reader hook act on the whole process, so tests that use them affect later runs
 * too.
 */
#include "core/media/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/db/library.h"
#include "tests/core/core_fixture.h"
#include "tests/core/stand_in_tools.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace std::chrono_literals;

namespace {

using hm::core::testing::pid_gone;
using hm::core::testing::read_file;

struct TempDir {
    std::string path;
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // of our own. A TMPDIR that is set but empty counts as not set.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-tools-test-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        if (made) path = made;
    }
    ~TempDir() {
        // With an error code remove_all reports trouble without throwing, and an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string write_script(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement. That matters: Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

// ---- tool lookup ----

TEST(ResolveTool, DownloadedYtDlpComesFirstOnlyForTheExactName) {
    // The lookup is tested by adding candidates one at a time, with the earlier ones left in
    // place, so each step shows which of them wins.
    TempDir dir;
    std::string bundle = ytdlp_bundle_path(dir.path);
#if defined(__aarch64__)
    EXPECT_EQ(bundle, dir.path + "/yt-dlp_linux_aarch64/yt-dlp_linux_aarch64");
#else
    EXPECT_EQ(bundle, dir.path + "/yt-dlp_linux/yt-dlp_linux");
#endif
    // Nothing downloaded: falls through to the search folders or the bare name.
    std::string none = resolve_tool("yt-dlp", dir.path);
    // Which of the three it is depends on what the machine has installed, so each is accepted, as
    // long as it is not a path in the empty folder.
    EXPECT_TRUE(none == "yt-dlp" || none.rfind("/usr/", 0) == 0 || none.rfind("/opt/", 0) == 0) << none;

    // A plain copy, even a folder, counts.
    fs::create_directories(dir.path + "/yt-dlp");
    EXPECT_EQ(resolve_tool("yt-dlp", dir.path), dir.path + "/yt-dlp");

    // The plain copy from the step before is still there, so this shows the bundle going ahead of
    // it. The names below differ in case or in length and must not lead to the bundle.
    write_script(bundle, "exit 0");
    EXPECT_EQ(resolve_tool("yt-dlp", dir.path), bundle);
    EXPECT_NE(resolve_tool("YT-DLP", dir.path), bundle);
    EXPECT_NE(resolve_tool("yt-dlp_linux", dir.path), bundle);
}

TEST(ResolveTool, SearchFoldersThenBareName) {
    TempDir dir;
    // This needs ffmpeg installed in /usr/bin on the machine that runs the tests. A name found
    // nowhere comes back unchanged, which leaves the search to PATH when it is started.
    EXPECT_EQ(resolve_tool("ffmpeg", dir.path), "/usr/bin/ffmpeg");
    EXPECT_EQ(resolve_tool("hm-no-such-tool-xyz", dir.path), "hm-no-such-tool-xyz");
    // An absolute name replaces the folder when joined.
    EXPECT_EQ(resolve_tool("/bin/sh", dir.path), "/bin/sh");
    EXPECT_EQ(resolve_tool("/no/such/thing", dir.path), "/no/such/thing");
}

TEST(ResolveTool, DanglingLinkDoesNotExist) {
    TempDir dir;
    // The link itself is there but its target is not. The lookup must follow the link, or it would
    // return a path that cannot be started.
    fs::create_symlink(dir.path + "/missing", dir.path + "/yt-dlp");
    EXPECT_NE(resolve_tool("yt-dlp", dir.path), dir.path + "/yt-dlp");
}

TEST(ToolAvailable, FoundPathOrWhich) {
    TempDir dir;
    EXPECT_TRUE(tool_available("ffprobe", dir.path));
    EXPECT_TRUE(tool_available("sh", dir.path));  // found in a search folder
    EXPECT_FALSE(tool_available("hm-no-such-tool-xyz", dir.path));

    // Only on PATH, outside the search folders: /usr/bin/which decides.
    write_script(dir.path + "/bin/hm-path-only-tool", "exit 0");
    // The value is copied because setenv may invalidate the pointer getenv returned, and the old
    // text is needed again to restore PATH.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path + "/bin:" + old_path).c_str(), 1);
    EXPECT_EQ(resolve_tool("hm-path-only-tool", dir.path), "hm-path-only-tool");
    EXPECT_TRUE(tool_available("hm-path-only-tool", dir.path));
    ::setenv("PATH", old_path.c_str(), 1);
    // With PATH restored the same name is unknown again, so the answer must not be remembered from
    // the call before.
    EXPECT_FALSE(tool_available("hm-path-only-tool", dir.path));
}

// ---- run_with_timeout / run_checked ----

TEST(RunWithTimeout, TenMegabytesOnStdoutWithoutDeadlock) {
    // Ten megabytes are far more than a pipe holds, so the child blocks unless its output is read
    // while it runs. The word on stderr comes last and shows that the second stream is still read
    // after that.
    auto r = run_with_timeout("/bin/sh", {"-c", "head -c 10485760 /dev/zero; echo done >&2"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout.size(), 10485760u);
    EXPECT_EQ(r->stderr, "done\n");
    EXPECT_EQ(r->exit_code, 0);
}

TEST(RunWithTimeout, NonZeroExitIsStillASuccessAndStderrIsDecoded) {
    // Both streams carry the byte FF, which is not valid UTF-8. On stderr it becomes U+FFFD, the
    // bytes EF BF BD; on stdout it must stay, since that output can be binary.
    auto r = run_with_timeout("/bin/sh", {"-c", "printf 'a\\377b' >&2; printf '\\377'; exit 3"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->stderr,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(r->stdout, "\xFF");  // raw bytes stay raw
}

TEST(RunWithTimeout, WorkingFolderAndNullStdin) {
    TempDir dir;
    // `cat` ends at once only if standard input is empty; with an inherited terminal it would wait
    // for typing. The expected path is made canonical because the temporary folder may be reached
    // through a link.
    auto r = run_with_timeout("/bin/sh", {"-c", "pwd; cat; echo end"}, dir.path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout, fs::canonical(dir.path).string() + "\nend\n");
}

// A program we run keeps none of our files: the library database with its
// -wal and -shm, and a descriptor opened without close-on-exec (as a library
// might), are not open in it.
TEST(RunWithTimeout, TheProgramInheritsOnlyItsThreeStreams) {
    TempDir dir;
    const std::string db_path = dir.path + "/hollowmere.db";
    auto db = open_library_db(db_path);
    ASSERT_TRUE(db.ok()) << db.error();
    const std::string loose = dir.path + "/loose.txt";
    std::ofstream(loose) << "x";
    const int fd = ::open(loose.c_str(), O_RDONLY);  // no O_CLOEXEC, on purpose
    // A number below 3 would be one of the standard streams, which the program is meant to have,
    // and the test would then prove nothing.
    ASSERT_GE(fd, 3);
    auto r = run_with_timeout("/bin/sh",
                              {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done"});
    ::close(fd);
    sqlite3_close_v2(db.value());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout.find(dir.path), std::string::npos) << r->stdout;
    // The shell's listing holds the one descriptor above the streams
    // (number 3, the folder it reads); nothing of ours comes after it.
    std::istringstream lines(r->stdout);
    // Each line is a descriptor number followed by its target, such as "3 /proc/...", and stoi
    // reads just the leading number.
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(std::stoi(line), 3) << r->stdout;
}

// What was set for this process alone (the window's class, the rasteriser's
// threads) is not passed on; what the user set, and what a run adds, is.
TEST(RunWithTimeout, TheProgramIsNotGivenWhatWasSetForUsAlone) {
    // The user's value is set first, so set_own_environment must leave it alone. The second name
    // did not exist before, so it is set for this process and then has to be held back from
    // programs it runs.
    setenv("HM_TEST_USERS_OWN", "kept", 1);
    set_own_environment("HM_TEST_USERS_OWN", "ours");
    set_own_environment("HM_TEST_OURS_ALONE", "ours");
    EXPECT_STREQ(std::getenv("HM_TEST_USERS_OWN"), "kept");
    EXPECT_STREQ(std::getenv("HM_TEST_OURS_ALONE"), "ours");
    // One run has nothing added and one has a variable of its own. The last check ties the two
    // together: the added name appears exactly when something was added.
    for (const EnvironmentAdditions& extra :
         {EnvironmentAdditions{}, EnvironmentAdditions{{"HM_TEST_ADDED", "a"}}}) {
        auto r = run_with_timeout("/usr/bin/env", {}, std::nullopt, std::nullopt, extra);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_NE(r->stdout.find("HM_TEST_USERS_OWN=kept\n"), std::string::npos);
        EXPECT_EQ(r->stdout.find("HM_TEST_OURS_ALONE"), std::string::npos) << r->stdout;
        EXPECT_EQ(r->stdout.find("HM_TEST_ADDED=a\n") != std::string::npos, !extra.empty());
    }
}

TEST(RunWithTimeout, ArgumentsArePassedUnchangedWithoutAShell) {
    // printf repeats its format for each argument, so four arguments give four bars, and the empty
    // one shows as the second of the last two. A shell in between would have expanded $(echo hi)
    // and the star.
    auto r = run_with_timeout("/usr/bin/printf", {"%s|", "$(echo hi)", "a b", "*", ""});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout, "$(echo hi)|a b|*||");
}

TEST(RunWithTimeout, StartFailureNamesTheWholeProgramText) {
    // The reason is the system's text for the failed start: a missing program gives "No such
    // file", a folder "Permission denied". The whole path is named here, while run_streaming names
    // only its last part.
    auto r = run_with_timeout("/no/such/dir/ffmpeg", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to start /no/such/dir/ffmpeg: No such file or directory");
    auto bare = run_with_timeout("hm-no-such-tool-xyz", {});
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error(), "Failed to start hm-no-such-tool-xyz: No such file or directory");
    TempDir dir;
    auto folder = run_with_timeout(dir.path, {});
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Failed to start " + dir.path + ": Permission denied");
}

TEST(RunWithTimeout, TimeoutKillsChildAndGrandchildAndReapsThem) {
    TempDir dir;
    // The background sleep is the grandchild. It inherits the script's pipes, so killing the
    // script alone would leave both the sleep and an open pipe behind.
    std::string script = write_script(dir.path + "/slow",
                                      "sleep 30 &\n"
                                      "echo $! > '" +
                                          dir.path +
                                          "/grandchild'\n"
                                          "echo $$ > '" +
                                          dir.path +
                                          "/child'\n"
                                          "wait\n");
    auto start = std::chrono::steady_clock::now();
    auto r = run_with_timeout(script, {}, std::nullopt, 1000ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), script + " timed out");
    // The limit is 1 second and the sleep lasts 30. Ten seconds leaves room for a slow machine and
    // still shows that nobody waited for the sleep.
    EXPECT_LT(elapsed, 10s);
    std::string child_text = read_file(dir.path + "/child"),
                grandchild_text = read_file(dir.path + "/grandchild");
    ASSERT_FALSE(child_text.empty() || grandchild_text.empty())
        << "the script did not get going within the limit";
    pid_t child = std::stoi(child_text);
    pid_t grandchild = std::stoi(grandchild_text);
    EXPECT_TRUE(pid_gone(child));
    EXPECT_TRUE(pid_gone(grandchild));
}

// Runs on several threads each leave a long-lived child behind whose own
// output goes to /dev/null. A child that inherited another run's pipe would
// hold that run open for seconds; every run must return promptly.
TEST(RunWithTimeout, LongChildrenDoNotHoldShortRunsPipes) {
    // A leaked pipe needs one run to start its child while another has its pipes open, so 3
    // threads do 15 runs each. A run held open would take the sleep's 3 seconds, which is over the
    // 2 second bound below.
    std::mutex mutex;
    auto slowest = std::chrono::steady_clock::duration::zero();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                auto start = std::chrono::steady_clock::now();
                auto r = run_with_timeout("/bin/sh", {"-c", "sleep 3 </dev/null >/dev/null 2>&1 & echo ok"});
                auto took = std::chrono::steady_clock::now() - start;
                // One lock covers the shared maximum. After the joins no thread is left to write
                // it, so the final check reads it without locking.
                std::lock_guard<std::mutex> lock(mutex);
                slowest = std::max(slowest, took);
                EXPECT_TRUE(r.ok() && r->stdout == "ok\n");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LT(slowest, 2s);
}

TEST(RunWithTimeout, ReaderStartFailureKillsAndReapsTheChild) {
    TempDir dir;
    std::string script = write_script(dir.path + "/waits", "echo $$ > '" + dir.path + "/pid'\nexec sleep 30");
    // The number is how many reader starts succeed before one fails. 0 fails the first; 1 fails
    // the second, when one reader is already running and has to be ended as well.
    for (int successful : {0, 1}) {
        // The pid of the pass before must go, or a script killed before it wrote anything would be
        // judged by the old number.
        fs::remove(dir.path + "/pid");
        test_hooks::fail_reader_start_after(successful);
        auto start = std::chrono::steady_clock::now();
        auto r = run_with_timeout(script, {});
        ASSERT_FALSE(r.ok());
        // rfind from position 0 tests for a prefix. The reason that follows comes from the failed
        // start and is not fixed here.
        EXPECT_EQ(r.error().rfind("Could not read the output of " + script + ": ", 0), 0u) << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The script may not have written its pid before it was killed.
        std::string pid_text = read_file(dir.path + "/pid");
        if (!pid_text.empty()) {
            EXPECT_TRUE(pid_gone(std::stoi(pid_text)));
        }
    }
    // The process goes on working afterwards.
    auto ok = run_with_timeout("/bin/echo", {"fine"});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->stdout, "fine\n");
}

TEST(RunChecked, FailureTexts) {
    TempDir dir;
    std::string fails = write_script(dir.path + "/fails", "echo 'bad thing' >&2\nexit 1");
    // Arguments are joined with single spaces and no quotes, so "b c" reads like two arguments;
    // the text is for people and is not a command to paste. With no arguments the space after the
    // program name remains.
    auto r = run_checked(fails, {"a", "b c", "d"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command failed: " + fails + " a b c d\nbad thing\n");

    auto no_args = run_checked(fails, {});
    ASSERT_FALSE(no_args.ok());
    EXPECT_EQ(no_args.error(), "Command failed: " + fails + " \nbad thing\n");

    std::string signalled = write_script(dir.path + "/signalled", "echo bye >&2\nkill -9 $$");
    auto raw = run_with_timeout(signalled, {});
    ASSERT_TRUE(raw.ok()) << raw.error();
    // A program ended by a signal has no exit code, so the optional is empty. run_with_timeout
    // still counts that as a run, while run_checked treats it as a failure just like a nonzero
    // code.
    EXPECT_FALSE(raw->exit_code.has_value());
    auto s = run_checked(signalled, {"x"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Command failed: " + signalled + " x\nbye\n");

    auto good = run_checked("/bin/echo", {"hi"});
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->stdout, "hi\n");
}

// ---- run_streaming ----

namespace {

// Holds what the callback was given. The mutex is there because pieces of stdout and stderr may
// arrive on different threads.
struct Collected {
    std::mutex mutex;
    std::vector<std::string> pieces;
};

std::shared_ptr<const OutputCallback> collector(std::shared_ptr<Collected> c) {
    // The callback holds its own share of the collector, so the pieces stay valid for as long as
    // the callback itself exists.
    return std::make_shared<const OutputCallback>([c](const std::string& text) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->pieces.push_back(text);
    });
}

}  // namespace

TEST(RunStreaming, TailKeepsTheLastBytesAndCallbackSeesEverything) {
    auto c = std::make_shared<Collected>();
    // 100000 bytes go to stderr and 3 to stdout. The stderr tail keeps the last 65536, while the
    // callback gets both streams in full, 100003 bytes together.
    auto r = run_streaming(
        "/bin/sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' 'x' >&2; printf 'out'; exit 4"}, collector(c));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->stderr_tail, std::string(65536, 'x'));
    EXPECT_EQ(r->stdout_tail, "out");
    size_t total = 0;
    for (const auto& p : c->pieces) {
        EXPECT_LE(p.size(), kStreamReadSize);
        total += p.size();
    }
    EXPECT_EQ(total, 100003u);
}

TEST(RunStreaming, TailStartsOnACharacterBoundary) {
    // 40,000 two-byte characters: 80,000 bytes; the cut must not split one.
    auto r = run_streaming(
        "/bin/sh", {"-c", "i=0; while [ $i -lt 4000 ]; do printf 'éééééééééé'; i=$((i+1)); done"}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    // When the limit would fall inside a two-byte character, the half that is left is dropped, so
    // the tail may be one byte short of the limit but no more.
    EXPECT_LE(r->stdout_tail.size(), kStreamTailLimit);
    EXPECT_GE(r->stdout_tail.size(), kStreamTailLimit - 1);
    ASSERT_FALSE(r->stdout_tail.empty());
    // In UTF-8 each byte after the first of a character has 10 as its top bits. Masking with 0xC0
    // and getting 0x80 would therefore mean that the tail starts in the middle of one.
    EXPECT_NE(static_cast<unsigned char>(r->stdout_tail[0]) & 0xC0, 0x80);
}

TEST(RunStreaming, CharacterSplitAcrossReadsBecomesTwoReplacements) {
    auto c = std::make_shared<Collected>();
    // First byte of é, a pause so the reader sees it alone, then the second byte.
    auto r = run_streaming("/bin/sh", {"-c", "printf '\\303'; sleep 0.3; printf '\\251'"}, collector(c));
    ASSERT_TRUE(r.ok()) << r.error();
    // Each read is decoded by itself and nothing is carried over, so C3 and A9 become one U+FFFD
    // each. The pause in the script is what makes them arrive as two pieces.
    ASSERT_EQ(c->pieces.size(), 2u);
    EXPECT_EQ(c->pieces[0], "\xEF\xBF\xBD");
    EXPECT_EQ(c->pieces[1], "\xEF\xBF\xBD");
    EXPECT_EQ(r->stdout_tail, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(RunStreaming, StartFailureNamesTheLastComponent) {
    auto r = run_streaming("/no/such/dir/ffmpeg", {}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to start ffmpeg: No such file or directory");
    auto bare = run_streaming("hm-no-such-tool-xyz", {}, nullptr);
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error(), "Failed to start hm-no-such-tool-xyz: No such file or directory");
    // A slash at the end is passed over, so "/usr/bin/" gives "bin". A root or a path ending in
    // ".." has no last name to show and gives an empty text.
    EXPECT_EQ(program_display_name("/usr/bin/"), "bin");
    EXPECT_EQ(program_display_name("/"), "");
    EXPECT_EQ(program_display_name("a/.."), "");
}

TEST(RunStreaming, ReaderStartFailureKillsAndReapsTheChild) {
    TempDir dir;
    std::string script = write_script(dir.path + "/waits", "echo $$ > '" + dir.path + "/pid'\nexec sleep 30");
    // The first reader starts and the second fails, so the run has to give up with a live child
    // and a working reader on its hands.
    test_hooks::fail_reader_start_after(1);
    auto start = std::chrono::steady_clock::now();
    auto r = run_streaming(script, {}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Could not read the output of waits: ", 0), 0u) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::string pid_text = read_file(dir.path + "/pid");
    if (!pid_text.empty()) {
        EXPECT_TRUE(pid_gone(std::stoi(pid_text)));
    }
}

TEST(RunStreaming, ThrowingCallbackStillDrainsAndGivesAnEmptyTail) {
    // 300000 bytes do not fit in a pipe. If the reader stopped at the exception the child would
    // block on writing, so the exit code 0 shows that reading went on, although the tail is given
    // up.
    auto cb =
        std::make_shared<const OutputCallback>([](const std::string&) { throw std::runtime_error("x"); });
    auto r = run_streaming("/bin/sh", {"-c", "head -c 300000 /dev/zero; echo err >&2"}, cb);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stdout_tail, "");
}

// ---- bounds and limits ----

// Every runner ends a run that floods, falls silent or outlives its limit,
// kills what it started and says why; a program that exits leaving a child
// in its group behind does not hold the run open.
TEST(RunLimits, EveryRunEndsAndSaysWhy) {
    TempDir dir;
    const std::string pids = dir.path + "/pids";
    const auto collected = [](const std::string& p) -> Result<std::string> {
        auto r = run_with_timeout(p, {});
        if (!r) return make_error(r.error());
        return std::string("ran");
    };
    struct Case {
        const char* what;
        std::string body;
        std::function<Result<std::string>(const std::string&)> run;
        std::string error;  // "" : the run succeeds
    } cases[] = {
        {"collected output past its bound", "exec yes", collected, " wrote more output than expected"},
        {"error output past its bound", "exec yes >&2", collected, " wrote more output than expected"},
        {"streamed output past its bound", "exec yes",
         [](const std::string& p) -> Result<std::string> {
             auto r = run_streaming(p, {}, nullptr);
             if (!r) return make_error(r.error());
             return std::string("ran");
         },
         " wrote more output than expected"},
        {"silent past its silence limit", "exec sleep 1000",
         [](const std::string& p) -> Result<std::string> {
             RunOptions o;
             // Only the silence limit is shortened, so a sleep that writes nothing must end with
             // the silence message and not with "timed out".
             o.silence = 300ms;
             auto r = run_with_timeout(p, {}, o);
             if (!r) return make_error(r.error());
             return std::string("ran");
         },
         " stopped writing output"},
        {"streaming past its limit", "while :; do echo tick; sleep 0.05; done",
         [](const std::string& p) -> Result<std::string> {
             ToolLimits l;
             // The script prints a tick every 0.05 seconds and so is not silent; what ends it is
             // the total limit, which run_streaming takes from `conversion`.
             l.conversion = 300ms;
             hm::core::testing::LimitsForTest limits(l);
             auto r = run_streaming(p, {}, nullptr);
             if (!r) return make_error(r.error());
             return std::string("ran");
         },
         " timed out"},
        {"exits leaving a child that holds its pipes", "sleep 1000 &\necho $! >> '" + pids + "'\necho done",
         [](const std::string& p) -> Result<std::string> {
             // The sleep keeps the script's pipes open for 1000 seconds. The run must therefore
             // end when the script exits, with "done" already read, and the sleep must be stopped
             // too.
             auto r = run_with_timeout(p, {});
             if (!r) return make_error(r.error());
             return r->stdout;
         },
         ""},
    };
    for (const auto& c : cases) {
        std::string script = write_script(dir.path + "/tool", "echo $$ >> '" + pids + "'\n" + c.body);
        auto r = c.run(script);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
            EXPECT_EQ(r.value(), "done\n") << c.what;
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            // run_with_timeout names the whole path and run_streaming only "tool", so the expected
            // text starts with whichever form the error uses.
            const std::string name = r.error().rfind(script, 0) == 0 ? script : "tool";
            EXPECT_EQ(r.error(), name + c.error) << c.what;
        }
        hm::core::testing::expect_no_child_left(pids, c.what);
        // Pids are appended, so the file is removed to let the next case answer only for the
        // processes it started itself.
        fs::remove(pids);
    }
}

// Standard error keeps its tail, so the last lines (where tools say what
// went wrong) survive a long warning output.
TEST(RunLimits, ErrorOutputKeepsItsTail) {
    auto r = run_with_timeout("/bin/sh",
                              {"-c", "head -c 200000 /dev/zero | tr '\\0' 'w' >&2; echo ' the end' >&2"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stderr.size(), kErrorTailLimit);
    // The marker is 9 bytes long with its leading space and newline. Finding it at the end shows
    // that the cut was made at the front of the 200009 bytes written.
    EXPECT_EQ(r->stderr.substr(r->stderr.size() - 9), " the end\n");
}
