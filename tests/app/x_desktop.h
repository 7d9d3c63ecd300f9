// A desktop of the test's own: an X display (the launcher's Xvfb) with a
// real window manager (openbox) when asked, and a pointer and keyboard
// driven through XTest the way a person's reach a window: presses held
// about 100 ms, drags that rest before they move, text typed in any script.
// Programs started with spawn_process join the display (DISPLAY and
// XAUTHORITY are set for this process once the display is up).
//
// With the paint trace of a running Hollowmere (paint_trace_reader.h) a
// test finds a control where the program painted it, as a person finds it
// on the screen.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/app/launcher.h"
#include "tests/app/paint_trace_reader.h"

namespace hm::testing {

inline bool wait_for_text(const std::string& path, const std::string& text, int seconds = 90) {
    return wait_until([&] { return slurp(path).find(text) != std::string::npos; }, seconds);
}

// Starts a program in a process group of its own (so stopping it ends what
// it started), its standard output and error going to `out`; it ends with
// the test process unless `die_with_test` is false. -1 when it could not be
// started.
inline pid_t spawn_process(const std::vector<std::string>& args, const std::string& out,
                           bool die_with_test = true) {
    SpawnOptions o;
    o.out = out;
    o.die_with_test = die_with_test;
    return spawn(args, o).pid;
}

// Ends the process group that `pid` leads: SIGTERM, SIGKILL after 10 s.
inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        pause_ms(50);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop() { stop(); }

    // A display of width × height in `dir` (a folder of the test's own),
    // with openbox on it when `window_manager`. Converts to false, with
    // what went wrong, when it did not come up.
    ::testing::AssertionResult start(const std::string& dir, int width, int height,
                                     bool window_manager = true) {
        auto up = server_.start(dir, std::to_string(width) + "x" + std::to_string(height) + "x24");
        if (!up) return up;
        for (const std::string& v : server_.env()) {
            const auto eq = v.find('=');
            setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
        }
        display_ = XOpenDisplay(server_.name().c_str());
        if (!display_) return ::testing::AssertionFailure() << "no connection to " << server_.name();
        // A window listed a moment ago may be gone when its title is read
        // (a splash, a window manager's frame): Xlib's own handler would end
        // the test process for it, so that read just comes back empty.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = DefaultRootWindow(display_);
        if (!window_manager) return ::testing::AssertionSuccess();
        return twice("The window manager (openbox)", [&] {
            SpawnOptions o;
            o.out = dir + "/openbox.txt";
            wm_ = spawn({"openbox", "--sm-disable"}, o);
            return watch_start(
                wm_, [&] { return window_manager_running(); }, 60, "no _NET_SUPPORTING_WM_CHECK");
        });
    }

