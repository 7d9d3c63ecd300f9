// A desktop of the test's own: an X display (xvfb-run) with a real window
// manager (openbox) when asked, and a pointer and keyboard driven through
// XTest the way a person's reach a window: presses held about 100 ms, drags
// that rest before they move, text typed in any script. Programs started
// with spawn_process join the display (DISPLAY and XAUTHORITY are set for
// this process once the display is up).
//
// With the paint trace of a running Hollowmere (paint_trace_reader.h) a
// test finds a control where the program painted it, as a person finds it
// on the screen.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "tests/app/paint_trace_reader.h"

extern char** environ;

namespace hm::testing {

inline void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls `done` until it holds; the limit is only a guard for a shared machine.
inline bool wait_until(const std::function<bool()>& done, int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pause_ms(50);
    }
    return true;
}

inline bool wait_for_text(const std::string& path, const std::string& text, int seconds = 90) {
    return wait_until([&] { return slurp(path).find(text) != std::string::npos; }, seconds);
}

// Starts a program in a process group of its own (so stopping it ends what
// it started), its standard output and error going to `out`.
// `die_with_test` false leaves the child to end by itself (xvfb-run must
// outlive the test process to take its server down).
inline pid_t spawn_process(const std::vector<std::string>& args, const std::string& out,
                           bool die_with_test = true) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after a fork of a threaded process, until
        // the exec. The child leads its own group (stop_process ends the
        // group), and it goes when the test process dies without reaching
        // its TearDown, so a crashed test leaves no program on the machine.
        setpgid(0, 0);
        if (die_with_test) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
        }
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fd);
    if (pid > 0) setpgid(pid, pid);  // so a stop right after the start finds the group
    return pid;
}

inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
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
    // with openbox on it when `window_manager`. False when it did not come up.
    bool start(const std::string& dir, int width, int height, bool window_manager = true) {
        const std::string env_file = dir + "/display.env";
        // xvfb-run picks a free display and its authority file; the
        // command it runs writes them down and keeps the display alive.
        // The display lives while this test process does: when the process
        // dies without stopping it, the command ends and xvfb-run takes the
        // server down as it does after any command.
        const std::string alive =
            "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done";
        const std::string keep =
            window_manager ? "openbox --sm-disable & wm=$!; " + alive + "; kill $wm" : alive;
        server_ = spawn_process(
            {"xvfb-run", "-a", "-s",
             "-screen 0 " + std::to_string(width) + "x" + std::to_string(height) + "x24", "sh", "-c",
             "echo \"DISPLAY=$DISPLAY\" > '" + env_file + ".tmp'; echo \"XAUTHORITY=$XAUTHORITY\" >> '" +
                 env_file + ".tmp'; mv '" + env_file + ".tmp' '" + env_file + "'; " + keep},
            dir + "/display.txt", false);
        if (server_ <= 0 || !wait_for_text(env_file, "XAUTHORITY=")) return false;
        std::istringstream in(slurp(env_file));
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        if (!wait_until([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; })) return false;
        // A window listed a moment ago may be gone when its title is read
        // (a splash, a window manager's frame): Xlib's own handler would end
        // the test process for it, so that read just comes back empty.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = DefaultRootWindow(display_);
        if (window_manager && !wait_until([&] { return window_manager_running(); })) return false;
        return true;
    }

    void stop() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        stop_process(server_);
        server_ = -1;
    }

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
        Atom actual;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display_, "UTF8_STRING", False), &actual, &format, &n, &after,
                               &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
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

    pid_t server_ = -1;
    Display* display_ = nullptr;
    Window root_ = 0;
    ScreenPoint at_;
    std::map<KeyCode, KeySym> used_;
    std::vector<KeyCode> order_;  // ours, the longest mapped first
};

}  // namespace hm::testing
