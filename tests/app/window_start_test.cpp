// The window stays hidden while the App is built: a start that fails there
// ends at its alert (report_fatal_startup_error exits from inside the
// creator) without an empty window behind it. Runs itself under xvfb-run.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/window.h"
#include "tests/app/child_run.h"

using namespace hm::app;

namespace {

enum ChildExit { kShownOnceBuilt = 0, kShownDuringCreation = 2, kHiddenAfterCreation = 3 };

class ChecksShownApp : public toolkit::ShellApp {
public:
    void update(toolkit::UiContext&, toolkit::Frame& frame) override {
        const bool shown = SDL_GetWindowFlags(frame.window) & SDL_WINDOW_SHOWN;
        std::_Exit(shown ? kShownOnceBuilt : kHiddenAfterCreation);
    }
};

// White text on black, read back from the real renderer: the font texture is
// one channel of coverage on the way to the screen, so a renderer that took
// it for colour would paint tinted boxes, and one that lost it nothing.
enum TextExit { kTextGrey = 0, kTextMissing = 4, kTextTinted = 5, kNoPixels = 6 };

class DrawsTextApp : public toolkit::ShellApp {
public:
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        toolkit::FontRef f = toolkit::font(toolkit::FontFamily::Bold, 26);
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(frame.width, frame.height), IM_COL32(0, 0, 0, 255));
        dl->AddText(f.font, f.size, ImVec2(20, 20), IM_COL32(255, 255, 255, 255), "Hollowmere Ag 0123");
        if (++frames_ == 2) {
            ui.request_screenshot([](const toolkit::Image& image) {
                if (image.rgba.empty()) std::_Exit(kNoPixels);
                int lit = 0;
                for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
                    const int r = image.rgba[i], g = image.rgba[i + 1], b = image.rgba[i + 2];
                    if (std::abs(r - g) > 2 || std::abs(g - b) > 2) std::_Exit(kTextTinted);
                    if (r > 128) ++lit;
                }
                std::_Exit(lit > 200 ? kTextGrey : kTextMissing);
            });
        }
        ui.request_repaint();
    }

private:
    int frames_ = 0;
};

}  // namespace

TEST(WindowStart, TextReachesTheScreenAsGreyCoverage) {
    if (std::getenv("HM_WINDOW_TEXT_CHILD")) {
        toolkit::WindowOptions options;
        options.visible = true;
        auto r = toolkit::run_window(options,
                                     [](toolkit::CreationContext& cc) -> std::unique_ptr<toolkit::ShellApp> {
                                         toolkit::install_fonts(*cc.ui, "sf-pro");
                                         return std::make_unique<DrawsTextApp>();
                                     });
        ADD_FAILURE() << (r.ok() ? "the window closed before a screenshot" : r.error());
        return;
    }
    const int code = hm::testing::run_test_in_child({"HM_WINDOW_TEXT_CHILD=1"},
                                                    "WindowStart.TextReachesTheScreenAsGreyCoverage");
    EXPECT_EQ(code, kTextGrey) << (code == kTextTinted    ? "text came out tinted"
                                   : code == kTextMissing ? "no text on the screen"
                                                          : "the run failed");
}

TEST(WindowStart, HiddenUntilTheAppIsBuilt) {
    if (std::getenv("HM_WINDOW_START_CHILD")) {
        toolkit::WindowOptions options;
        options.visible = true;
        auto r =
            toolkit::run_window(options, [](toolkit::CreationContext&) -> std::unique_ptr<toolkit::ShellApp> {
                if (SDL_GetWindowFlags(SDL_GL_GetCurrentWindow()) & SDL_WINDOW_SHOWN)
                    std::_Exit(kShownDuringCreation);
                return std::make_unique<ChecksShownApp>();
            });
        ADD_FAILURE() << (r.ok() ? "the window closed before a frame" : r.error());
        return;
    }
    const int code =
        hm::testing::run_test_in_child({"HM_WINDOW_START_CHILD=1"}, "WindowStart.HiddenUntilTheAppIsBuilt");
    EXPECT_EQ(code, kShownOnceBuilt) << (code == kShownDuringCreation ? "shown while the App was built"
                                                                      : "never shown");
}

// Without a display SDL would fall back to a driver that draws nowhere; the
// start fails with words a person (and the tests' launcher) can read
// instead of running on with no window.
TEST(WindowStart, NoDisplayIsAnErrorNotAnInvisibleWindow) {
    setenv("DISPLAY", ":65000", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    bool created = false;
    auto r = toolkit::run_window(toolkit::WindowOptions{},
                                 [&](toolkit::CreationContext&) -> std::unique_ptr<toolkit::ShellApp> {
                                     created = true;
                                     return nullptr;
                                 });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("no display could be opened"), std::string::npos) << r.error();
    EXPECT_FALSE(created);
}
