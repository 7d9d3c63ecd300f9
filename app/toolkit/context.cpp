/*
 * Decides when the next frame is due and wakes the event loop for it. Requests move a deadline
 * earlier under a mutex, and wake() pushes an SDL event unless one is already pending.
 * begin_frame() clears both, so a frame that wants a successor has to ask again. Hit regions are
 * built without the lock and published as a whole under it. The ImGui context carries its
 * ContextState in io.UserData, and both are made and ended here.
 */
#include "app/toolkit/context.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/toolkit/context_state.h"

namespace hm::app::toolkit {

namespace {

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::mutex g_current_mutex;
std::shared_ptr<UiContext> g_current;

constexpr ImGuiID kStateHookOwner = 0x686d746b;

// Clearing the pointer makes a second run harmless: destroy_imgui_context() calls this directly,
// and the shutdown hook may call it again.
void end_state(ImGuiContext* context, ImGuiContextHook*) {
    delete static_cast<ContextState*>(context->IO.UserData);
    context->IO.UserData = nullptr;
}

}  // namespace

UiContext::UiContext() : main_thread_(std::this_thread::get_id()), start_seconds_(monotonic_seconds()) {}

double UiContext::now() const {
    return monotonic_seconds() - start_seconds_;
}

void UiContext::wake() {
    // The loop only needs one pending wake-up; further requests until it runs
    // would only flood the event queue.
    if (wake_event_type_ == 0) return;
    if (is_main_thread() && !sleeping_.load()) return;  // the loop looks at the deadline after this frame
    // Test and set in one step, so of several threads asking at once only one pushes the event.
    if (wake_pending_.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_event_type_;
    // After a failed push the flag must drop again, or later requests would count on an event that
    // never comes.
    if (SDL_PushEvent(&event) != 1) wake_pending_.store(false);
}

void UiContext::request_repaint() {
    {
        std::lock_guard lock(mutex_);
        // Earlier than any finite time, so a delayed request made afterwards cannot postpone this
        // frame.
        deadline_ = -std::numeric_limits<double>::infinity();
    }
    wake();
}

void UiContext::request_repaint_after(double seconds) {
    if (!(seconds > 0)) {
        request_repaint();
        return;
    }
    bool earlier = false;
    {
        std::lock_guard lock(mutex_);
        double at = now() + seconds;
        // The deadline only ever moves forward in urgency: with a frame due in 0.1 s, a request
        // for 0.32 s changes nothing and wakes nobody.
        if (at < deadline_) {
            deadline_ = at;
            earlier = true;
        }
    }
    if (earlier) wake();
}

double UiContext::time_until_repaint() const {
    std::lock_guard lock(mutex_);
    if (deadline_ == std::numeric_limits<double>::infinity()) return deadline_;
    return std::max(0.0, deadline_ - now());
}

void UiContext::begin_frame(double time, bool focused) {
    {
        std::lock_guard lock(mutex_);
        // Reset at the start of the frame, so requests made while it is drawn survive and count
        // for the next one.
        deadline_ = std::numeric_limits<double>::infinity();
    }
    wake_pending_.store(false);
    frame_time_ = time;
    focused_ = focused;
    ++frame_number_;
    building_regions_.drag.clear();
    building_regions_.holes.clear();
}

void UiContext::set_zoom(float zoom) {
    // Also turns away NaN, which fails the comparison, and infinity.
    if (!(zoom > 0.05f) || !std::isfinite(zoom)) return;
    if (zoom == zoom_) return;
    zoom_ = zoom;
    fonts_dirty_ = true;
    request_repaint();
}

void UiContext::set_native_pixels_per_point(float ppp) {
    if (!(ppp > 0) || ppp == native_pixels_per_point_) return;
    native_pixels_per_point_ = ppp;
    fonts_dirty_ = true;
}

void UiContext::request_screenshot(ScreenshotCallback callback) {
    screenshots_.push_back(std::move(callback));
    request_repaint();
}

std::vector<ScreenshotCallback> UiContext::take_screenshot_requests() {
    std::vector<ScreenshotCallback> out;
    // Empties the list in one go, so each callback is handed out once and a request made later
    // waits for the next take.
    out.swap(screenshots_);
    return out;
}

void UiContext::install_fonts(FontInstaller installer) {
    font_installer_ = std::move(installer);
    fonts_dirty_ = true;
    request_repaint();
}

bool UiContext::take_fonts_dirty(FontInstaller& installer) {
    if (!fonts_dirty_) return false;
    fonts_dirty_ = false;
    // Copied rather than moved, because a later change of zoom or density needs the installer
    // again.
    installer = font_installer_;
    return true;
}

void UiContext::add_drag_region(const Box& box, int order) {
    // A box without width or height is dropped.
    if (box[0] < box[2] && box[1] < box[3]) building_regions_.drag.push_back({box, order});
}

void UiContext::add_hit_hole(const Box& box, int order, bool area) {
    if (box[0] < box[2] && box[1] < box[3]) building_regions_.holes.push_back({box, order, area});
}

void UiContext::publish_hit_regions() {
    HitRegions next;
    // The border width is carried into the next set, since begin_frame() clears only the drag
    // boxes and holes. After the swap `next` holds the finished set.
    next.resize_border = building_regions_.resize_border;
    std::swap(next, building_regions_);
    set_hit_regions(std::move(next));
}

void UiContext::set_hit_regions(HitRegions regions) {
    std::lock_guard lock(mutex_);
    hit_regions_ = std::move(regions);
}

UiContext::HitRegions UiContext::hit_regions() const {
    std::lock_guard lock(mutex_);
    return hit_regions_;
}

// Hands out a shared reference, so a context replaced meanwhile lives on until the caller is done
// with it, and g_current_mutex is not held during that use.
std::shared_ptr<UiContext> current_context() {
    std::lock_guard lock(g_current_mutex);
    return g_current;
}

void set_current_context(std::shared_ptr<UiContext> context) {
    std::lock_guard lock(g_current_mutex);
    g_current = std::move(context);
}

void request_repaint() {
    if (auto ctx = current_context()) ctx->request_repaint();
}

void request_repaint_after(double seconds) {
    if (auto ctx = current_context()) ctx->request_repaint_after(seconds);
}

ImGuiContext* create_imgui_context() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.UserData = new ContextState();
    // A context ended by ImGui itself after drawing frames takes the state
    // along.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Owner = kStateHookOwner;
    hook.Callback = end_state;
    // ImGui stores its own copy of the hook, so the local one may go out of scope.
    ImGui::AddContextHook(context, &hook);
    return context;
}

void destroy_imgui_context() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return;
    // A context that never began a frame runs no hooks when it ends.
    end_state(context, nullptr);
    ImGui::DestroyContext(context);
}

// Null only when no ImGui context is current; the animations then fall back to their targets.
ContextState* context_state() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return nullptr;
    auto* state = static_cast<ContextState*>(context->IO.UserData);
    IM_ASSERT(state && "an ImGui context made without create_imgui_context()");
    return state;
}

}  // namespace hm::app::toolkit
