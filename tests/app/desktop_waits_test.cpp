// The whole program on a desktop with a window manager (openbox), where what
// a person meets depends on time and on the window manager: an alert that
// must stay above the window and go with it, a tooltip and a hover preview
// that come (and go) with the pointer resting, and the first click on a
// window restored from minimised. A real pointer through XTest; outcomes
// are read from the paint trace, the window manager, /proc and the sound
// the program plays (SDL's disk audio driver writes what it would play).
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/shell/chrome.h"
#include "tests/app/desktop_program.h"

namespace {

using hm::testing::children_of;
using hm::testing::PaintTrace;
using hm::testing::ScreenPoint;
using hm::testing::slurp;
using hm::testing::wait_until;

constexpr int kScreenW = 1700, kScreenH = 1000;
constexpr const char* kDoor = "Door Knock";
constexpr const char* kRain = "Rain On Roof";

// The processes (other than `except`) that hold a file whose path starts
// with `prefix` open, read from /proc.
std::set<pid_t> holders_of(const std::string& prefix, pid_t except) {
    std::set<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0 || pid == except) continue;
        const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* d = opendir(fds.c_str());
        if (!d) continue;
        while (dirent* f = readdir(d)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target, size_t(n)).rfind(prefix, 0) == 0) out.insert(pid);
        }
        closedir(d);
    }
    closedir(proc);
    return out;
}

class DesktopWaits : public hm::testing::DesktopProgramRun {
protected:
    DesktopWaits() : DesktopProgramRun("hm-waits") {}
    void SetUp() override {
        ProgramRun::SetUp();
        ASSERT_TRUE(desktop.start(dir, kScreenW, kScreenH));
    }

    // Starts the program (its variables added to the environment) and waits
    // until its frame satisfies `ready`. Call it through
    // ASSERT_NO_FATAL_FAILURE: a start that failed ends the test.
    void start_program(const std::vector<std::string>& vars,
                       const std::function<bool(const PaintTrace&)>& ready) {
        ASSERT_TRUE(launch(vars));
        ASSERT_TRUE(trace_until(ready)) << seen();
    }
    void start_with_cards(const std::vector<std::string>& vars = {}) {
        start_program(vars, [](const PaintTrace& t) { return t.first(kDoor) && t.first(kRain); });
    }

    // The window's own buttons (close, minimise, zoom) of the floating layout.
    ScreenPoint window_button(int i) {
        const ImVec2 c = hm::app::window_button_layout(true).centres[size_t(i)];
        return on_screen(ScreenPoint{int(c.x), int(c.y)});
    }
    // The page's title: the tallest text of the toolbar row.
    static std::string page_title(const PaintTrace& t) {
        const PaintTrace::Item* best = nullptr;
        for (const auto& i : t.items)
            if (!i.icon && i.y0 < 100 && i.x0 > 260 && (!best || i.height() > best->height())) best = &i;
        return best ? best->text : "";
    }
    std::optional<PaintTrace::Item> in_sidebar(const PaintTrace& t, std::string_view text,
                                               bool icon = false) {
        for (const auto& i : t.all(text, icon))
            if (i.x1 < 260) return i;
        return std::nullopt;
    }

    // Asks the window manager to show the window again, as a taskbar or a
    // window list does.
    void activate(Window w) {
        Display* d = desktop.display();
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(d);
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(desktop.display(), w, &a) && a.map_state == IsViewable;
    }
};

}  // namespace

// With yt-dlp nowhere, the alert is drawn in the window: a click on the
// window leaves it above everything (no other window exists to be buried),
// no process of ours holds the library open, and when the window is closed
// with the alert still up, nothing is left: no process, no open library file.
TEST_F(DesktopWaits, TheMissingToolsAlertStaysAboveTheWindowAndGoesWithIt) {
    std::filesystem::remove_all(home + "/tools");
    ASSERT_NO_FATAL_FAILURE(start_program(
        {}, [](const PaintTrace& t) { return t.first("Missing Dependencies") && t.first("OK"); }));
    EXPECT_TRUE(last.first("Hollowmere requires:")) << seen();
    EXPECT_TRUE(last.any_text_contains("yt-dlp")) << seen();

    // A click on the window beside the alert, where the sidebar's
    // "Favorites" row lies under it: the alert stays, the page does not change.
    const auto favorites = in_sidebar(last, "Favorites");
    ASSERT_TRUE(favorites) << seen();
    desktop.click(on_screen(*favorites));
    hm::testing::pause_ms(1500);
    last = PaintTrace::read(trace_path);
    EXPECT_TRUE(last.first("Missing Dependencies")) << seen();
    EXPECT_EQ(page_title(last), "All Sounds") << seen();
    EXPECT_FALSE(desktop.find_window("Missing Dependencies", 1)) << "the alert is a window of its own";
    EXPECT_TRUE(children_of(program).empty());
    const std::string library = paths().db_path;
    EXPECT_TRUE(holders_of(library, program).empty());

    // The window's close button (above the alert) ends the program.
    desktop.click(window_button(0));
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return waitpid(program, &status, WNOHANG) == program; })) << seen();
    const pid_t group = program;
    program = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen();
    EXPECT_NE(kill(-group, 0), 0) << "a process of the program's group outlived it";
    EXPECT_TRUE(holders_of(library, -1).empty()) << "the library is still held open";
}

