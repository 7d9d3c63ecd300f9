// Pointer shapes from the desktop's cursor theme (X11). libXcursor is
// loaded at run time: SDL itself depends on it, and without it the caller
// falls back to SDL's own cursors.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <map>
#include <string>

#include "app/platform/platform.h"

namespace hm::app::platform {

namespace {

using LoadCursor = Cursor (*)(Display*, const char*);

LoadCursor xcursor_loader() {
    static LoadCursor fn = [] {
        void* lib = dlopen("libXcursor.so.1", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<LoadCursor>(dlsym(lib, "XcursorLibraryLoadCursor")) : nullptr;
    }();
    return fn;
}

}  // namespace

bool show_theme_cursor(SDL_Window* window, const char* const* names) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    LoadCursor load = xcursor_loader();
    if (!load) return false;
    Display* d = info.info.x11.display;
    static std::map<std::string, Cursor> cache;
    for (const char* const* n = names; *n; ++n) {
        auto it = cache.find(*n);
        if (it == cache.end()) it = cache.emplace(*n, load(d, *n)).first;
        if (!it->second) continue;
        XDefineCursor(d, info.info.x11.window, it->second);
        XFlush(d);
        return true;
    }
    return false;
}

}  // namespace hm::app::platform
