// The XDND drag source. It talks to the X server over a connection of its
// own, so the replies of the drop target (Status, Finished, the selection
// request) never pass through SDL, which would answer a selection request it
// does not know with a refusal. The pointer grab SDL holds since the button
// went down is changed to show the drag image; nothing grabs a second time.
// The drag advances once per frame in file_drag_tick().
//
// Sections: the connection and atoms; error trap; finding the target;
// messages; the selection; start and tick.
// Ours first: Xlib's macros (None, Status) would break them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/platform/platform.h"

namespace hm::app::platform {

namespace {

// ---- the connection and atoms

struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, action_copy, uri_list,
        targets, type_list;
};

struct Drag {
    Display* sdl_display = nullptr;  // SDL's connection (its pointer grab)
    Display* display = nullptr;      // ours
    Window source = None;
    Window root = None;
    Atoms atoms{};
    std::string uri_list;
    std::function<void(bool)> on_ended;
    bool running = false;
    Window target = None;      // the XdndAware window (messages go here)
    Window target_top = None;  // the window under the pointer that carried it
    int version = 5;
    bool accepted = false;
    bool waiting_status = false;
    bool dropping = false;
    int last_x = -1, last_y = -1;
    std::chrono::steady_clock::time_point drop_deadline;
    KeyCode escape = 0;
    Cursor cursor = None;
};

Drag& drag() {
    static Drag* d = new Drag;  // outlives the exit path's threads
    return *d;
}

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// ---- error trap: a target may vanish at any moment; that must not end the
// process (Xlib's default handler exits).

int g_trapped_errors = 0;
int trap_handler(Display*, XErrorEvent*) {
    ++g_trapped_errors;
    return 0;
}

struct ErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit ErrorTrap(Display* d) : display(d) {
        XSync(display, False);
        g_trapped_errors = 0;
        previous = XSetErrorHandler(trap_handler);
    }
    // True when a request since the trap began failed.
    bool failed() {
        XSync(display, False);
        return g_trapped_errors > 0;
    }
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

// ---- finding the target

bool property_window(Display* d, Window w, Atom property, Window& out) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                 &data) == Success &&
              type == XA_WINDOW && format == 32 && count == 1;
    if (ok) out = Window(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return ok;
}

