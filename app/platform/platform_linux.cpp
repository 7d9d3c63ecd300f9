/*
 * Reports critical errors in a message box, or on stderr when the shared flag asks for printing or
 * no display is set. A message box that cannot be shown also falls back to stderr, so the text
 * still comes out.
 */
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/platform/platform.h"

namespace hm::app::platform {

namespace {
std::atomic<bool> g_print_only{false};

// A variable set to an empty string counts as unset.
bool have_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}
}  // namespace

void set_alerts_print_only(bool print_only) {
    g_print_only.store(print_only);
}

bool alerts_print_only() {
    return g_print_only.load() || !have_display();
}

void show_critical_alert(const std::string& title, const std::string& message) {
    if (alerts_print_only()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        return;
    }
    // Blocks until dismissed; works before and without an SDL window.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) != 0)
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

}  // namespace hm::app::platform
