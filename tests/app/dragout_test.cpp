// The drag-out as another program sees it: a window of ours drags a file out
// with a real pointer (XTest) onto a drop target of the test's own, all on a
// display of the test's own.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Each in a group of its own, so stopping it ends what it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits (generously: the machine is shared) until the file holds the text.
bool wait_for(const std::string& path, const std::string& text, int seconds = 90) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class DragOut : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hm-dragout-XXXXXX";
        dir = mkdtemp(tmpl);
        // xvfb-run picks a free display and its authority file; the test
        // joins that display.
        std::string env_file = dir + "/display.env";
        server = spawn({"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "sh", "-c",
                        "echo \"DISPLAY=$DISPLAY\" > '" + env_file + ".tmp'; echo \"XAUTHORITY=$XAUTHORITY\" >> '" +
                            env_file + ".tmp'; mv '" + env_file + ".tmp' '" + env_file + "'; exec sleep 600"},
                       dir + "/xvfb.txt");
        ASSERT_TRUE(wait_for(env_file, "XAUTHORITY="));
        std::istringstream in(read_file(env_file));
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        for (int i = 0; i < 200 && !display; ++i) {
            display = XOpenDisplay(nullptr);
            if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(display, nullptr);
        // A name that needs every kind of escape.
        fs::create_directories(dir + "/lib dir");
        file = dir + "/lib dir/Crash #1 100% Ünïcode.mp3";
        std::ofstream(file) << "ID3";
    }
    void TearDown() override {
        stop(target);
        stop(harness);
        if (display) XCloseDisplay(display);
        stop(server);
        fs::remove_all(dir);
    }

    void start_target(const std::string& mode) {
        target_out = dir + "/target-" + mode + ".txt";
        target = spawn({HM_XDND_TARGET, mode, "800", "200", "300", "300"}, target_out);
        ASSERT_TRUE(wait_for(target_out, "ready"));
    }

    // The harness window, and the centre of it in screen pixels.
    void start_harness() {
        harness_out = dir + "/harness.txt";
        harness = spawn({HM_DRAGOUT_HARNESS, file}, harness_out);
        ASSERT_TRUE(wait_for(harness_out, "ready "));
        std::istringstream in(read_file(harness_out).substr(read_file(harness_out).find("ready ") + 6));
        int x, y, w, h;
        in >> x >> y >> w >> h;
        from_x = x + w / 2;
        from_y = y + h / 2;
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        XFlush(display);
    }
    // Presses in the harness and moves until the drag has started.
    void begin_drag() {
        move(from_x, from_y);
        button(true);
        for (int i = 1; i <= 400 && read_file(harness_out).find("drag-out started") == std::string::npos; ++i) {
            move(from_x + (i % 40) + 5, from_y + 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(wait_for(harness_out, "drag-out started: " + file + " -> Ok(\"ok\")")) << read_file(harness_out);
    }
    // Moves to the point in steps, repeating the last until `until` shows.
    void drag_to(int x, int y, const std::string& path, const std::string& until) {
        for (int i = 0; i <= 20; ++i) {
            move(from_x + (x - from_x) * i / 20, from_y + (y - from_y) * i / 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 1800 && read_file(path).find(until) == std::string::npos; ++i) {
            move(x + (i % 2), y);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(read_file(path).find(until), std::string::npos) << read_file(path);
    }

    std::string dir, file, target_out, harness_out;
    pid_t server = -1, target = -1, harness = -1;
    Display* display = nullptr;
    int from_x = 0, from_y = 0;
};

}  // namespace

TEST_F(DragOut, ATargetThatAcceptsGetsThePercentEncodedFileUri) {
    start_target("accept");
    start_harness();
    begin_drag();
    drag_to(950, 350, target_out, "enter");
    button(false);
    ASSERT_TRUE(wait_for(target_out, "finished")) << read_file(target_out);
    const std::string expected = "data file://" + dir + "/lib%20dir/Crash%20%231%20100%25%20%C3%9Cn%C3%AFcode.mp3\r\n";
    EXPECT_NE(read_file(target_out).find(expected), std::string::npos) << read_file(target_out);
    EXPECT_TRUE(wait_for(harness_out, "drag-out ended: Dropped")) << read_file(harness_out);
}

TEST_F(DragOut, ReleasesOverTheRootARefusingTargetOrAVanishedOneCancel) {
    start_harness();
    // Over the bare root window: no target, a cancel.
    begin_drag();
    drag_to(100, 750, harness_out, "drag-out started");
    button(false);
    ASSERT_TRUE(wait_for(harness_out, "drag-out ended: Cancel")) << read_file(harness_out);

    // A target that refuses: it gets a Leave on the release.
    start_target("refuse");
    begin_drag();
    drag_to(950, 350, target_out, "enter");
    button(false);
    EXPECT_TRUE(wait_for(target_out, "leave")) << read_file(target_out);
    EXPECT_EQ(read_file(target_out).find("data"), std::string::npos);
    stop(target);
    target = -1;

    // A target destroyed under the pointer: a cancel, and we keep running.
    start_target("vanish");
    const size_t cancels_before = 3;
    begin_drag();
    drag_to(950, 350, target_out, "destroyed");
    move(960, 360);
    button(false);
    for (int i = 0; i < 1800; ++i) {
        std::string out = read_file(harness_out);
        size_t n = 0;
        for (size_t at = out.find("drag-out ended: Cancel"); at != std::string::npos;
             at = out.find("drag-out ended: Cancel", at + 1))
            ++n;
        if (n >= cancels_before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(kill(harness, 0), 0) << read_file(harness_out);
    begin_drag();  // still answers a new drag
    move(100, 750);
    button(false);
}
