// Critical alerts drawn in the main window. An alert of its own window would
// be a separate toplevel that the first click on the main window buries (and
// under a window manager without a taskbar, loses), and SDL's message box
// runs in a forked copy of the program that would outlive it; drawn in the
// window it stays above everything the window shows and goes with the
// program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hm::app {

struct WindowAlert {
    uint64_t serial = 0;
    std::string title;
    std::string message;
    double shown_at = 0;  // frame time of the first frame that drew it
};

// From any thread: queues the alert, asks for a frame and returns once the
// user has dismissed it (alerts are shown one after the other, in the order
// they came). The process may end meanwhile; the caller then never returns.
void show_window_alert(const std::string& title, const std::string& message);

// The main thread's side: the alert to draw now (stamped with `now` the
// first time it is asked for), and its dismissal, which lets its caller go on.
std::optional<WindowAlert> front_window_alert(double now);
void dismiss_window_alert(uint64_t serial);
bool window_alert_showing();

}  // namespace hm::app