    void stop() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        wm_.stop();
        wm_ = Child();
        server_.stop();
    }

    // Starts `args` on this desktop, its output in `out`, and waits for its
    // top-level window titled `title`; a start that ended or showed no
    // window within `guard_seconds` is started once more. Converts to
    // false, with what happened to each start, when none came up.
    ::testing::AssertionResult start_program(const std::vector<std::string>& args, const std::string& out,
                                             const std::string& title, pid_t& pid, Window& window,
                                             int guard_seconds = 90) {
        return twice(args.front(), [&] {
            SpawnOptions o;
            o.out = out;
            Child c = spawn(args, o);
            pid = c.pid;
            const std::string failed = watch_start(
                c,
                [&] {
                    const auto w = find_window(title, 0);
                    if (w) window = *w;
                    return w.has_value();
                },
                guard_seconds);
            if (!failed.empty()) pid = -1;
            return failed;
        });
    }

    const XServer& server() const { return server_; }
    Display* display() const { return display_; }

    // ---- the pointer

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XFlush(display_);
        at_ = {x, y};
    }
    void move(ScreenPoint p) { move(p.x, p.y); }
    void button(bool down, unsigned int which = 1) {
        XTestFakeButtonEvent(display_, which, down, CurrentTime);
        XFlush(display_);
    }
    // Moves there, rests a moment (as a hand does before it presses), and
    // presses for `hold_ms`.
    void click(ScreenPoint p, int hold_ms = 120) {
        move(p);
        pause_ms(60);
        button(true);
        pause_ms(hold_ms);
        button(false);
        pause_ms(60);
    }
    void double_click(ScreenPoint p, int hold_ms = 120, int gap_ms = 80) {
        move(p);
        pause_ms(60);
        button(true);
        pause_ms(hold_ms);
        button(false);
        pause_ms(gap_ms);
        button(true);
        pause_ms(hold_ms);
        button(false);
        pause_ms(60);
    }
    // Moves from where the pointer is to `p` in `steps` steps of `step_ms`.
    void glide(ScreenPoint p, int steps = 20, int step_ms = 20) {
        const ScreenPoint from = at_;
        for (int i = 1; i <= steps; ++i) {
            move(from.x + (p.x - from.x) * i / steps, from.y + (p.y - from.y) * i / steps);
            pause_ms(step_ms);
        }
    }
    ScreenPoint pointer() const { return at_; }
    // Where the server has the pointer, which buttons it holds down, and
    // the top-level window under it: what a press that did not take met.
    std::string describe_pointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask))
            return "pointer on another screen";
        std::string out = "pointer at " + std::to_string(rx) + "," + std::to_string(ry) + " buttons held " +
                          std::to_string((mask >> 8) & 0x1F) + " over ";
        if (!child) return out + "the root window";
        const std::string title = window_title(child);
        const ScreenPoint o = origin(child), s = size(child);
        return out + "window \"" + title + "\" at " + std::to_string(o.x) + "," + std::to_string(o.y) + " " +
               std::to_string(s.x) + "x" + std::to_string(s.y);
    }

    // ---- the keyboard

    void key(KeySym sym, int hold_ms = 40) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XFlush(display_);
        pause_ms(hold_ms);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
        pause_ms(30);
    }

    // The key whose symbol in layout `group` at `level` is `sym`; 0 for none.
    KeyCode key_with(KeySym sym, int group = 0, int level = 0) {
        int min = 0, max = 0;
        XDisplayKeycodes(display_, &min, &max);
        for (int code = min; code <= max; ++code)
            if (XkbKeycodeToKeysym(display_, KeyCode(code), group, level) == sym) return KeyCode(code);
        return 0;
    }
    // Presses the key `code`, with the key `modifier` (Shift, Ctrl) held
    // around it when given.
    void press_key(KeyCode code, KeyCode modifier = 0, int hold_ms = 100) {
        if (modifier) XTestFakeKeyEvent(display_, modifier, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XFlush(display_);
        pause_ms(hold_ms);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (modifier) XTestFakeKeyEvent(display_, modifier, False, CurrentTime);
        XFlush(display_);
        pause_ms(60);
    }

    // Types UTF-8 text of any script: each character gets a spare key code
    // of its own (mapped to its keysym first, as a keyboard layout would
    // have it), then the keys are pressed one after the other.
    void type(std::string_view utf8) {
        std::vector<KeySym> syms;
        for (size_t i = 0; i < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unsigned int cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < n && i + size_t(k) < utf8.size(); ++k)
                cp = (cp << 6) | (utf8[i + size_t(k)] & 0x3F);
            i += size_t(n);
            syms.push_back(cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 + cp));
        }
        std::map<KeySym, KeyCode> codes;
        bool remapped = false;
        for (KeySym s : syms)
            if (!codes.count(s)) {
                const bool known =
                    std::any_of(used_.begin(), used_.end(), [&](auto& u) { return u.second == s; });
                codes[s] = map_spare_key(s, codes);
                remapped = remapped || !known;
            }
        XSync(display_, False);
        if (remapped) pause_ms(200);  // the programs read the new mapping before the keys
        for (KeySym s : syms) {
            if (!codes[s]) continue;  // more different characters than spare keys
            XTestFakeKeyEvent(display_, codes[s], True, CurrentTime);
            XFlush(display_);
            pause_ms(40);
            XTestFakeKeyEvent(display_, codes[s], False, CurrentTime);
            XFlush(display_);
            pause_ms(40);
        }
    }

    // ---- windows

    // A text property of the window (UTF8_STRING), empty when it has none.
    std::string utf8_property(Window w, const char* property) {
        Atom actual;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 1024, False,
                               XInternAtom(display_, "UTF8_STRING", False), &actual, &format, &n, &after,
                               &data) == Success &&
            data) {
            text.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
        return text;
    }

    // The top-level window whose title is `title` (through the window
    // manager's client list, else the root's children).
    std::optional<Window> find_window(const std::string& title, int seconds = 90) {
        std::optional<Window> found;
        wait_until(
            [&] {
                for (Window w : client_windows())
                    if (window_title(w) == title) {
                        found = w;
                        return true;
                    }
                return false;
            },
            seconds);
        return found;
    }
    // Where the window's (0, 0) is on the screen.
    ScreenPoint origin(Window w) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child);
        return {x, y};
    }
    ScreenPoint size(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return {a.width, a.height};
    }
    // The atom names of the window's _NET_WM_STATE.
    std::vector<std::string> net_wm_state(Window w) {
        std::vector<std::string> out;
        for (Atom a : atom_list(w, "_NET_WM_STATE")) {
            char* name = XGetAtomName(display_, a);
            if (name) out.emplace_back(name), XFree(name);
        }
        return out;
    }
    // Asks the window manager for a new size of the window.
    void resize(Window w, int width, int height) {
        XResizeWindow(display_, w, unsigned(width), unsigned(height));
        XFlush(display_);
    }
    // What the screen shows of the window, as a PNG file.
    bool save_png(Window w, const std::string& path) {
        const ScreenPoint o = origin(w), s = size(w);
        XImage* img = XGetImage(display_, root_, o.x, o.y, unsigned(s.x), unsigned(s.y), AllPlanes, ZPixmap);
        if (!img) return false;
        FILE* f = std::fopen(path.c_str(), "wb");
        bool ok = false;
        if (f) {
            png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png ? png_create_info_struct(png) : nullptr;
            if (png && info && !setjmp(png_jmpbuf(png))) {
                png_init_io(png, f);
                png_set_IHDR(png, info, unsigned(s.x), unsigned(s.y), 8, PNG_COLOR_TYPE_RGB,
                             PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                png_write_info(png, info);
                std::vector<unsigned char> row(size_t(s.x) * 3);
                for (int y = 0; y < s.y; ++y) {
                    for (int x = 0; x < s.x; ++x) {
                        const unsigned long p = XGetPixel(img, x, y);
                        row[size_t(x) * 3 + 0] = (p >> 16) & 0xFF;
                        row[size_t(x) * 3 + 1] = (p >> 8) & 0xFF;
                        row[size_t(x) * 3 + 2] = p & 0xFF;
                    }
                    png_write_row(png, row.data());
                }
                png_write_end(png, nullptr);
                ok = true;
            }
            png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
            std::fclose(f);
        }
        XDestroyImage(img);
        return ok;
    }
    bool maximized(Window w) {
        bool v = false, h = false;
        for (const std::string& s : net_wm_state(w)) {
            v = v || s == "_NET_WM_STATE_MAXIMIZED_VERT";
            h = h || s == "_NET_WM_STATE_MAXIMIZED_HORZ";
        }
        return v && h;
    }

private:
    bool window_manager_running() { return !atom_list(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }

    std::vector<unsigned long> atom_list(Window w, const char* property, Atom type = XA_ATOM) {
        std::vector<unsigned long> out;
        Atom actual;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 1024, False, type,
                               &actual, &format, &n, &after, &data) == Success &&
            data) {
            if (format == 32) {
                const auto* items = reinterpret_cast<unsigned long*>(data);
                out.assign(items, items + n);
            }
            XFree(data);
        }
        return out;
    }

    std::vector<Window> client_windows() {
        std::vector<Window> out;
        for (unsigned long w : atom_list(root_, "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(Window(w));
        if (!out.empty()) return out;
        Window r, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, root_, &r, &parent, &children, &n)) {
            out.assign(children, children + n);
            if (children) XFree(children);
        }
        return out;
    }

    std::string window_title(Window w) {
        std::string title = utf8_property(w, "_NET_WM_NAME");
        if (title.empty()) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) && name) title = name, XFree(name);
        }
        return title;
    }

    // A key code for `sym`: the one already mapped to it, else one without
    // keysyms, else the one of ours mapped longest ago (but none of `keep`,
    // the codes the text being typed needs), now mapped to `sym`.
    KeyCode map_spare_key(KeySym sym, const std::map<KeySym, KeyCode>& keep) {
        for (const auto& [code, mapped] : used_)
            if (mapped == sym) return code;
        int min = 0, max = 0;
        XDisplayKeycodes(display_, &min, &max);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(display_, KeyCode(min), max - min + 1, &per);
        KeyCode spare = 0;
        for (int code = max; code >= min && !spare; --code) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty = empty && map[(code - min) * per + k] == NoSymbol;
            if (empty && !used_.count(KeyCode(code))) spare = KeyCode(code);
        }
        XFree(map);
        for (auto it = order_.begin(); !spare && it != order_.end(); ++it) {
            bool needed = false;
            for (const auto& [s, code] : keep) needed = needed || code == *it;
            if (!needed) spare = *it;
        }
        if (!spare) return 0;
        order_.erase(std::remove(order_.begin(), order_.end(), spare), order_.end());
        order_.push_back(spare);
        used_[spare] = sym;
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display_, spare, 2, both, 1);
        return spare;
    }

    XServer server_;
    Child wm_;
    Display* display_ = nullptr;
    Window root_ = 0;
    ScreenPoint at_;
    std::map<KeyCode, KeySym> used_;
    std::vector<KeyCode> order_;  // ours, the longest mapped first
};

}  // namespace hm::testing
