// The whole program under xvfb-run, driven by HM_SCREENSHOT and HM_SCRIPT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/library/player_bar.h"
#include "app/settings_page/looks.h"
#include "app/settings_page/page.h"
#include "app/shell/app.h"
#include "app/shell/placement.h"
#include "app/widgets/app_settings.h"
#include "core/db/library.h"
#include "core/import/file_import.h"
#include "core/media/tools.h"
#include "tests/app/paint_trace_reader.h"
#include "tests/app/program_run.h"
#include "tests/scoped_env.h"

namespace {

using Outcome = hm::testing::ProgramOutcome;
constexpr auto& read_file = hm::testing::slurp;

// These runs take xvfb-run's own screen.
class E2e : public hm::testing::ProgramRun {
protected:
    E2e() : ProgramRun("hm-e2e", "") {}
};

bool is_png_of(const std::string& path, uint32_t w, uint32_t h) {
    std::string data = read_file(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return false;
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
    };
    return be32(16) == w && be32(20) == h;
}

// A PNG's pixels as RGB bytes, through ffmpeg.
struct Picture {
    int w = 0, h = 0;
    std::string rgb;
    // How far the pixel is from grey: coloured waveform bars are far, grey ones near.
    int colour(int x, int y) const {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * w + x) * 3;
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    }
    int green(int x, int y) const {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * w + x) * 3;
        return int(p[1]) - std::max(p[0], p[2]);
    }
    // The most coloured pixel of a short row.
    int colour_near(int x, int y) const {
        int best = 0;
        for (int dx = -4; dx <= 4; ++dx) best = std::max(best, colour(x + dx, y));
        return best;
    }
};

Picture read_picture(const std::string& png) {
    Picture p;
    const std::string raw = png + ".rgb";
    auto r = hm::core::run_with_timeout("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", png, "-f",
                                                   "rawvideo", "-pix_fmt", "rgb24", raw});
    if (!r.ok() || r->exit_code != 0 || !is_png_of(png, 1400, 900)) return p;
    p.w = 1400;
    p.h = 900;
    p.rgb = read_file(raw);
    if (p.rgb.size() != size_t(p.w) * p.h * 3) p = Picture{};
    return p;
}

}  // namespace

TEST_F(E2e, ScreenshotModeWritesThePictureAndEnds) {
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/shot.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(dir + "/shot.png", 1400, 900));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/data"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/sfx-library"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/downloads"));
    EXPECT_TRUE(std::filesystem::exists(home + "/data/hollowmere.db"));
}

TEST_F(E2e, ScriptRunsEachStepAndWritesEachShot) {
    Outcome o =
        run({"HM_SCRIPT_START=+5", "HM_SCRIPT=move 10,10; shot " + dir +
                                       "/a.png ;click 20,20;key cmd+K;type hi;shot " + dir + "/b.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(dir + "/a.png", 1400, 900));
    EXPECT_TRUE(is_png_of(dir + "/b.png", 1400, 900));
}

TEST_F(E2e, FailuresEndTheRunWithAnErrorStatus) {
    struct Case {
        std::vector<std::string> vars;
        const char* message;
    } cases[] = {
        {{"HM_SCRIPT=wait 2;fly 10"}, "unknown automation step: fly 10"},
        {{"HM_SCRIPT=shot"}, "has no screenshot path"},
        {{"HM_SCREENSHOT=" + dir + "/missing/shot.png"}, "screenshot failed: "},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.vars);
        EXPECT_NE(o.status, 0) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST_F(E2e, AnUncreatableDataRootEndsTheStart) {
    std::ofstream(dir + "/plain-file") << "x";
    home = dir + "/plain-file/root";
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/never.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Hollowmere could not start: Could not create " + home + "/data: "),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.png"));
}

TEST_F(E2e, ADatabaseThatCannotBeOpenedEndsTheStart) {
    std::filesystem::create_directories(home + "/data/hollowmere.db");  // a folder where the file belongs
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/never.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Hollowmere could not start: Could not open the library database: "),
              std::string::npos)
        << o.err;
}