// The XDND version a window announces, 0 when it is not XdndAware.
int aware_version(Display* d, Window w, const Atoms& a) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int version = 0;
    if (XGetWindowProperty(d, w, a.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_ATOM && format == 32 && count == 1)
        version = int(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return version;
}

// Walks down from the root to the deepest window under the point and takes
// the first XdndAware one on the way (a proxy stands in for it).
void find_target(Drag& g, int x, int y, Window& target, Window& top, int& version) {
    target = top = None;
    version = 0;
    Window w = g.root;
    Window child = None;
    int wx = 0, wy = 0;
    for (int depth = 0; depth < 32; ++depth) {
        if (!XTranslateCoordinates(g.display, g.root, w, x, y, &wx, &wy, &child)) return;
        if (w != g.root) {
            Window proxy = None;
            Window check = w;
            if (property_window(g.display, w, g.atoms.proxy, proxy)) {
                Window self = None;
                // A proxy counts only when it names itself as the proxy.
                if (property_window(g.display, proxy, g.atoms.proxy, self) && self == proxy) check = proxy;
            }
            int v = aware_version(g.display, check, g.atoms);
            if (v >= 3) {
                target = check;
                top = w;
                version = std::min(v, 5);
                return;
            }
        }
        if (child == None) return;
        w = child;
    }
}

// ---- messages

void send_message(Drag& g, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = g.display;
    e.xclient.window = g.target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(g.source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(g.display, g.target, False, NoEventMask, &e);
}

void send_enter(Drag& g) {
    send_message(g, g.atoms.enter, long(g.version) << 24, long(g.atoms.uri_list), 0, 0);
}
void send_leave(Drag& g) {
    send_message(g, g.atoms.leave, 0, 0, 0, 0);
}
void send_position(Drag& g, int x, int y) {
    send_message(g, g.atoms.position, 0, (long(x) << 16) | (long(y) & 0xFFFF), CurrentTime,
                 long(g.atoms.action_copy));
    g.waiting_status = true;
}

void leave_target(Drag& g) {
    if (g.target != None) send_leave(g);
    g.target = g.target_top = None;
    g.accepted = false;
    g.waiting_status = false;
}

void finish(Drag& g, bool dropped) {
    g.running = false;
    g.dropping = false;
    g.target = g.target_top = None;
    XSetSelectionOwner(g.display, g.atoms.selection, None, CurrentTime);
    XFlush(g.display);
    auto ended = std::move(g.on_ended);
    g.on_ended = nullptr;
    if (ended) ended(dropped);
}

// ---- the selection

void answer_selection_request(Drag& g, const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    Atom property = req.property != None ? req.property : req.target;
    if (req.selection == g.atoms.selection && req.target == g.atoms.uri_list) {
        XChangeProperty(g.display, req.requestor, property, g.atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(g.uri_list.data()), int(g.uri_list.size()));
        reply.xselection.property = property;
    } else if (req.selection == g.atoms.selection && req.target == g.atoms.targets) {
        Atom offered[2] = {g.atoms.targets, g.atoms.uri_list};
        XChangeProperty(g.display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.xselection.property = property;
    }
    XSendEvent(g.display, req.requestor, False, NoEventMask, &reply);
}

void handle_event(Drag& g, const XEvent& e) {
    if (e.type == SelectionRequest) {
        answer_selection_request(g, e.xselectionrequest);
        return;
    }
    if (e.type == DestroyNotify && g.target_top != None &&
        (e.xdestroywindow.window == g.target_top || e.xdestroywindow.window == g.target)) {
        // The target went away under the pointer: whatever it promised is void.
        bool was_dropping = g.dropping;
        g.target = g.target_top = None;
        g.accepted = false;
        g.waiting_status = false;
        if (was_dropping) finish(g, false);
        return;
    }
    if (e.type != ClientMessage || Window(e.xclient.data.l[0]) != g.target || g.target == None) return;
    if (e.xclient.message_type == g.atoms.status) {
        g.waiting_status = false;
        g.accepted = (e.xclient.data.l[1] & 1) != 0;
    } else if (e.xclient.message_type == g.atoms.finished && g.dropping) {
        // Version 5 says whether the drop was taken; earlier ones only finish.
        bool taken = g.version < 5 || (e.xclient.data.l[1] & 1) != 0;
        finish(g, taken);
    }
}

// The drag image is the pointer's shape, held at its middle.
std::pair<int, int> hot_spot(const DragImage& image) {
    return {image.width / 2, image.height / 2};
}

Cursor make_cursor(Display* d, const DragImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width * image.height * 4))
        return None;
    XcursorImage* ci = XcursorImageCreate(image.width, image.height);
    if (!ci) return None;
    ci->xhot = unsigned(hot_spot(image).first);
    ci->yhot = unsigned(hot_spot(image).second);
    for (int i = 0; i < image.width * image.height; ++i) {
        // Xcursor wants premultiplied ARGB.
        const unsigned char* p = &image.rgba[size_t(i) * 4];
        unsigned a = p[3];
        unsigned r = (p[0] * a + 127) / 255, gr = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
        ci->pixels[i] = (a << 24) | (r << 16) | (gr << 8) | b;
    }
    Cursor c = XcursorImageLoadCursor(d, ci);
    XcursorImageDestroy(ci);
    return c;
}

}  // namespace

// ---- start and tick

