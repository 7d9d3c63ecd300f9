#include "app/shell/automation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/shell/app.h"
#include "app/toolkit/context.h"
#include "app/toolkit/paint_trace.h"

using namespace hm::app;
using hm::app::toolkit::RawEvent;

namespace {

struct FrameLog {
    int frame = 0;
    std::vector<RawEvent> events;
    std::vector<std::string> hovered, dropped;
};

struct DriveLog {
    std::vector<FrameLog> frames;  // only frames with input
    int closed_at = 0;
    std::vector<int> shots_requested;
};

// Drives the hook and the automation tail the way the window shell does,
// delivering each screenshot at the end of its frame.
// `paint`, when given, paints each frame's texts into the paint trace.
DriveLog drive(App& app, int max_frames, const std::function<void(int)>& paint = nullptr) {
    auto ui = std::make_shared<toolkit::UiContext>();
    DriveLog run;
    for (int f = 1; f <= max_frames; ++f) {
        ui->begin_frame(f / 60.0, false);
        toolkit::RawInput input;
        play_script_input(app, *ui, input);
        if (!input.events.empty() || !input.hovered_files.empty() || !input.dropped_files.empty())
            run.frames.push_back({f, input.events, input.hovered_files, input.dropped_files});
        automation_tail(app, *ui);
        if (paint) {
            paint(f);
            toolkit::end_paint_trace(true);
        }
        auto shots = ui->take_screenshot_requests();
        if (!shots.empty()) run.shots_requested.push_back(f);
        toolkit::Image img{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
        for (auto& s : shots) s(img);
        if (ui->close_requested()) {
            run.closed_at = f;
            break;
        }
    }
    return run;
}

App app_with_script(const std::string& script, uint32_t start = 40) {
    App app;
    ScriptRun run;
    run.steps = split_script(script);
    run.wait = start;
    app.script = run;
    return app;
}

std::string temp_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-snapshot-XXXXXX").string();
    return mkdtemp(t.data());
}

}  // namespace

TEST(Automation, StepTimingTable) {
    automation_failed_flag()->store(false);
    std::string dir = temp_dir();
    std::string png = dir + "/a.png";
    struct Case {
        std::string script;
        uint32_t start;
        std::vector<int> input_frames;  // frames in which the hook produced input
        std::vector<int> shot_frames;
        int closed_at;
        const char* scene = "";  // HM_SCENE's state, not yet in place
    } cases[] = {
        // move in 41, wait in 47, shot requested in 77, close three frames after the update saw it done.
        {"move 100,200;wait 30;shot " + png, 40, {41}, {77}, 81},
        // press in 1, release in 2, next step 8 frames after the release.
        {"click 10,20;move 1,1", 0, {1, 2, 10}, {}, 16},
        // press in 1, moves in 2 to 9, the release in 10, where the step ends.
        {"drag 0,0 100,0", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, 20},
        {"drop /a.mp3| /b.mp3 ", 0, {1, 2}, {}, 6},
        {"scroll 5,5 -3;move 1,1", 0, {1, 7}, {}, 13},
        {"key cmd+K;type hello world", 3, {4, 10}, {}, 14},
        {"wait +5;key Space", 0, {6}, {}, 12},
        {" ; ;  ", 7, {}, {}, 8},
        // The start counts frames whether or not the scene is in place yet.
        {"move 100,200;wait 30;shot " + png, 40, {41}, {77}, 81, "settings"},
        {"key cmd+K;type hello world", 3, {4, 10}, {}, 14, "no-such-scene"},
    };
    for (const auto& c : cases) {
        App app = app_with_script(c.script, c.start);
        app.demo_scene_request = c.scene;
        DriveLog run = drive(app, 400);
        std::vector<int> frames;
        for (const auto& f : run.frames) frames.push_back(f.frame);
        EXPECT_EQ(frames, c.input_frames) << c.script;
        EXPECT_EQ(run.shots_requested, c.shot_frames) << c.script;
        EXPECT_EQ(run.closed_at, c.closed_at) << c.script;
    }
    EXPECT_TRUE(std::filesystem::exists(png));
    std::filesystem::remove_all(dir);
}