TEST_F(E2e, AnIdleWindowDrawsNothing) {
    auto [l, pid] = start_running({}, home);
    ASSERT_GT(pid, 0) << read_file(l.stderr_path);
    auto cpu_ticks = [&] {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream in(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    };
    // Start-up (fonts, first replies, the tool check) takes as long as the
    // machine lets it; what matters is that the window falls quiet after it.
    auto ticks_per_second = double(sysconf(_SC_CLK_TCK));
    // With nothing playing the audio device closes after a few seconds, and
    // SDL's audio thread with it; only then is the program truly idle.
    auto audio_thread_running = [&] {
        std::error_code ec;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            if (read_file((task.path() / "comm").string()).rfind("SDLAudio", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 600 && audio_thread_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(audio_thread_running()) << "the audio device stayed open";
    for (int second = 0; second < 60; ++second) {
        long long start = cpu_ticks();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (double(cpu_ticks() - start) / ticks_per_second < 0.01) break;
    }
    // Five quiet seconds in a row. A loaded machine can stretch what the
    // program still finishes after its start over some of them, so a few
    // spans are looked at; a window that kept drawing frames is busy in
    // every one.
    std::vector<long long> spans;
    for (int span = 0; span < 6; ++span) {
        const long long before = cpu_ticks();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        spans.push_back(cpu_ticks() - before);
        if (double(spans.back()) / ticks_per_second / 5.0 < 0.01) break;
    }
    std::string ticks;
    for (long long t : spans) ticks += std::to_string(t) + " ";
    EXPECT_LT(double(spans.back()) / ticks_per_second / 5.0, 0.01) << "ticks in each 5 s: " << ticks;
    kill(pid, SIGTERM);  // the window shell treats it as closing the window
    Outcome o = finish(l, 30);
    EXPECT_EQ(o.status, 0) << o.err;
}

// ---------------------------------------------------------------- settings page
//
// Points are given from the settings page's column (its left edge, the top of
// the page) and turned into window points of the 1400 × 900 window. The page
// content does not depend on where the page sits as long as it is wider than
// the column (980 points).

namespace {

hm::core::Json read_json(const std::string& path) {
    std::ifstream f(path);
    return hm::core::Json::parse(f, nullptr, false);
}

// A text of the settings file; empty while the file is not there yet.
std::string stored_text(const std::string& path, const char* key) {
    const hm::core::Json j = read_json(path);
    return j.is_object() ? j.value(key, "") : "";
}

// The last step: the run is ended from outside once its work is done.
constexpr const char* kIdle = "; wait 4000000000";
// A script's first step under HM_SCENE: its frames count from the start,
// so the steps wait until the scene's page is on the screen.
const std::string kOnSettings =
    "until Make Hollowmere yours \u2014 looks, layout, motion and library tools; ";
const std::string kOnConverter = "until Paste one link per line\u2026; ";

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The settings page's rectangle in the window, placed from these settings.
hm::app::Rect settings_page_rect(const hm::app::AppSettings& settings) {
    hm::app::PlacementInput in;
    in.window = hm::app::Rect{0, 0, 1400, 900};
    in.floating = hm::app::theme_from_settings(settings).floating_layout;
    in.sidebar_right = settings.sidebar_position == "right";
    in.transport_top = settings.transport_position == "top";
    in.sidebar_width = settings.sidebar_width;
    return hm::app::compute_placement(in).page;
}

// "x,y" of a point `dx` right of the column's left edge and `dy` below the page top.
std::string at(const hm::app::AppSettings& settings, float dx, float dy) {
    const hm::app::Rect page = settings_page_rect(settings);
    const hm::app::SettingsColumn column = hm::app::settings_column(page.left, page.right - page.left);
    return std::to_string(int(column.column_left + dx)) + "," + std::to_string(int(page.top + dy));
}

// The last section never scrolls up to the top: its rows sit at fixed
// distances above the page's bottom.
std::string above_bottom(const hm::app::AppSettings& settings, float dx, float dy) {
    const hm::app::Rect page = settings_page_rect(settings);
    const hm::app::SettingsColumn column = hm::app::settings_column(page.left, page.right - page.left);
    return std::to_string(int(column.column_left + dx)) + "," + std::to_string(int(page.bottom - dy));
}

// The navigation row of section `index`.
std::string nav_row(const hm::app::AppSettings& settings, int index) {
    return at(settings, 80, 76 + 24 + 33 * index + 15);
}

constexpr int kNavData = 8;

int64_t count_sounds(const std::string& db_path) {
    if (!std::filesystem::exists(db_path)) return -1;
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sounds", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

class E2eLook : public E2e, public ::testing::WithParamInterface<size_t> {};

TEST_P(E2eLook, ItsClickWritesItsKeysAndKeepsUnknownOnes) {
    const size_t i = GetParam();
    const hm::app::Look& look = hm::app::looks()[i];
    const hm::app::AppSettings seeded = hm::app::load_settings_reply(hm::core::Json{{"sidebarWidth", 300}});
    write_text(home + "/settings.json", R"({"zzKeep": "yes", "sidebarWidth": 300})");
    const float dx = 208 + float(i % 4) * 184 + 86, dy = 162 + float(i / 4) * 166 + 60;
    // The save comes when the program's request pool gets to it: the run
    // ends once the file has it.
    const std::string file = home + "/settings.json";
    Outcome o = run_until(
        {"HM_SCENE=settings", "HM_SCRIPT=" + kOnSettings + "wait 40; click " + at(seeded, dx, dy) + kIdle},
        [&] { return stored_text(file, "lookPreset") == look.id; }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    hm::core::Json stored = read_json(file);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored.value("zzKeep", ""), "yes");
    hm::app::AppSettings expected = seeded;
    look.apply(expected);
    expected.look_preset = std::string(look.id);
    const hm::core::Json want = hm::app::serialize_settings(expected);
    for (const auto& [key, value] : want.items()) EXPECT_EQ(stored[key], value) << look.id << " " << key;
}

INSTANTIATE_TEST_SUITE_P(EightLooks, E2eLook, ::testing::Range(size_t{0}, size_t{8}));

TEST_F(E2e, SurpriseThenUndoLeavesTheSettingsFileAsItWas) {
    const hm::app::AppSettings defaults = hm::app::default_settings();
    hm::core::Json seed = hm::app::serialize_settings(defaults);
    seed["zzKeep"] = "yes";
    write_text(home + "/settings.json", seed.dump(2));
    const std::string surprise = "click " + at(defaults, 258, 511), undo = "click " + at(defaults, 353, 511);
    // Surprise alone changes the file...
    Outcome o = run({"HM_SCENE=settings", "HM_SCRIPT=" + kOnSettings + "wait 40; " + surprise + "; wait 40"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(read_json(home + "/settings.json"), seed);
    // ... and Undo after it puts back every key.
    write_text(home + "/settings.json", seed.dump(2));
    o = run({"HM_SCENE=settings",
             "HM_SCRIPT=" + kOnSettings + "wait 40; " + surprise + "; wait 40; " + undo + "; wait 40"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_json(home + "/settings.json"), seed);
}

namespace {

// How a primary button's label reads on its fill in a shot: the strongest
// contrast its glyphs reach against the fill just above them, for the left
// and the right half of the label (a gradient fill changes across it).
struct LabelContrast {
    float left = 0, right = 0;
};

LabelContrast primary_label_contrast(const Picture& p, int x_inside, int cy) {
    auto rgb = [&](int x, int y) {
        const auto* q = reinterpret_cast<const uint8_t*>(p.rgb.data()) + (size_t(y) * p.w + x) * 3;
        return hm::app::Rgb{q[0], q[1], q[2]};
    };
    auto step = [&](int x0, int y0, int x1, int y1) {
        const hm::app::Rgb a = rgb(x0, y0), b = rgb(x1, y1);
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    };
    // The fill runs smoothly; its edge is the first jump along the row
    // above the label.
    const int fill_y = cy - 10;
    int x0 = x_inside, x1 = x_inside;
    while (x0 > 1 && step(x0 - 1, fill_y, x0, fill_y) < 12) --x0;
    while (x1 < p.w - 2 && step(x1 + 1, fill_y, x1, fill_y) < 12) ++x1;
    LabelContrast out;
    const int mid = (x0 + x1) / 2;
    for (int x = x0 + 8; x < x1 - 8; ++x) {
        const hm::app::Rgb fill = rgb(x, fill_y);
        float best = 1;
        for (int y = cy - 8; y <= cy + 8; ++y)
            best = std::max(best, hm::app::contrast_ratio(rgb(x, y), fill));
        float& half = x < mid ? out.left : out.right;
        half = std::max(half, best);
    }
    return out;
}

}  // namespace

// Every look's primary buttons keep a label that reads: "Surprise me" is
// shot after the look's click and its label measured on its fill. One run
// a look, so the eight run side by side.
class E2eLookLabel : public E2e, public ::testing::WithParamInterface<size_t> {};

TEST_P(E2eLookLabel, ThePrimaryLabelReadsOnItsFill) {
    const size_t i = GetParam();
    const hm::app::Look& look = hm::app::looks()[i];
    const hm::app::AppSettings defaults = hm::app::default_settings();
    hm::app::AppSettings shown = defaults;
    look.apply(shown);
    const float dx = 208 + float(i % 4) * 184 + 86, dy = 162 + float(i / 4) * 166 + 60;
    const std::string png = dir + "/look.png";
    Outcome o = run({"HM_SCENE=settings", "HM_SCRIPT=until Surprise me; click " + at(defaults, dx, dy) +
                                              "; wait 100; shot " + png});
    ASSERT_EQ(o.status, 0) << o.err;
    const Picture p = read_picture(png);
    ASSERT_FALSE(p.rgb.empty()) << look.id;
    // The button row sits under the grid: its centre 512 below the page
    // top, the button 6 points in from the content column.
    const hm::app::Rect page = settings_page_rect(shown);
    const hm::app::SettingsColumn column = hm::app::settings_column(page.left, page.right - page.left);
    const LabelContrast c = primary_label_contrast(p, int(column.content_left + 6), int(page.top + 512));
    EXPECT_GE(c.left, 3.0f) << look.id;
    EXPECT_GE(c.right, 3.0f) << look.id;
}

INSTANTIATE_TEST_SUITE_P(EightLooks, E2eLookLabel, ::testing::Range(size_t{0}, size_t{8}));

namespace {

// What a shot of the settings page shows of its navigation and scroll.
struct SettingsShot {
    Picture p;
    hm::app::AppSettings settings = hm::app::default_settings();
    std::pair<int, int> point(float dx, float dy) const {
        const hm::app::Rect page = settings_page_rect(settings);
        const hm::app::SettingsColumn column = hm::app::settings_column(page.left, page.right - page.left);
        return {int(column.column_left + dx), int(page.top + dy)};
    }
    // The most coloured pixel of a navigation row between dx0 and dx1.
    int nav_colour(int row, float dx0, float dx1) const {
        int best = 0;
        for (float dx = dx0; dx < dx1; dx += 1) {
            const auto [x, y] = point(dx, 76 + 24 + 33 * float(row) + 15.5f);
            for (int dy = -5; dy <= 5; ++dy) best = std::max(best, p.colour(x, y + dy));
        }
        return best;
    }
    // The active row's icon takes the accent; its label, like the other
    // rows' icons and labels, is grey (on the active row over the pill's
    // faint accent tint, which stays below 80).
    int nav_icon_colour(int row) const { return nav_colour(row, 10, 24); }
    int nav_label_colour(int row) const { return nav_colour(row, 36, 80); }
    // A section scrolled to sits 24 below the viewport's top: its tile (in
    // the accent) spans 2..40 below that, with nothing coloured above it.
    int colour_at_section_top(float dy) const {
        const auto [x, y] = point(208 + 6, 76 + 24 + dy);
        return p.colour_near(x, y);
    }
    // How many pixels of the scroll area's content differ from another shot.
    int content_differs_from(const SettingsShot& other) const {
        int n = 0;
        const auto [x0, y0] = point(208, 76 + 60);
        for (int y = y0; y < 860; y += 3)
            for (int x = x0; x < x0 + 700; x += 3) n += std::abs(p.colour(x, y) - other.p.colour(x, y)) > 30;
        return n;
    }
};

}  // namespace

TEST_F(E2e, NavigationScrollsToItsSection) {
    const hm::app::AppSettings d = hm::app::default_settings();
    const std::string top = dir + "/top.png", motion = dir + "/motion.png", tools = dir + "/tools.png";
    Outcome o = run({"HM_SCENE=settings", "HM_SCRIPT=" + kOnSettings + "wait 40; shot " + top + "; click " +
                                              nav_row(d, 5) + "; wait 40; shot " + motion});
    ASSERT_EQ(o.status, 0) << o.err;
    // The first click of a run on a section far down lands as exactly.
    o = run({"HM_SCENE=settings",
             "HM_SCRIPT=" + kOnSettings + "wait 40; click " + nav_row(d, 7) + "; wait 40; shot " + tools});
    ASSERT_EQ(o.status, 0) << o.err;
    const SettingsShot at_top{read_picture(top)}, at_motion{read_picture(motion)},
        at_tools{read_picture(tools)};
    ASSERT_FALSE(at_top.p.rgb.empty() || at_motion.p.rgb.empty() || at_tools.p.rgb.empty());
    struct Case {
        const char* what;
        const SettingsShot& shot;
        int active;
    } cases[] = {{"top", at_top, 0}, {"motion", at_motion, 5}, {"tools", at_tools, 7}};
    for (const Case& c : cases) {
        EXPECT_GT(c.shot.nav_icon_colour(c.active), 90) << c.what;
        EXPECT_LT(c.shot.nav_label_colour(c.active), 80) << c.what;
        for (int row : {0, 5, 7}) {
            if (row == c.active) continue;
            EXPECT_LT(c.shot.nav_label_colour(row), 40) << c.what << " row " << row;
            EXPECT_LT(c.shot.nav_icon_colour(row), 40) << c.what << " row " << row;
        }
        EXPECT_GT(c.shot.colour_at_section_top(21), 40) << c.what;
        EXPECT_LT(c.shot.colour_at_section_top(-10), 25) << c.what;
    }
    EXPECT_GT(at_motion.content_differs_from(at_top), 500);
    EXPECT_GT(at_tools.content_differs_from(at_top), 500);
    EXPECT_GT(at_tools.content_differs_from(at_motion), 500);
}

// A library tool's result comes into view under the card of the button that
// was pressed, and the button stays where the pointer left it.
TEST_F(E2e, AScanShowsItsResultUnderItsButtonWhichStaysPut) {
    const hm::app::AppSettings d = hm::app::default_settings();
    const std::string trace = dir + "/trace.txt";
    const std::string to_tools = "HM_SCRIPT=" + kOnSettings + "wait 40; click " + nav_row(d, 7) + "; wait 60";
    const std::string idle = "; wait 4000000000";  // ended from outside once seen
    using hm::testing::PaintTrace;
    // Where "Scan" stands once the page has settled at its audio tools.
    std::optional<PaintTrace::Item> before;
    Outcome o = run_until(
        {"HM_SCENE=settings", "HM_PAINT_TRACE=" + trace, to_tools + idle},
        [&] { return PaintTrace::read(trace).first("Scan").has_value(); }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    before = PaintTrace::read(trace).first("Scan");
    ASSERT_TRUE(before);
    const auto c = before->centre();
    const std::string text = "No similar sounds were found.";
    o = run_until(
        {"HM_SCENE=settings", "HM_PAINT_TRACE=" + trace,
         to_tools + "; click " + std::to_string(c.x) + "," + std::to_string(c.y) + idle},
        [&] { return PaintTrace::read(trace).first(text).has_value(); }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    const PaintTrace after = PaintTrace::read(trace);
    const auto scan = after.first("Scan"), notice = after.first(text);
    ASSERT_TRUE(scan && notice);
    // The pointer still rests on it: a hovered button rises by a point.
    EXPECT_EQ(std::tie(scan->x0, scan->x1), std::tie(before->x0, before->x1));
    EXPECT_LE(std::abs(scan->y0 - before->y0), 1) << before->y0 << " -> " << scan->y0;
    EXPECT_EQ(scan->height(), before->height());
    EXPECT_GT(notice->y0, scan->y1);
    EXPECT_LT(notice->y1, after.height);
}

TEST_F(E2e, PickingABrowserWritesIt) {
    const hm::app::AppSettings d = hm::app::default_settings();
    const std::string file = home + "/settings.json";
    Outcome o = run_until(
        {"HM_SCENE=settings", "HM_SCRIPT=" + kOnSettings + "wait 40; click " + nav_row(d, kNavData) +
                                  "; wait 30; click " + at(d, 843, 122) + "; wait 20; click " +
                                  at(d, 806, 219) + kIdle},
        [&] { return stored_text(file, "downloadBrowser") == "firefox"; }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_json(file).value("downloadBrowser", "?"), "firefox");
}

namespace {

// A stand-in zenity on PATH that answers every file dialog with `choice`'s lines.
std::string stand_in_file_dialog(const std::string& dir, const std::string& choice) {
    const std::string bin = dir + "/bin";
    write_text(bin + "/zenity", "#!/bin/sh\ncat " + choice + "\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    return "PATH=" + bin + ":" + std::getenv("PATH");
}

// One-second tones of different pitch (identical files would be one sound).
std::vector<std::string> make_tones(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& [name, hz] : {std::pair{"door", 440}, std::pair{"rain", 660}}) {
        const std::string mp3 = dir + "/" + name + ".mp3";
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(hz) + ":duration=1 " + mp3;
        if (std::system(cmd.c_str()) != 0) return {};
        paths.push_back(mp3);
    }
    return paths;
}

// Script steps that open the "Import & backup" section of the settings page.
std::string to_data_section() {
    return "HM_SCRIPT=" + kOnSettings + "wait 40; click " + nav_row(hm::app::default_settings(), kNavData) +
           "; wait 30; ";
}

// A library filled through the core before the run; the last path is the
// newest, so it is the first sound of the page.
bool fill_library(const std::string& home, const std::vector<std::string>& paths) {
    hm::testing::ScopedEnv data_folder("HOLLOWMERE_HOME", home.c_str());
    hm::core::CoreState core;
    core.paths = hm::core::data_paths();
    std::filesystem::create_directories(core.paths.data_dir);
    std::filesystem::create_directories(core.paths.library_dir);
    auto db = hm::core::open_library_db(core.paths.db_path);
    bool ok = db.ok();
    if (ok) {
        core.db = db.value();
        for (const auto& p : paths)
            ok = ok && hm::core::import_file_paths(core, hm::core::Json{{"paths", {p}}}).ok();
        sqlite3_close_v2(core.db);
    }
    return ok;
}

}  // namespace

TEST_F(E2e, AddMp3FilesImportsTheChosenFiles) {
    const std::vector<std::string> tones = make_tones(dir);
    ASSERT_EQ(tones.size(), 2u);
    const std::string choice = dir + "/choice.txt";
    write_text(choice, tones[0] + "\n" + tones[1] + "\n");
    const std::string path_var = stand_in_file_dialog(dir, choice);
    Outcome o = run_until(
        {path_var, "HM_SCENE=settings",
         to_data_section() + "click " + above_bottom(hm::app::default_settings(), 875, 420) + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 2; }, home);
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(E2e, ExportedLibraryMergesBackIntoAFreshDataFolder) {
    const hm::app::AppSettings d = hm::app::default_settings();
    {
        // The library to export, filled through the core directly.
        const std::vector<std::string> tones = make_tones(dir);
        ASSERT_EQ(tones.size(), 2u);
        ASSERT_TRUE(fill_library(home, tones));
        ASSERT_EQ(count_sounds(home + "/data/hollowmere.db"), 2);
    }
    const std::string choice = dir + "/choice.txt";
    const std::string path_var = stand_in_file_dialog(dir, choice);
    const std::string user_home = dir + "/user", downloads = user_home + "/Downloads";
    std::filesystem::create_directories(user_home);
    auto find_archive = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(downloads, ec))
            if (e.path().filename().string().rfind("Hollowmere-Export-", 0) == 0 &&
                e.path().extension() == ".zip")
                return e.path().string();
        return std::string();
    };
    Outcome o = run_until(
        {path_var, "HOME=" + user_home, "HM_SCENE=settings",
         to_data_section() + "click " + above_bottom(d, 883, 362) + kIdle},
        [&] { return !find_archive().empty(); }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string archive = find_archive();
    ASSERT_FALSE(archive.empty()) << o.err;

    write_text(choice, archive + "\n");
    const std::string fresh = dir + "/fresh";
    o = run_until(
        {path_var, "HOME=" + user_home, "HOLLOWMERE_HOME=" + fresh, "HM_SCENE=settings",
         to_data_section() + "click " + above_bottom(d, 572, 201) + kIdle},
        [&] { return count_sounds(fresh + "/data/hollowmere.db") == 2; }, fresh);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count_sounds(fresh + "/data/hollowmere.db"), 2) << o.err;
}

namespace {

// Tones of different pitch, so the library does not take one for a
// duplicate of another.
bool make_tone(const std::string& path, int frequency) {
    auto r = hm::core::run_with_timeout(
        "ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=" + std::to_string(frequency) + ":duration=0.4", path});
    return r.ok() && r->exit_code == 0;
}

// The first value a query of the library finds (defined with the pictures below).
std::string query(const std::string& home, const std::string& sql);

}  // namespace

TEST_F(E2e, DroppedFilesImportTheMp3sOnTheLibrary) {
    std::string in = dir + "/in";
    std::filesystem::create_directories(in);
    ASSERT_TRUE(make_tone(in + "/a.mp3", 440));
    ASSERT_TRUE(make_tone(in + "/b.wav", 550));
    ASSERT_TRUE(make_tone(in + "/c.MP3", 660));
    std::string drop = "drop " + in + "/a.mp3|" + in + "/b.wav|" + in + "/c.MP3";
    // The script then waits for good; the window is closed once both sounds
    // are in the database.
    Outcome o = run_until(
        {"HM_SCRIPT=" + drop + ";wait 8;shot " + dir + "/drop-pill.png" + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 2; }, home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count_sounds(home + "/data/hollowmere.db"), 2);
    // The two MP3s, whatever the case of their extension, and not the WAV:
    // their files are in the library folder under their own names.
    EXPECT_EQ(
        query(home, "SELECT group_concat(f, '|') FROM (SELECT lower(filename) AS f FROM sounds ORDER BY f)"),
        "a.mp3|c.mp3");
    EXPECT_EQ(query(home, "SELECT COUNT(*) FROM sounds WHERE lower(filename) LIKE '%.wav'"), "0");
    EXPECT_TRUE(is_png_of(dir + "/drop-pill.png", 1400, 900));
}

// A data folder named relative to the folder the program starts in is read
// once at start: a dropped file lands in it and is stored by its full path.
TEST_F(E2e, ARelativeDataFolderTakesDroppedFiles) {
    const std::string in = dir + "/in";
    std::filesystem::create_directories(in);
    ASSERT_TRUE(make_tone(in + "/Гром удар.mp3", 440));
    char* old = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    Outcome o = run_until(
        {"HOLLOWMERE_HOME=home", "HM_SCRIPT=drop " + in + "/Гром удар.mp3" + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 1; }, "home", 120);
    ASSERT_EQ(::chdir(old), 0);
    free(old);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("Path escapes allowed directory"), std::string::npos) << o.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((home + "/data/hollowmere.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::string stored;
    if (sqlite3_prepare_v2(db, "SELECT filepath FROM sounds", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        stored = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(stored.rfind(home + "/sfx-library/", 0), 0u) << stored;
    EXPECT_TRUE(std::filesystem::is_regular_file(stored)) << stored;
}

// ---------------------------------------------------------------- converter page
//
// Points of the default 1400 × 900 layout: the first download card's chevron,
// and, once it is open, its "Add to library" and "Delete", then the dialog's
// "Delete".
TEST_F(E2e, ADroppedFileIsConvertedListedAddedAndDeleted) {
    const std::string wav = dir + "/Τόνος 東京 tone.wav";
    ASSERT_TRUE(make_tone(wav, 500));
    const std::string out = home + "/downloads/Τόνος 東京 tone.wav";
    const std::string script = "HM_SCRIPT=" + kOnConverter + "wait 30; drop " + wav + "; wait 300";
    const std::string open_card = "; click 1342,226; wait 40";
    // The downloads list shows the converted file (and has settled).
    const std::string listed = "until " + std::filesystem::path(out).filename().string() + "; wait 20";
    auto exists = [](const std::string& p) { return std::filesystem::exists(p); };

    // Each run starts from what the one before left, so no step waits on
    // how fast the machine converts.
    auto convert = [&] {
        Outcome o = run_until(
            {"HM_SCENE=converter", script + kIdle}, [&] { return exists(out) && exists(out + ".meta.json"); },
            home);
        EXPECT_EQ(o.status, 0) << o.err;
    };
    convert();
    ASSERT_TRUE(exists(out));
    // A second run lists it and deletes it through the confirmation.
    Outcome o = run_until(
        {"HM_SCENE=converter",
         "HM_SCRIPT=" + listed + open_card + "; click 1312,388; wait 40; click 847,503" + kIdle},
        [&] { return !exists(out) && !exists(out + ".meta.json"); }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    // A third converts it again; a fourth adds it to the library.
    convert();
    ASSERT_TRUE(exists(out));
    o = run_until(
        {"HM_SCENE=converter", "HM_SCRIPT=" + listed + open_card + "; click 752,388" + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 1; }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(exists(out));
}

// A stand-in yt-dlp that reports progress and writes a short MP3, or fails
// with a sign-in message for links that ask for one.
TEST_F(E2e, LinkJobsRunThroughTheirStagesAndASignInFailureLeadsToTheSettings) {
    const std::string ytdlp = hm::core::ytdlp_bundle_path(home + "/tools");
    std::ofstream(ytdlp) << R"(#!/bin/sh
case "$1" in --version) echo 2026.01.01; exit 0;; esac
out=''; prev=''; url=''
for a in "$@"; do if [ "$prev" = '-o' ]; then out="$a"; fi; prev="$a"; url="$a"; done
dir=$(printf '%s' "$out" | sed 's|/output\.%(ext)s$||; s|%%|%|g')
case "$url" in *signin*) echo "ERROR: [youtube] signin: Sign in to confirm you're not a bot" >&2; exit 1;; esac
for p in 10 40 70 100; do echo "[download]  $p.0% of 1.00MiB at 1.00MiB/s ETA 00:01"; sleep 1; done
echo "__HOLLOWMERE_TITLE__Clip ${url##*v=}"
echo "[ExtractAudio] Destination: $dir/output.mp3"
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=300:duration=1 "$dir/output.mp3"
)";
    const std::string out = home + "/downloads/Clip one.mp3";
    const std::string queue = dir + "/queue.png", settings = dir + "/settings.png";
    // The box, a link, Ctrl+Return; then "Choose browser" on the failed row.
    const std::string submit = "; click 464,270; type ";
    Outcome o = run_until(
        {"HM_SCENE=converter", "HM_SCRIPT=until Paste one link per line…" + submit +
                                   "https://youtu.be/signin; key cmd+Return; wait 60" + submit +
                                   "https://www.youtube.com/watch?v=one; key cmd+Return; wait 20; shot " +
                                   queue + "; until Choose browser; wait 20; click 602,567; wait 60; shot " +
                                   settings + kIdle},
        [&] { return std::filesystem::exists(settings) && std::filesystem::exists(out + ".meta.json"); },
        home);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(queue, 1400, 900));
    // "Choose browser" opened the settings at "Audio tools": its row is the
    // chosen one and its section sits at the top of the scroll area.
    const SettingsShot shot{read_picture(settings)};
    ASSERT_FALSE(shot.p.rgb.empty());
    EXPECT_GT(shot.nav_icon_colour(7), 90);
    EXPECT_LT(shot.nav_label_colour(7), 80);
    EXPECT_LT(shot.nav_icon_colour(0), 40);
    EXPECT_GT(shot.colour_at_section_top(21), 40);
    EXPECT_LT(shot.colour_at_section_top(-10), 25);
}

// With motion off the ambient scene stands still: two runs draw the same picture.
TEST_F(E2e, AStillSceneGivesTheSameShotTwice) {
    write_text(home + "/settings.json",
               R"({"animatedBackground": true, "animationSpeed": "off", "bgAnimationStyle": "studio"})");
    std::string shots[2];
    for (int i = 0; i < 2; ++i) {
        shots[i] = dir + "/still" + std::to_string(i) + ".png";
        Outcome o = run({"HM_SCREENSHOT=" + shots[i]});
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_TRUE(is_png_of(shots[i], 1400, 900));
    }
    EXPECT_TRUE(read_file(shots[0]) == read_file(shots[1]));
}

// The Import popover's link form with a stand-in downloader: a good link
// becomes a sound; a failing one leaves its error row (looked at in a shot).
TEST_F(E2e, LinkImportsFromThePopoverBecomeSoundsOrErrorRows) {
    const std::string ytdlp = hm::core::ytdlp_bundle_path(home + "/tools");
    std::ofstream(ytdlp) << R"(#!/bin/sh
case "$1" in --version) echo 2026.01.01; exit 0;; esac
out=''; prev=''; url=''; meta=0
for a in "$@"; do if [ "$prev" = '-o' ]; then out="$a"; fi; [ "$a" = "--dump-json" ] && meta=1; prev="$a"; url="$a"; done
case "$url" in *gone*) echo "ERROR: [youtube] gone: Video unavailable" >&2; exit 1;; esac
if [ $meta = 1 ]; then echo '{"title": "Thunder clap far away", "duration": 1}'; exit 0; fi
sleep 2
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=200:duration=1 "${out%.%(ext)s}.mp3"
)";
    const std::string rows = dir + "/rows.png";
    // Import, "Import from link…", the link, Return.
    const std::string link = "; click 1058,48; wait 20; click 937,148; wait 20; type ";
    Outcome o = run_until(
        {"HM_SCRIPT=wait 30" + link + "https://www.youtube.com/watch?v=gone; key Return; wait 30" + link +
         "https://www.youtube.com/watch?v=abc; key Return; wait 10; shot " + rows + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 1; }, home);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(rows, 1400, 900));
}

// ---------------------------------------------------------------- one sound: player, detail, menu
//
// Points of the default 1400 × 900 layout in the grid: the first card, the
// detail panel's name field and Save, the context menu's rows measured from
// where it opened, the confirmation's confirm button.

namespace {

bool make_tone_of(const std::string& path, int frequency, double seconds) {
    auto r = hm::core::run_with_timeout(
        "ffmpeg",
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds), path});
    return r.ok() && r->exit_code == 0;
}

// The first value a query of the library finds, or "" when there is none.
std::string query(const std::string& home, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((home + "/data/hollowmere.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

hm::app::Placement default_placement(bool sound_loaded) {
    const hm::app::AppSettings d = hm::app::default_settings();
    hm::app::PlacementInput in;
    in.window = hm::app::Rect{0, 0, 1400, 900};
    in.floating = hm::app::theme_from_settings(d).floating_layout;
    in.sidebar_width = d.sidebar_width;
    in.sound_loaded = sound_loaded;
    return hm::app::compute_placement(in);
}

}  // namespace

TEST_F(E2e, APausedSoundSeeksFromTheBarsWaveformAndStaysPaused) {
    // Long enough that it still plays when the pause comes, however slowly a
    // loaded machine draws the frames before it.
    ASSERT_TRUE(make_tone_of(dir + "/long.mp3", 440, 60));
    ASSERT_TRUE(fill_library(home, {dir + "/long.mp3"}));
    const hm::app::Placement placed = default_placement(true);
    ASSERT_FALSE(placed.player_bar.empty());
    EXPECT_LE(placed.page.bottom, placed.player_bar.top);
    const hm::app::Rect& b = placed.player_bar;
    const hm::app::PlayerBarLayout l =
        hm::app::player_bar_layout(ImRect(b.left, b.top, b.right, b.bottom),
                                   hm::app::theme_from_settings(hm::app::default_settings()).floating_layout);
    ASSERT_TRUE(l.seek);
    const ImRect seek = *l.seek;
    const int cy = int(seek.GetCenter().y), mid = int(seek.GetCenter().x);
    const std::string pause =
        std::to_string(int(l.play.GetCenter().x)) + "," + std::to_string(int(l.play.GetCenter().y));
    const std::string a = dir + "/seeked.png", later = dir + "/later.png";
    Outcome o =
        run({"HM_SCENE=playing", "HM_SCRIPT=until Long; wait 30; click " + pause + "; wait 20; click " +
                                     std::to_string(mid) + "," + std::to_string(cy) + "; wait 30; shot " + a +
                                     "; wait 90; shot " + later});
    ASSERT_EQ(o.status, 0) << o.err;
    const Picture p = read_picture(a), q = read_picture(later);
    ASSERT_GT(p.w, 0);
    ASSERT_GT(q.w, 0);
    // Played bars take the accent, the rest stay grey: the played part ends about halfway.
    const auto at = [&](float k) { return int(seek.Min.x + seek.GetWidth() * k); };
    for (float k : {0.1f, 0.3f, 0.45f}) EXPECT_GT(p.colour_near(at(k), cy), 60) << k;
    for (float k : {0.55f, 0.7f, 0.9f}) EXPECT_LT(p.colour_near(at(k), cy), 40) << k;
    // Paused: a second and a half later the waveform has not moved on.
    for (float k : {0.45f, 0.55f, 0.6f, 0.7f})
        EXPECT_EQ(p.colour_near(at(k), cy), q.colour_near(at(k), cy)) << k;
}

TEST_F(E2e, KeysPlayAndFavouriteTheFirstSound) {
    ASSERT_TRUE(make_tone(dir + "/a.mp3", 440));
    ASSERT_TRUE(make_tone(dir + "/b.mp3", 660));
    ASSERT_TRUE(fill_library(home, {dir + "/a.mp3", dir + "/b.mp3"}));
    Outcome o = run_until(
        {"HM_SCRIPT=until A; key Down; key Space" + std::string(kIdle)},
        [&] { return query(home, "SELECT COUNT(*) FROM sounds WHERE times_played = 1") == "1"; }, home);
    EXPECT_EQ(o.status, 0) << o.err;
    o = run_until(
        {"HM_SCRIPT=until A; key Down; key F" + std::string(kIdle)},
        [&] { return query(home, "SELECT COUNT(*) FROM sounds WHERE is_favorite = 1") == "1"; }, home);
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(E2e, TheDetailPanelSavesANameAndEscapeClosesIt) {
    ASSERT_TRUE(make_tone(dir + "/a.mp3", 440));
    ASSERT_TRUE(fill_library(home, {dir + "/a.mp3"}));
    const std::string saved = dir + "/saved.png", closed = dir + "/closed.png";
    Outcome o = run_until(
        {"HM_SCENE=detail",
         "HM_SCRIPT=until A; wait 40; click 1181,371; key cmd+A; type Door slam; wait 10; "
         "click 1327,852; wait 60; shot " +
             saved + "; key Escape; wait 40; shot " + closed + kIdle},
        [&] {
            return std::filesystem::exists(closed) && query(home, "SELECT name FROM sounds") == "Door slam";
        },
        home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(query(home, "SELECT name FROM sounds"), "Door slam");
    const Picture p = read_picture(saved), q = read_picture(closed);
    ASSERT_GT(p.w, 0);
    ASSERT_GT(q.w, 0);
    // The footer's green dot beside "All changes saved", gone with the panel.
    int dot = 0, after = 0;
    for (int y = 844; y <= 862; ++y)
        for (int x = 996; x <= 1014; ++x) {
            dot = std::max(dot, p.green(x, y));
            after = std::max(after, q.green(x, y));
        }
    EXPECT_GT(dot, 80);
    EXPECT_LT(after, 40);
}

namespace {

// The first card of the grid, and the context menu's rows from where it opened.
constexpr int kCardX = 370, kCardY = 210;
std::string menu_row(int dy) {
    return std::to_string(kCardX + 60) + "," + std::to_string(kCardY + dy);
}
const std::string kCopyPath = menu_row(141), kDelete = menu_row(206);
constexpr const char* kConfirm = "845,503";

}  // namespace

TEST_F(E2e, TheContextMenuCopiesThePathAndDeletesAfterTheConfirmation) {
    ASSERT_TRUE(make_tone(dir + "/a.mp3", 440));
    ASSERT_TRUE(make_tone(dir + "/b.mp3", 660));
    ASSERT_TRUE(fill_library(home, {dir + "/a.mp3", dir + "/b.mp3"}));
    const std::string open_menu = "HM_SCRIPT=until A; wait 20; rclick " + std::to_string(kCardX) + "," +
                                  std::to_string(kCardY) + "; wait 30; click ";
    // The clipboard is the running program's own X selection: read it while it runs.
    std::string copied;
    auto clipboard = [&] {
        const pid_t pid = find_program(home);
        if (pid <= 0) return std::string();
        std::vector<std::string> args = {};
        std::istringstream env(read_file("/proc/" + std::to_string(pid) + "/environ"));
        for (std::string v; std::getline(env, v, '\0');)
            if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XAUTHORITY=", 0) == 0) args.push_back(v);
        for (const char* a : {"xclip", "-o", "-selection", "clipboard"}) args.push_back(a);
        auto r = hm::core::run_with_timeout("env", args);
        return r.ok() && r->exit_code == 0 ? r->stdout : std::string();
    };
    Outcome o = run_until(
        {open_menu + kCopyPath + kIdle},
        [&] {
            copied = clipboard();
            return !copied.empty() &&
                   query(home, "SELECT COUNT(*) FROM sounds WHERE filepath = '" + copied + "'") == "1";
        },
        home);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(std::filesystem::exists(copied)) << copied;

    // Delete on the same card, through the confirmation: its row and its file go.
    o = run_until(
        {open_menu + kDelete + "; wait 30; click " + kConfirm + kIdle},
        [&] { return count_sounds(home + "/data/hollowmere.db") == 1 && !std::filesystem::exists(copied); },
        home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(query(home, "SELECT COUNT(*) FROM sounds WHERE filepath = '" + copied + "'"), "0");
}

namespace {

std::string shots_dir() {
    const std::string d = std::string(HM_BINARY_DIR) + "/player-detail-shots";
    std::filesystem::create_directories(d);
    return d;
}

double probed_duration(const std::string& path) {
    auto r = hm::core::run_with_timeout(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return r.ok() && r->exit_code == 0 ? std::atof(r->stdout.c_str()) : -1;
}

}  // namespace

// The detail panel scrolled down, the trim section opened, its End dragged
// from the right end of its slider to the middle, Apply and the confirmation.
TEST_F(E2e, TrimmingAFourSecondSoundToItsFirstHalfRewritesTheFile) {
    ASSERT_TRUE(make_tone_of(dir + "/four.mp3", 440, 4));
    ASSERT_TRUE(fill_library(home, {dir + "/four.mp3"}));
    const std::string file = query(home, "SELECT filepath FROM sounds");
    ASSERT_NEAR(probed_duration(file), 4, 0.15);
    const std::string shots = shots_dir();
    Outcome o = run_until(
        {"HM_SCENE=detail",
         "HM_SCRIPT=until Four; wait 40; scroll 1180,500 -20; wait 30; click 1070,696; wait 30; "
         "scroll 1180,500 -20; wait 30; drag 1346,635 1202,635; "
         "wait 20; shot " +
             shots + "/trim.png; click 1316,670; wait 30; shot " + shots + "/trim-confirm.png; click " +
             kConfirm + kIdle},
        [&] {
            const std::string d = query(home, "SELECT duration FROM sounds");
            return !d.empty() && std::atof(d.c_str()) < 3;
        },
        home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(probed_duration(file), 2, 0.2);
    EXPECT_NEAR(std::atof(query(home, "SELECT duration FROM sounds").c_str()), 2, 0.2);
}
