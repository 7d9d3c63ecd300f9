// Drag-out of sound files: arming, the own-path test, the start at the end
// of the frame and the drag image.
#include "app/library/drag_out.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/shell/app.h"

namespace hm::app {

const char* drag_outcome_text(DragOutcome outcome) {
    return outcome == DragOutcome::Dropped ? "Dropped" : "Cancel";
}

std::string drag_error_debug(const DragError& e) {
    switch (e.kind) {
        case DragError::Kind::Io:
            return "Io(" + e.io_error + ")";
        case DragError::Kind::UnsupportedWindowHandle:
            return "UnsupportedWindowHandle";
        case DragError::Kind::FailedToStartDrag:
            return "FailedToStartDrag";
        case DragError::Kind::ImageNotFound:
            return "ImageNotFound";
        case DragError::Kind::FailedToDrop:
            return "FailedToDrop";
        case DragError::Kind::FailedToGetCursorPosition:
            return "FailedToGetCursorPosition";
    }
    // Reached only when the kind holds a value outside the enumerators, so the caller still gets a
    // usable string. drag_error_text ends the same way.
    return "FailedToStartDrag";
}

std::string drag_error_text(const DragError& e) {
    switch (e.kind) {
        case DragError::Kind::Io:
            return e.io_error;
        case DragError::Kind::UnsupportedWindowHandle:
            return "unsupported window handle";
        case DragError::Kind::FailedToStartDrag:
            return "failed to start drag";
        case DragError::Kind::ImageNotFound:
            return "drag image not found";
        case DragError::Kind::FailedToDrop:
            return "failed to drop items";
        case DragError::Kind::FailedToGetCursorPosition:
            return "failed to get cursor position";
    }
    return "failed to start drag";
}

// Holds one path only: arming twice before start_drag_out() runs keeps the later path.
void set_pending_drag_path(std::optional<std::string>& pending, const std::string& path) {
    pending = path;
}

// The active path is compared first and without the lock, since the completion callback never
// touches it. It outlives the session, so a file dropped back on the window after the end is still
// recognised.
bool is_own_drag_path(const DragOutState& state, const std::string& path) {
    if (state.active_path && *state.active_path == path) return true;
    // Tries the lock instead of waiting, so the caller never stalls on the callback; a busy mutex
    // counts as no match.
    std::unique_lock lock(*state.shared_mutex, std::try_to_lock);
    return lock.owns_lock() && *state.shared_path && **state.shared_path == path;
}

// A mutex held elsewhere at that moment reads as not running, so a single false is no proof that
// the session has ended.
bool drag_out_running(const DragOutState& state) {
    std::unique_lock lock(*state.shared_mutex, std::try_to_lock);
    return lock.owns_lock() && state.shared_path->has_value();
}

// ---- the drag image

namespace {

struct Px {
    float r = 0, g = 0, b = 0, a = 0;  // straight alpha, 0..255 colour, 0..1 alpha
};

// Source-over blending in straight alpha: the colours are weighted by their alphas, then divided
// by the resulting alpha. A source of 200 at 0.5 over 20 at 0.92 gives alpha 0.96 and colour (100
// + 9.2) / 0.96, floored to 113.
void over(Px& dst, float sr, float sg, float sb, float sa) {
    if (sa <= 0) return;
    const float out = sa + dst.a * (1 - sa);
    // Guards the division by the resulting alpha below.
    if (out <= 0) return;
    auto ch = [&](float s, float d) {
        return std::min(std::floor((sa * s + dst.a * d * (1 - sa)) / out), 255.0f);
    };
    dst.r = ch(sr, dst.r);
    dst.g = ch(sg, dst.g);
    dst.b = ch(sb, dst.b);
    dst.a = out;
}

// Signed distance to the edge of a rounded square, negative inside. With centre 32, half 28 and
// radius 14, the point (32, 32) gives -28 and (60, 32) gives 0.
float rounded_rect_distance(float px, float py, float cx, float cy, float half, float radius) {
    const float qx = std::fabs(px - cx) - (half - radius), qy = std::fabs(py - cy) - (half - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

}  // namespace

// Samples each pixel once at its centre and blends the tile first, then the bars over it;
// distances become edge coverage, so no multisampling is needed.
platform::DragImage drag_image(Rgb accent) {
    constexpr int kSize = 64;
    std::vector<Px> px(kSize * kSize);
    const float centres[6] = {15, 22, 29, 36, 43, 50};
    const float lengths[6] = {12, 24, 34, 20, 28, 14};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            Px& p = px[size_t(y * kSize + x)];
            // Coverage falls from 1 to 0 across the one pixel around the edge, distance -0.5 to
            // 0.5, which smooths the outline.
            const float tile = std::clamp(0.5f - rounded_rect_distance(fx, fy, 32, 32, 28, 14), 0.0f, 1.0f);
            over(p, 20, 20, 24, 0.92f * tile);
            for (int i = 0; i < 6; ++i) {
                const float half = lengths[i] / 2;
                // Zero along the bar's straight part and growing past its ends, so the distance
                // below yields round caps of radius 2. A length of 12 therefore draws 16 pixels
                // high and 4 wide.
                const float dy = std::max(std::fabs(fy - 32) - half, 0.0f);
                const float d = std::hypot(fx - centres[i], dy) - 2;
                over(p, accent.r, accent.g, accent.b, std::clamp(0.5f - d, 0.0f, 1.0f));
            }
        }
    platform::DragImage image;
    image.width = image.height = kSize;
    image.rgba.reserve(px.size() * 4);
    for (const Px& p : px) {
        image.rgba.push_back((unsigned char)p.r);
        image.rgba.push_back((unsigned char)p.g);
        image.rgba.push_back((unsigned char)p.b);
        // Alpha is scaled from 0..1 and rounded: 0.92 becomes 235. The colours are already whole
        // numbers after over(), so their casts lose nothing.
        image.rgba.push_back((unsigned char)std::lround(std::min(p.a, 1.0f) * 255));
    }
    return image;
}

// ---- the start

namespace {

// The completion callback of the desktop's drag session. A path it cannot
// lock at once stays set; the flag is raised all the same.
void on_drag_ended(std::mutex& mutex, std::optional<std::string>& shared, std::atomic<bool>& ended,
                   DragOutcome outcome) {
    std::fprintf(stderr, "drag-out ended: %s\n", drag_outcome_text(outcome));
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) shared.reset();
    // Raised after the reset, so a reader that sees the flag finds the path already cleared
    // whenever the lock was obtained.
    ended.store(true);
}

}  // namespace

// Consumes the armed path, publishes it as shared and active, then begins the session; a failed
// start withdraws only the shared path.
void start_drag_out(DragOutState& state, SDL_Window* window, Rgb accent) {
    if (platform::file_drag_running()) platform::file_drag_tick();
    std::optional<std::string> path = std::move(state.pending_path);
    // A moved-from optional still holds a value, so without this reset the next frame would see an
    // armed drag. Clearing before the checks also means that a path armed during a running drag is
    // dropped, not queued.
    state.pending_path.reset();
    if (!path || platform::file_drag_running()) return;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return;  // gone since it was armed: no drag
    {
        // Published before the session begins, so an end reported early cannot be overwritten by a
        // late store. The block releases the mutex before begin_file_drag, because the callback
        // tries to take it.
        std::lock_guard lock(*state.shared_mutex);
        *state.shared_path = *path;
    }
    state.active_path = *path;
    // The session may end between frames: the callback keeps its own
    // references to what it clears and raises.
    auto on_ended = [mutex = state.shared_mutex, shared = state.shared_path,
                     ended = state.drag_ended](bool dropped) {
        on_drag_ended(*mutex, *shared, *ended, dropped ? DragOutcome::Dropped : DragOutcome::Cancel);
    };
    std::optional<DragError> error;
    std::optional<platform::DragPlacement> placed;
    auto failed = platform::begin_file_drag(window, {*path}, drag_image(accent), on_ended, &placed);
    // Where the image went against the pointer: the first thing to read when
    // a drag image shows up away from the pointer on some desktop.
    if (placed)
        std::fprintf(stderr, "drag-image centre %.1f,%.1f cursor %.1f,%.1f (screen points)\n",
                     placed->centre_x, placed->centre_y, placed->cursor_x, placed->cursor_y);
    if (failed) {
        using K = DragError::Kind;
        // Translates the platform's start errors into DragError for the two log texts; Io and
        // FailedToDrop never arise here.
        switch (*failed) {
            case platform::DragStartError::UnsupportedWindowHandle:
                error = DragError{K::UnsupportedWindowHandle, {}};
                break;
            case platform::DragStartError::ImageNotFound:
                error = DragError{K::ImageNotFound, {}};
                break;
            case platform::DragStartError::FailedToGetCursorPosition:
                error = DragError{K::FailedToGetCursorPosition, {}};
                break;
            case platform::DragStartError::FailedToStartDrag:
                error = DragError{K::FailedToStartDrag, {}};
                break;
        }
    }
    // The temporary debug string lives until the end of the full expression, so its c_str() stays
    // valid during the call.
    std::fprintf(stderr, "drag-out started: %s -> %s\n", state.active_path->c_str(),
                 error ? ("Err(" + drag_error_debug(*error) + ")").c_str() : "Ok(\"ok\")");
    if (error) {
        std::fprintf(stderr, "Could not start dragging the sound out of Hollowmere: %s\n",
                     drag_error_text(*error).c_str());
        // Without this reset drag_out_running() would go on reporting a drag that never began.
        std::lock_guard lock(*state.shared_mutex);
        state.shared_path->reset();
    }
}

void start_drag_out_if_armed(App& app, toolkit::Frame& frame) {
    // The drag runs between frames; keep them coming until it ends.
    start_drag_out(app.drag_out, frame.window, app.theme.accent_rgb);
    // Asked after the start, so a session begun in this very frame already schedules the next one.
    if (platform::file_drag_running()) toolkit::request_repaint_after(1.0 / 60);
}

}  // namespace hm::app
