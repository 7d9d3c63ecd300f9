// Dragging a sound's file out of the window into another program. A card,
// row or grip arms the drag by setting `pending_path`; at the end of the
// same frame start_drag_out() begins the desktop's drag session. When it
// ends, the shared path is cleared and `drag_ended` raised, so the next
// frame's input gets the button release the toolkit never saw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/platform.h"
#include "app/widgets/colors.h"

struct SDL_Window;

namespace hm::app {

class App;
struct DragOutState;
namespace toolkit {
struct Frame;
}

// The frame phase at the end of the frame: starts a drag armed this frame.
void start_drag_out_if_armed(App& app, toolkit::Frame& frame);

enum class DragOutcome { Dropped = 0, Cancel = 1 };
const char* drag_outcome_text(DragOutcome outcome);

// Io carries the text of the failed file-system call.
struct DragError {
    enum class Kind {
        Io,
        UnsupportedWindowHandle,
        FailedToStartDrag,
        ImageNotFound,
        FailedToDrop,
        FailedToGetCursorPosition
    } kind = Kind::FailedToStartDrag;
    std::string io_error;
};
// "Io(...)", "UnsupportedWindowHandle", ...
std::string drag_error_debug(const DragError& error);
// "unsupported window handle", "failed to start drag", ...
std::string drag_error_text(const DragError& error);

void set_pending_drag_path(std::optional<std::string>& pending, const std::string& path);

// True for the path of the most recent drag-out or of the one running.
bool is_own_drag_path(const DragOutState& state, const std::string& path);
// A drag-out is running (its shared path is set).
bool drag_out_running(const DragOutState& state);

// Once per frame: starts the armed drag, if any.
void start_drag_out(DragOutState& state, SDL_Window* window, Rgb accent);

// The 64 × 64 drag image: a dark tile with six bars in the accent.
platform::DragImage drag_image(Rgb accent);

}  // namespace hm::app
