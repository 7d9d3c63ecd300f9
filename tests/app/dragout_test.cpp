// The drag-out as another program sees it: a window of ours drags a file out
// with a real pointer (XTest) onto a drop target of the test's own, all on a
// display of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/app/x_desktop.h"

namespace fs = std::filesystem;

namespace {

using namespace hm::testing;

class DragOut : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hm-dragout-XXXXXX";
        dir = mkdtemp(tmpl);
        // A bare display: the drag-out needs no window manager.
        ASSERT_TRUE(desktop.start(dir, 1280, 800, false));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // A name that needs every kind of escape.
        fs::create_directories(dir + "/lib dir");
        file = dir + "/lib dir/Crash #1 100% Ünïcode.mp3";
        std::ofstream(file) << "ID3";
    }
    void TearDown() override {
        stop_process(target);
        stop_process(harness);
        desktop.stop();
        fs::remove_all(dir);
    }

    void start_target(const std::string& mode) {
        target_out = dir + "/target-" + mode + ".txt";
        target = spawn_process({HM_XDND_TARGET, mode, "800", "200", "300", "300"}, target_out);
        ASSERT_TRUE(wait_for_text(target_out, "ready"));
    }

    // The harness window, and the centre of it in screen pixels.
    void start_harness() {
        harness_out = dir + "/harness.txt";
        harness = spawn_process({HM_DRAGOUT_HARNESS, file}, harness_out);
        ASSERT_TRUE(wait_for_text(harness_out, "ready "));
        std::istringstream in(slurp(harness_out).substr(slurp(harness_out).find("ready ") + 6));
        int x, y, w, h;
        in >> x >> y >> w >> h;
        from_x = x + w / 2;
        from_y = y + h / 2;
    }

    void move(int x, int y) { desktop.move(x, y); }
    void button(bool down) { desktop.button(down); }
    // Presses in the harness and moves until the drag has started.
    void begin_drag() {
        move(from_x, from_y);
        button(true);
        for (int i = 1; i <= 400 && slurp(harness_out).find("drag-out started") == std::string::npos; ++i) {
            move(from_x + (i % 40) + 5, from_y + 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(wait_for_text(harness_out, "drag-out started: " + file + " -> Ok(\"ok\")"))
            << slurp(harness_out);
    }
    // Moves to the point in steps, repeating the last until `until` shows.
    void drag_to(int x, int y, const std::string& path, const std::string& until) {
        for (int i = 0; i <= 20; ++i) {
            move(from_x + (x - from_x) * i / 20, from_y + (y - from_y) * i / 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 1800 && slurp(path).find(until) == std::string::npos; ++i) {
            move(x + (i % 2), y);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(slurp(path).find(until), std::string::npos) << slurp(path);
    }

    std::string dir, file, target_out, harness_out;
    hm::testing::XDesktop desktop;
    pid_t target = -1, harness = -1;
    int from_x = 0, from_y = 0;
};

}  // namespace

TEST_F(DragOut, ATargetThatAcceptsGetsThePercentEncodedFileUri) {
    start_target("accept");
    start_harness();
    begin_drag();
    drag_to(950, 350, target_out, "enter");
    button(false);
    ASSERT_TRUE(wait_for_text(target_out, "finished")) << slurp(target_out);
    const std::string expected =
        "data file://" + dir + "/lib%20dir/Crash%20%231%20100%25%20%C3%9Cn%C3%AFcode.mp3\r\n";
    EXPECT_NE(slurp(target_out).find(expected), std::string::npos) << slurp(target_out);
    EXPECT_TRUE(wait_for_text(harness_out, "drag-out ended: Dropped")) << slurp(harness_out);

    // Before the start is told, where the image went: centred on the pointer,
    // which was where the press began to move.
    const std::string out = slurp(harness_out);
    std::smatch m;
    const std::regex line(
        R"(drag-image centre (-?\d+\.\d),(-?\d+\.\d) cursor (-?\d+\.\d),(-?\d+\.\d) \(screen points\)\n)");
    ASSERT_TRUE(std::regex_search(out, m, line)) << out;
    EXPECT_LT(size_t(m.position(0)), out.find("drag-out started")) << out;
    EXPECT_EQ(m[1].str(), m[3].str());
    EXPECT_EQ(m[2].str(), m[4].str());
    const float x = std::stof(m[3].str()), y = std::stof(m[4].str());
    EXPECT_GE(x, float(from_x));
    EXPECT_LE(x, float(from_x + 45));
    EXPECT_NEAR(y, float(from_y), 2.01f);
}

TEST_F(DragOut, ReleasesOverTheRootARefusingTargetOrAVanishedOneCancel) {
    start_harness();
    // Over the bare root window: no target, a cancel.
    begin_drag();
    drag_to(100, 750, harness_out, "drag-out started");
    button(false);
    ASSERT_TRUE(wait_for_text(harness_out, "drag-out ended: Cancel")) << slurp(harness_out);

    // A target that refuses: it gets a Leave on the release.
    start_target("refuse");
    begin_drag();
    drag_to(950, 350, target_out, "enter");
    button(false);
    EXPECT_TRUE(wait_for_text(target_out, "leave")) << slurp(target_out);
    EXPECT_EQ(slurp(target_out).find("data"), std::string::npos);
    stop_process(target);
    target = -1;

    // A target destroyed under the pointer: a cancel, and we keep running.
    start_target("vanish");
    const size_t cancels_before = 3;
    begin_drag();
    drag_to(950, 350, target_out, "destroyed");
    move(960, 360);
    button(false);
    for (int i = 0; i < 1800; ++i) {
        std::string out = slurp(harness_out);
        size_t n = 0;
        for (size_t at = out.find("drag-out ended: Cancel"); at != std::string::npos;
             at = out.find("drag-out ended: Cancel", at + 1))
            ++n;
        if (n >= cancels_before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(kill(harness, 0), 0) << slurp(harness_out);
    begin_drag();  // still answers a new drag
    move(100, 750);
    button(false);
}
