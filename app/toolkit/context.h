// The shared user-interface context: frames on demand (from any thread),
// the zoom factor, screenshot and close commands, and the font installer.
//
// One UiContext exists per window. It is shared by reference counting with
// request and job threads, which may only call request_repaint() and
// request_repaint_after(); everything else is for the main thread.
//
// Also here: the Dear ImGui context, made and ended together with what the
// toolkit keeps of it (app/toolkit/context_state.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/toolkit/hit_regions.h"

struct ImFontAtlas;
struct ImGuiContext;

namespace hm::app::toolkit {

// RGBA pixels, four bytes per pixel, rows from top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

using ScreenshotCallback = std::function<void(const Image&)>;

// Adds the fonts to the atlas, baked at (size in points) × pixels_per_point.
// The shell sets io.FontGlobalScale to 1 / pixels_per_point afterwards so that
// layout stays in points.
using FontInstaller = std::function<void(ImFontAtlas& atlas, float pixels_per_point)>;

class UiContext {
public:
    UiContext();

    // ---- any thread ----
    // Paint another frame as soon as possible.
    void request_repaint();
    // Paint another frame no later than `seconds` from now.
    void request_repaint_after(double seconds);
    // Seconds on the context's monotonic clock (0 at creation).
    double now() const;

    // ---- main thread ----
    // Input time of the current frame (seconds since start).
    double frame_time() const { return frame_time_; }
    uint64_t frame_number() const { return frame_number_; }
    bool focused() const { return focused_; }
    // Processor time, every thread of the process counted, that drawing and
    // showing the last shown frame took (0 before the first one): with a
    // software rasteriser that is what a whole-window repaint costs.
    double last_draw_cpu() const { return last_draw_cpu_; }
    void set_last_draw_cpu(double seconds) { last_draw_cpu_ = seconds; }
    // The window's state at the start of the frame (false for a headless
    // frame): full screen hides the window buttons, maximised drops the
    // resize border.
    bool fullscreen() const { return fullscreen_; }
    bool maximized() const { return maximized_; }

    float zoom() const { return zoom_; }
    void set_zoom(float zoom);
    // Zoom times the display's own pixel density.
    float pixels_per_point() const { return zoom_ * native_pixels_per_point_; }

    // The screenshot is rendered at the end of the frame into a framebuffer
    // object, so a hidden window delivers real pixels; the callback runs on
    // the main thread.
    void request_screenshot(ScreenshotCallback callback);
    void request_close() { close_requested_ = true; }
    bool close_requested() const { return close_requested_; }

    // Window commands of the painted title area (carried out after the frame).
    enum class WindowCommand { None, Minimize, ToggleMaximize };
    void request_window_command(WindowCommand command) { window_command_ = command; }
    WindowCommand take_window_command() {
        WindowCommand c = window_command_;
        window_command_ = WindowCommand::None;
        return c;
    }
    // Where pressing drags the window (app/toolkit/hit_regions.h). The frame
    // builds them anew: begin_frame() starts an empty set, drag strips and
    // interactive items add to it, and the shell publishes it once the frame
    // is drawn; the window system's hit test reads the published set.
    using HitRegions = toolkit::HitRegions;
    void add_drag_region(const Box& box, int order);
    void add_hit_hole(const Box& box, int order, bool area = false);
    void publish_hit_regions();
    // The set being built this frame.
    const HitRegions& building_hit_regions() const { return building_regions_; }
    void set_hit_regions(HitRegions regions);
    HitRegions hit_regions() const;

    // Replaces the fonts: the installer runs before the next frame and again
    // whenever the pixel density changes.
    void install_fonts(FontInstaller installer);

    // ---- the window shell (and headless tests) ----
    void set_wake_event_type(uint32_t type) { wake_event_type_ = type; }
    void begin_frame(double time, bool focused);
    void set_window_state(bool maximized, bool fullscreen) {
        maximized_ = maximized;
        fullscreen_ = fullscreen;
    }
    // Seconds until the next requested frame: 0 when one is due now,
    // +infinity when nothing asked for one.
    double time_until_repaint() const;
    bool repaint_pending() const { return time_until_repaint() <= 0.0; }
    void mark_sleeping(bool sleeping) { sleeping_.store(sleeping); }
    std::vector<ScreenshotCallback> take_screenshot_requests();
    bool take_fonts_dirty(FontInstaller& installer);
    // The fonts are to be rebuilt before the next frame (this frame's text
    // may have needed them).
    bool fonts_pending() const { return fonts_dirty_; }
    void set_native_pixels_per_point(float ppp);
    bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

private:
    void wake();

    std::thread::id main_thread_;
    double start_seconds_ = 0;
    mutable std::mutex mutex_;
    double deadline_ = std::numeric_limits<double>::infinity();
    std::atomic<bool> wake_pending_{false};
    std::atomic<bool> sleeping_{false};
    uint32_t wake_event_type_ = 0;

    double frame_time_ = 0;
    double last_draw_cpu_ = 0;
    uint64_t frame_number_ = 0;
    bool focused_ = false;
    bool maximized_ = false;
    bool fullscreen_ = false;
    float zoom_ = 1.0f;
    float native_pixels_per_point_ = 1.0f;
    bool close_requested_ = false;
    std::vector<ScreenshotCallback> screenshots_;
    FontInstaller font_installer_;
    // The first frame installs the fonts (the default face until an
    // installer is given).
    bool fonts_dirty_ = true;
    WindowCommand window_command_ = WindowCommand::None;
    HitRegions hit_regions_;
    HitRegions building_regions_;
};

// The context of the running window (none before the shell creates it);
// widgets use it through the helpers below.
std::shared_ptr<UiContext> current_context();
void set_current_context(std::shared_ptr<UiContext> context);

// Thread-safe helpers on the current context; no-ops without one.
void request_repaint();
void request_repaint_after(double seconds);

// Makes a Dear ImGui context (current from then on, with no ini file)
// together with the toolkit's state of it. Every ImGui context the toolkit
// draws into is made here.
ImGuiContext* create_imgui_context();
// Ends the current ImGui context and the toolkit's state of it.
void destroy_imgui_context();

}  // namespace hm::app::toolkit