// Its button dismisses the alert (Return would too) and the window answers
// the next click.
TEST_F(DesktopWaits, TheMissingToolsAlertsButtonDismissesIt) {
    std::filesystem::remove_all(home + "/tools");
    ASSERT_NO_FATAL_FAILURE(start_program(
        {}, [](const PaintTrace& t) { return t.first("Missing Dependencies") && t.first("OK"); }));
    desktop.click(on_screen(*last.first("OK")));
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return !t.first("Missing Dependencies"); })) << seen();
    const auto favorites = in_sidebar(last, "Favorites");
    ASSERT_TRUE(favorites) << seen();
    desktop.click(on_screen(*favorites));
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return page_title(t) == "Favorites"; })) << seen();
}

// The icon rail shows its labels only as tooltips: resting on a row shows
// the label with no further move of the pointer, as does resting on a
// control with a tooltip of its own.
TEST_F(DesktopWaits, ATooltipShowsWhileThePointerRests) {
    import_sounds({{"door knock", 1.5}, {"rain on roof", 2.0}});
    write_settings({{"sidebarWidth", 131}});
    ASSERT_NO_FATAL_FAILURE(start_with_cards());
    const auto rail_icon = [](const PaintTrace& t, std::string_view name) -> std::optional<PaintTrace::Item> {
        for (const auto& i : t.all(name, true))
            if (i.x1 < 141) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return rail_icon(t, "heart").has_value(); }))
        << seen();
    ASSERT_FALSE(in_sidebar(last, "Favorites")) << "the rail shows no labels\n" << seen();
    desktop.glide(on_screen(*rail_icon(last, "heart")));
    EXPECT_TRUE(trace_until([&](const PaintTrace& t) { return t.first("Favorites").has_value(); }, 20))
        << seen();
}

// In an idle window (no ambient scene, nothing playing) the preview of a
// 12-second sound starts half a second after the pointer comes to rest on
// its card and stops two seconds later, with the pointer still resting.
TEST_F(DesktopWaits, TheHoverPreviewStopsOnTimeWithThePointerRestingInAnIdleWindow) {
    import_sounds({{"door knock", 12.0}, {"rain on roof", 2.0}});
    const std::string audio = dir + "/played.raw";
    ASSERT_NO_FATAL_FAILURE(start_with_cards({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio}));
    const auto card = *last.first(kDoor);
    // Straight onto the card (passing no other) and a rest far longer than
    // the preview. What was played is read before the pointer leaves: the
    // output closes a few seconds after the last sound, and a sound after
    // that would open it (and its file) anew.
    desktop.move(on_screen(card));
    hm::testing::pause_ms(9000);
    // 48 kHz stereo 32-bit floats: the stretches of sound written, gaps of
    // less than a tenth of a second bridged.
    const std::string played = slurp(audio);
    desktop.move(on_screen(ScreenPoint{120, 850}));
    const size_t frames = played.size() / 8;
    ASSERT_GT(frames, 48000u) << "the output wrote too little to judge";
    std::vector<std::pair<size_t, size_t>> heard;
    for (size_t i = 0; i < frames; ++i) {
        float l = 0, r = 0;
        std::memcpy(&l, played.data() + i * 8, 4);
        std::memcpy(&r, played.data() + i * 8 + 4, 4);
        if (std::fabs(l) <= 1e-3f && std::fabs(r) <= 1e-3f) continue;
        if (!heard.empty() && i - heard.back().second < 4800)
            heard.back().second = i + 1;
        else
            heard.push_back({i, i + 1});
    }
    std::string stretches;
    for (const auto& [from, to] : heard)
        stretches +=
            std::to_string(double(from) / 48000) + " s to " + std::to_string(double(to) / 48000) + " s\n";
    ASSERT_EQ(heard.size(), 1u) << "one preview, heard as:\n" << stretches;
    // Two seconds, with a margin for the frame that stops it, which a loaded
    // machine may draw a second late; a preview left playing runs on for
    // the whole rest (eight and a half seconds).
    EXPECT_LT(double(heard[0].second - heard[0].first) / 48000, 4.5)
        << "the preview played on past its end:\n"
        << stretches;
}

// After a maximised window has been minimised (its own button) and shown
// again, the first click on a sidebar row and the first on the window's
// own zoom button act.
TEST_F(DesktopWaits, TheFirstClicksAfterARestoreFromMinimisedAct) {
    import_sounds({{"door knock", 1.5}, {"rain on roof", 2.0}});
    ASSERT_NO_FATAL_FAILURE(start_with_cards());
    desktop.click(window_button(2));
    ASSERT_TRUE(wait_until([&] { return desktop.maximized(window); })) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.width >= kScreenW - 20; })) << seen();

    desktop.click(window_button(1));
    ASSERT_TRUE(wait_until([&] { return !viewable(window); })) << seen();
    hm::testing::pause_ms(500);
    activate(window);
    ASSERT_TRUE(wait_until([&] { return viewable(window); })) << seen();
    ASSERT_TRUE(desktop.maximized(window));
    hm::testing::pause_ms(500);

    const auto favorites = in_sidebar(last, "Favorites");
    ASSERT_TRUE(favorites) << seen();
    desktop.click(on_screen(*favorites));
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return page_title(t) == "Favorites"; }, 20)) << seen();

    // Once more, and the first press is the zoom button's: the window
    // comes back from maximised.
    desktop.click(window_button(1));
    ASSERT_TRUE(wait_until([&] { return !viewable(window); })) << seen();
    hm::testing::pause_ms(500);
    activate(window);
    ASSERT_TRUE(wait_until([&] { return viewable(window); })) << seen();
    hm::testing::pause_ms(500);
    desktop.click(window_button(2));
    EXPECT_TRUE(wait_until([&] { return !desktop.maximized(window); }, 20)) << seen();
}