std::optional<DragStartError> begin_file_drag(void* window, const std::vector<std::string>& paths,
                                              const DragImage& image,
                                              std::function<void(bool dropped)> on_ended,
                                              std::optional<DragPlacement>* placed) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    auto* w = static_cast<SDL_Window*>(window);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11)
        return DragStartError::UnsupportedWindowHandle;
    Drag& g = drag();
    if (g.running) return DragStartError::FailedToStartDrag;
    Display* sdl_display = info.info.x11.display;
    Window sdl_window = info.info.x11.window;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(sdl_display, sdl_window, &attributes) || attributes.map_state != IsViewable)
        return DragStartError::FailedToStartDrag;
    if (!g.display) {
        g.display = XOpenDisplay(DisplayString(sdl_display));
        if (!g.display) return DragStartError::FailedToStartDrag;
        Display* d = g.display;
        g.root = DefaultRootWindow(d);
        g.atoms = Atoms{atom(d, "XdndAware"),      atom(d, "XdndProxy"),     atom(d, "XdndEnter"),
                        atom(d, "XdndPosition"),   atom(d, "XdndStatus"),    atom(d, "XdndLeave"),
                        atom(d, "XdndDrop"),       atom(d, "XdndFinished"),  atom(d, "XdndSelection"),
                        atom(d, "XdndActionCopy"), atom(d, "text/uri-list"), atom(d, "TARGETS"),
                        atom(d, "XdndTypeList")};
        XSetWindowAttributes sa{};
        sa.override_redirect = True;
        g.source = XCreateWindow(d, g.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &sa);
        Atom version = 5;
        XChangeProperty(d, g.source, g.atoms.aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
        g.escape = XKeysymToKeycode(d, XK_Escape);
        // A drag of ours that comes back over the window is our own.
        add_own_drag_source(g.source);
    }
    g.sdl_display = sdl_display;
    int root_x = 0, root_y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Window root_return = None, child_return = None;
    if (!XQueryPointer(g.display, g.root, &root_return, &child_return, &root_x, &root_y, &wx, &wy, &mask))
        return DragStartError::FailedToGetCursorPosition;
    if (placed) {
        const auto [hx, hy] = hot_spot(image);
        *placed = DragPlacement{float(root_x - hx) + float(image.width) / 2,
                                float(root_y - hy) + float(image.height) / 2, float(root_x), float(root_y)};
    }
    if (!(mask & Button1Mask)) return DragStartError::FailedToStartDrag;  // the press is already over

    XSetSelectionOwner(g.display, g.atoms.selection, g.source, CurrentTime);
    if (XGetSelectionOwner(g.display, g.atoms.selection) != g.source)
        return DragStartError::FailedToStartDrag;
    g.uri_list.clear();
    for (const auto& p : paths) g.uri_list += file_uri(p) + "\r\n";

    if (g.cursor != None) XFreeCursor(g.display, g.cursor);
    g.cursor = make_cursor(sdl_display, image);
    if (g.cursor == None) {
        XSetSelectionOwner(g.display, g.atoms.selection, None, CurrentTime);
        return DragStartError::ImageNotFound;
    }
    // SDL's implicit grab is the one that follows the pointer; it only gets
    // the drag image and keeps the events SDL asked for.
    XChangeActivePointerGrab(sdl_display, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, g.cursor,
                             CurrentTime);
    XFlush(sdl_display);

    g.on_ended = std::move(on_ended);
    g.running = true;
    g.dropping = false;
    g.target = g.target_top = None;
    g.accepted = g.waiting_status = false;
    g.last_x = g.last_y = -1;
    file_drag_tick();
    return std::nullopt;
}

bool file_drag_running() {
    return drag().running;
}

void file_drag_tick() {
    Drag& g = drag();
    if (!g.running) return;
    ErrorTrap trap(g.display);
    while (g.running && XPending(g.display)) {
        XEvent e;
        XNextEvent(g.display, &e);
        handle_event(g, e);
    }
    if (!g.running) return;
    if (g.dropping) {
        if (std::chrono::steady_clock::now() > g.drop_deadline) finish(g, false);
        return;
    }
    char keys[32] = {};
    XQueryKeymap(g.display, keys);
    const bool escape = g.escape && (keys[g.escape / 8] & (1 << (g.escape % 8)));
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Window r = None, c = None;
    const bool pointer = XQueryPointer(g.display, g.root, &r, &c, &x, &y, &wx, &wy, &mask);
    if (escape || !pointer) {
        leave_target(g);
        finish(g, false);
        return;
    }
    if (mask & Button1Mask) {
        Window target = None, top = None;
        int version = 0;
        find_target(g, x, y, target, top, version);
        if (trap.failed()) target = top = None;  // a window vanished while we looked
        if (target != g.target) {
            leave_target(g);
            g.target = target;
            g.target_top = top;
            g.version = version;
            if (target != None) {
                XSelectInput(g.display, top, StructureNotifyMask);
                send_enter(g);
                g.last_x = g.last_y = -1;
            }
        }
        if (g.target != None && !g.waiting_status && (x != g.last_x || y != g.last_y)) {
            send_position(g, x, y);
            g.last_x = x;
            g.last_y = y;
        }
        XFlush(g.display);
        return;
    }
    // Released: a target that accepted gets the drop, anything else a Leave.
    if (g.target != None && g.accepted) {
        send_message(g, g.atoms.drop, 0, CurrentTime, 0, 0);
        g.dropping = true;
        g.drop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        XFlush(g.display);
        if (trap.failed()) finish(g, false);
        return;
    }
    leave_target(g);
    finish(g, false);
}

}  // namespace hm::app::platform