TEST(Automation, EventsOfEachStep) {
    automation_failed_flag()->store(false);
    {
        App app = app_with_script("drag 0,0 100,0;drag 50,20 50,100", 0);
        DriveLog run = drive(app, 100);
        ASSERT_EQ(run.frames.size(), 20u);
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(d);
            const FrameLog* f = &run.frames[size_t(d) * 10];
            const ImVec2 from = d == 0 ? ImVec2(0, 0) : ImVec2(50, 20),
                         to = d == 0 ? ImVec2(100, 0) : ImVec2(50, 100);
            ASSERT_EQ(f[0].events.size(), 2u);
            EXPECT_EQ(f[0].events[1].type, RawEvent::Type::PointerButton);
            EXPECT_TRUE(f[0].events[1].pressed);
            EXPECT_FLOAT_EQ(f[0].events[1].pos.y, from.y);
            for (int k = 1; k <= 8; ++k) {
                ASSERT_EQ(f[k].events.size(), 1u);
                EXPECT_FLOAT_EQ(f[k].events[0].pos.x, from.x + (to.x - from.x) * float(k) / 8);
                EXPECT_FLOAT_EQ(f[k].events[0].pos.y, from.y + (to.y - from.y) * float(k) / 8);
            }
            // The drag ends with its release where it stopped, so the next
            // drag starts a press of its own rather than going on with this one.
            ASSERT_EQ(f[9].events.size(), 1u);
            EXPECT_EQ(f[9].events[0].type, RawEvent::Type::PointerButton);
            EXPECT_FALSE(f[9].events[0].pressed);
            EXPECT_FLOAT_EQ(f[9].events[0].pos.x, to.x);
            EXPECT_FLOAT_EQ(f[9].events[0].pos.y, to.y);
        }
    }
    {
        App app = app_with_script("scroll 30,40 -2.5", 0);
        DriveLog run = drive(app, 100);
        ASSERT_EQ(run.frames.size(), 1u);
        const auto& e = run.frames[0].events;
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].pos.x, 30);
        EXPECT_EQ(e[1].type, RawEvent::Type::Scroll);
        EXPECT_EQ(e[1].scroll.y, -125);
    }
    {
        App app = app_with_script("key cmd+K;type hello world;drop /a.mp3| /b c.mp3", 0);
        DriveLog run = drive(app, 100);
        ASSERT_EQ(run.frames.size(), 4u);
        const auto& key = run.frames[0].events;
        ASSERT_EQ(key.size(), 2u);
        EXPECT_EQ(key[0].key, toolkit::Key::K);
        EXPECT_TRUE(key[0].modifiers.command);
        EXPECT_TRUE(key[0].pressed);
        EXPECT_FALSE(key[1].pressed);
        EXPECT_FALSE(key[1].modifiers.command);  // let go with the key
        EXPECT_EQ(run.frames[1].events[0].text, "hello world");
        std::vector<std::string> paths = {"/a.mp3", "/b c.mp3"};
        EXPECT_EQ(run.frames[2].hovered, paths);
        EXPECT_TRUE(run.frames[2].dropped.empty());
        EXPECT_EQ(run.frames[3].dropped, paths);
    }
}

TEST(Automation, ScriptStartAndPoints) {
    struct Case {
        const char* value;
        uint32_t frames;
    } cases[] = {{"+12", 12},
                 {"12", 12},
                 {"12a", 40},
                 {"-1", 40},
                 {"4294967296", 40},
                 {"", 40},
                 {"4294967295", 4294967295u},
                 {" 12", 40},
                 {"0x10", 40},
                 {"++1", 40}};
    for (const auto& c : cases) EXPECT_EQ(script_start_frames(c.value), c.frames) << c.value;
    EXPECT_EQ(script_start_frames(nullptr), 40u);

    ImVec2 p = parse_point(" 10 , 20.5 ,99");
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20.5f);
    p = parse_point("abc");
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(parse_point("7").y, 0);
    EXPECT_EQ(split_script(" a ;; b;"), (std::vector<std::string>{"a", "b"}));
}

