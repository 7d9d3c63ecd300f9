// The window shell: one SDL2 window with an OpenGL context, Dear ImGui with
// our input backend, and a frame loop that draws only on demand.
//
// The loop sleeps in SDL_WaitEventTimeout until input arrives or something
// asked for a frame (request_repaint / request_repaint_after, from any
// thread). Each frame: the raw-input hook, then the update, guarded so that
// an exception inside it is printed and the frame still ends cleanly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/context.h"
#include "app/toolkit/input.h"
#include "core/base/result.h"

struct SDL_Window;

namespace hm::app::toolkit {

struct WindowOptions {
    std::string title = "Hollowmere";
    std::string app_id;
    int width = 1400;
    int height = 900;
    int min_width = 900;
    int min_height = 600;
    bool visible = true;
    bool decorated = false;  // the title bar is hidden; the app paints its own
    bool drag_and_drop = true;
    // The window's icon for docks and task bars: icon_size × icon_size
    // RGBA pixels, straight alpha; none when empty.
    std::vector<uint8_t> icon_rgba;
    int icon_size = 0;
};

// What the update gets besides the context: the native window.
struct Frame {
    SDL_Window* window = nullptr;
    // The window rectangle in points.
    float width = 0;
    float height = 0;
};

// The application object the shell drives; it is owned by the shell.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    // May append events, hovered files and dropped files before ImGui sees them.
    virtual void raw_input_hook(UiContext& ui, RawInput& input) {}
    virtual void update(UiContext& ui, Frame& frame) = 0;
    // Runs once right after the first frame is on screen (drawn, for a
    // hidden window): for work that must not hold up the start.
    virtual void after_first_frame() {}
    // Runs once when the window closes, before the shell tears down.
    virtual void on_exit() {}
    // Non-premultiplied RGBA.
    virtual std::array<float, 4> clear_color() const { return {0, 0, 0, 1}; }
};

struct CreationContext {
    std::shared_ptr<UiContext> ui;
};

using AppCreator = std::function<std::unique_ptr<ShellApp>(CreationContext&)>;

// Sets what SDL and the GL driver read from the environment as they start
// (for this process alone); run_window does it when not done yet. Call it
// before the process starts any thread.
void prepare_window_environment(const WindowOptions& options);

// Runs until the window closes. An error means the window could not be made.
core::Result<void> run_window(const WindowOptions& options, const AppCreator& creator);

// With HM_REPORT_FIRST_FRAME set, notes a named moment of the start (the
// monotonic clock); the moments are printed on standard error with the first
// frame, for timing the start from outside. Main thread only.
void note_start_phase(const char* name);

// One frame's work without a window, for headless tests: sets the input,
// runs NewFrame, the update (guarded) and Render on the current ImGui context.
void run_headless_frame(ShellApp& app, UiContext& ui, RawInput input, float width, float height);

}  // namespace hm::app::toolkit
