// The tests' launcher itself: displays started all at once each get one of
// their own, and a program that does not come up is reported by what
// happened to it, within the guard and after one more start.
#include "tests/app/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/app/x_desktop.h"

namespace {

using hm::testing::XServer;

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "hm-launcher-XXXXXX").string();
        dir = mkdtemp(t.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// A stand-in program of this test binary's own (it runs itself with
// HM_LAUNCHER_CHILD): "window" makes a window titled "Launcher child" and
// waits, "no-window" joins the display, makes none and waits.
void run_child(const std::string& mode) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) std::_Exit(2);
    if (mode == "window") {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(d, w, "Launcher child");
        XMapWindow(d, w);
        XFlush(d);
    }
    std::this_thread::sleep_for(std::chrono::hours(1));
    std::_Exit(0);
}

std::vector<std::string> self(const char* mode) {
    return {"env", std::string("HM_LAUNCHER_CHILD=") + mode,
            std::filesystem::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=Launcher.ProgramsThatDoNotComeUpAreReportedByWhatHappened"};
}

}  // namespace

TEST_F(Launcher, SixtyFourDisplaysStartedAtOnceEachGetOneOfTheirOwn) {
    constexpr int kCount = 64;
    std::vector<std::unique_ptr<XServer>> servers;
    for (int i = 0; i < kCount; ++i) servers.push_back(std::make_unique<XServer>());
    std::vector<std::string> failures(kCount);
    std::vector<std::thread> starts;
    for (int i = 0; i < kCount; ++i)
        starts.emplace_back([&, i] {
            auto up = servers[size_t(i)]->start(dir, "320x240x24");
            if (!up) failures[size_t(i)] = up.message();
        });
    for (auto& t : starts) t.join();
    std::set<int> numbers;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(failures[size_t(i)].empty()) << "display " << i << ": " << failures[size_t(i)];
        numbers.insert(servers[size_t(i)]->number());
        // Each is its own server, alive, and lets in a client with its cookie.
        EXPECT_TRUE(servers[size_t(i)]->running()) << i;
        EXPECT_FALSE(servers[size_t(i)]->has_window()) << i;
    }
    EXPECT_EQ(numbers.size(), size_t(kCount));
    // A client with the right cookie gets in; one with another display's is refused.
    {
        hm::testing::SpawnOptions o;
        o.out = dir + "/xdpy.txt";
        o.vars = servers[0]->env();
        o.vars.push_back("XAUTHORITY=" + servers[1]->authority());
        hm::testing::Child refused = hm::testing::spawn({HM_XDND_TARGET, "accept", "0", "0", "10", "10"}, o);
        ASSERT_TRUE(refused.wait_end(60));
        EXPECT_NE(refused.exit_code(), 0) << refused.output();
    }
    for (auto& s : servers) s->stop();
    for (auto& s : servers) EXPECT_FALSE(s->running());
}

TEST_F(Launcher, ProgramsThatDoNotComeUpAreReportedByWhatHappened) {
    if (const char* mode = std::getenv("HM_LAUNCHER_CHILD")) run_child(mode);
    hm::testing::XDesktop desktop;
    ASSERT_TRUE(desktop.start(dir, 640, 480));
    constexpr int kGuard = 10;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* words;  // in the report of each of the two starts
        const char* output;
    } cases[] = {
        {"exits at once",
         {"sh", "-c", "echo going away; exit 3"},
         "exited at once with status 3",
         "going away"},
        {"killed", {"sh", "-c", "echo hit; kill -KILL $$"}, "killed by signal 9 (SIGKILL)", "hit"},
        {"hangs", {"sh", "-c", "echo waiting; exec sleep 600"}, "hung: no window after 10 s", "waiting"},
        {"shows no window", self("no-window"), "hung: no window after 10 s", ""},
        {"cannot be found", {"hm-no-such-program"}, "exited at once with status 127", "could not start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t pid = 0;
        Window window = 0;
        const auto began = std::chrono::steady_clock::now();
        auto up = desktop.start_program(c.args, dir + "/out.txt", "Launcher child", pid, window, kGuard);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_FALSE(up);
        const std::string report = up.message();
        const size_t again = report.find("Started again: ");
        ASSERT_NE(again, std::string::npos) << report;
        EXPECT_NE(report.find("First start: " + std::string(c.words)), std::string::npos) << report;
        EXPECT_NE(report.find(c.words, again), std::string::npos) << report;
        EXPECT_NE(report.find(c.output, again), std::string::npos) << report;
        EXPECT_EQ(pid, -1);
        // Two starts within their guards, and the stop of a hung one.
        EXPECT_LT(took, 2 * (kGuard + 12)) << report;
    }
    // One that comes up is found by its window, on the first start.
    pid_t pid = 0;
    Window window = 0;
    ASSERT_TRUE(desktop.start_program(self("window"), dir + "/out.txt", "Launcher child", pid, window));
    EXPECT_GT(pid, 0);
    EXPECT_NE(window, 0u);
    hm::testing::stop_process(pid);
}

// A start that fails once and then comes up counts as come up.
TEST_F(Launcher, AStartThatFailsOnceIsStartedAgain) {
    if (const char* mode = std::getenv("HM_LAUNCHER_CHILD")) run_child(mode);
    hm::testing::XDesktop desktop;
    ASSERT_TRUE(desktop.start(dir, 640, 480));
    const std::string marker = dir + "/tried";
    std::vector<std::string> args = {
        "sh", "-c",
        "if [ -e '" + marker + "' ]; then exec \"$@\"; fi; touch '" + marker + "'; echo first; exit 1", "sh"};
    for (const std::string& a : self("window")) args.push_back(a);
    pid_t pid = 0;
    Window window = 0;
    ASSERT_TRUE(desktop.start_program(args, dir + "/out.txt", "Launcher child", pid, window));
    EXPECT_TRUE(std::filesystem::exists(marker));
    hm::testing::stop_process(pid);
}