TEST(Automation, FailuresEndTheRunAndAreRemembered) {
    // Every step that cannot run ends the run at once, before any later step.
    for (const char* script :
         {"jump 3;move 1,1", "shot", "key NoSuchKey;move 1,1", "key cmd;move 1,1", "wait abc;move 1,1",
          "wait 99999999999;move 1,1", "wait;move 1,1", "wait -1;move 1,1", "until;move 1,1"}) {
        automation_failed_flag()->store(false);
        App app = app_with_script(script, 0);
        testing::internal::CaptureStderr();
        DriveLog run = drive(app, 100);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_GT(run.closed_at, 0) << script;
        EXPECT_TRUE(automation_failed_flag()->load()) << script;
        EXPECT_FALSE(said.empty()) << script;
        for (const auto& f : run.frames)
            for (const auto& e : f.events) EXPECT_FALSE(e.pos.x == 1 && e.pos.y == 1) << script;
    }
    {
        EXPECT_FALSE(script_from_environment(nullptr, "5"));
        automation_failed_flag()->store(false);
        auto read = script_from_environment("move 1,1;wait 3", "+5");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->steps.size(), 2u);
        EXPECT_EQ(read->wait, 5u);
        EXPECT_FALSE(automation_failed_flag()->load());
        // A script that is not UTF-8 cannot be read: the run fails and the hidden window closes.
        App app;
        testing::internal::CaptureStderr();
        app.script = script_from_environment("move 1,1;\xff", nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "HM_SCRIPT is not valid UTF-8\n");
        ASSERT_TRUE(app.script);
        DriveLog run = drive(app, 100);
        EXPECT_EQ(run.closed_at, 1);
        EXPECT_TRUE(run.frames.empty());
        EXPECT_TRUE(automation_failed_flag()->load());
    }
    // An unwritable screenshot path fails the run, but the window still closes.
    automation_failed_flag()->store(false);
    App app = app_with_script("shot /nonexistent-dir/x.png", 0);
    DriveLog run = drive(app, 100);
    EXPECT_GT(run.closed_at, 0);
    EXPECT_TRUE(automation_failed_flag()->load());
    automation_failed_flag()->store(false);
}

// "until" holds the script until a shown frame painted the text exactly;
// the next step follows as after a shot.
TEST(Automation, UntilWaitsForTheTextOnScreen) {
    automation_failed_flag()->store(false);
    toolkit::create_imgui_context();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(100, 100);
    ImFont* font = io.Fonts->AddFontDefault();
    io.Fonts->Build();
    toolkit::keep_paint_trace();
    App app = app_with_script("until Ready now;move 1,1", 0);
    DriveLog run = drive(app, 100, [&](int f) {
        // Texts that only resemble it come first.
        if (f >= 2) toolkit::trace_text("Ready", font, ImVec2(0, 0), ImVec2(10, 10));
        if (f >= 3) toolkit::trace_text("Ready now, or later", font, ImVec2(0, 10), ImVec2(10, 20));
        if (f >= 5) toolkit::trace_text("Ready now", font, ImVec2(0, 20), ImVec2(10, 30));
    });
    std::vector<int> frames;
    for (const auto& f : run.frames) frames.push_back(f.frame);
    // Shown at the end of frame 5, seen by the hook of frame 6, the move two frames later.
    EXPECT_EQ(frames, std::vector<int>{8});
    EXPECT_FALSE(automation_failed_flag()->load());
    EXPECT_TRUE(toolkit::shown_text("Ready now"));
    EXPECT_FALSE(toolkit::shown_text("Ready no"));
    toolkit::set_paint_trace_file("");
    toolkit::destroy_imgui_context();
}

TEST(Automation, ScreenshotModeRequestsInFrame90AndClosesWhenWritten) {
    automation_failed_flag()->store(false);
    std::string dir = temp_dir();
    App app;
    app.screenshot = ScreenshotRequest{dir + "/s.png"};
    DriveLog run = drive(app, 200);
    EXPECT_EQ(run.shots_requested, std::vector<int>{90});
    EXPECT_EQ(run.closed_at, 91);
    std::ifstream f(dir + "/s.png", std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    std::filesystem::remove_all(dir);
}

TEST(Automation, DragOutEndReleasesThePointerOnce) {
    App app;
    app.pointer_pos = ImVec2(30, 40);
    app.drag_out.drag_ended->store(true);
    toolkit::UiContext ui;
    toolkit::RawInput a, b;
    play_script_input(app, ui, a);
    play_script_input(app, ui, b);
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_FALSE(a.events[0].pressed);
    EXPECT_EQ(a.events[0].pos.x, 30);
    EXPECT_TRUE(b.events.empty());
}
