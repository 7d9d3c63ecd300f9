// A small XDND drop target for the drag-out test. Usage:
//   hm_xdnd_target accept|refuse|vanish X Y W H
// It maps a window there (XdndAware 5) and prints one line per event:
// "ready", "enter", "leave", "data <bytes>", "finished", "destroyed".
// accept: answers Status with copy, converts the selection on Drop and
// sends Finished; refuse: answers Status with no action; vanish: destroys
// its window on the first Position and stays running.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Fewer than five arguments end the program with 2, and a display that cannot be opened ends it
// with 3. Past that point the event loop has no way out, so whoever starts the target has to end
// it.
int main(int argc, char** argv) {
    if (argc < 6) return 2;
    std::string mode = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window root = DefaultRootWindow(d);
    XSetWindowAttributes sa{};
    // Override-redirect keeps the window manager from moving or framing the window, so it appears
    // exactly at the X Y W H given.
    sa.override_redirect = True;
    sa.background_pixel = 0x334455;
    Window w =
        XCreateWindow(d, root, atoi(argv[2]), atoi(argv[3]), unsigned(atoi(argv[4])), unsigned(atoi(argv[5])),
                      0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &sa);
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
         status = atom("XdndStatus"), leave = atom("XdndLeave"), drop = atom("XdndDrop"),
         finished = atom("XdndFinished"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
         uri_list = atom("text/uri-list"), prop = atom("HM_DROP");
    // Xlib reads format 32 property data as an array of longs, whatever the machine's word size.
    // An Atom is an unsigned long and fits; a plain int would be too short on 64-bit systems.
    Atom version = 5;
    XChangeProperty(d, w, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
    // The mask must be set before the window is mapped, or the MapNotify that prints "ready" could
    // be missed. Client messages need no mask of their own.
    XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
    XMapRaised(d, w);
    XSync(d, False);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        Window source = 0;
        // The lambda reads source by reference, so it must be set before a call. Status carries
        // its action in l[4] but Finished carries it in l[2]: reply(finished, 1, copy) sends l[1]
        // = 1, l[2] = copy and l[4] = 0.
        auto reply = [&](Atom type, long l1, long l4) {
            XEvent r{};
            r.xclient.type = ClientMessage;
            r.xclient.window = source;
            r.xclient.message_type = type;
            r.xclient.format = 32;
            r.xclient.data.l[0] = long(w);
            r.xclient.data.l[1] = l1;
            r.xclient.data.l[4] = l4;
            if (type == finished) r.xclient.data.l[2] = l4, r.xclient.data.l[4] = 0;
            XSendEvent(d, source, False, NoEventMask, &r);
            XFlush(d);
        };
        if (e.type == ClientMessage) {
            source = Window(e.xclient.data.l[0]);
            Atom t = e.xclient.message_type;
            if (t == enter)
                std::printf("enter\n");
            else if (t == leave)
                std::printf("leave\n");
            else if (t == position) {
                if (mode == "vanish") {
                    // XSync waits until the server has handled the destruction, so "destroyed" is
                    // true when printed. pause() then keeps the process and its connection alive
                    // with the window gone.
                    XDestroyWindow(d, w);
                    XSync(d, False);
                    std::printf("destroyed\n");
                    std::fflush(stdout);
                    pause();
                }
                reply(status, mode == "accept" ? 1 : 0, mode == "accept" ? long(copy) : 0);
            } else if (t == drop) {
                XConvertSelection(d, selection, uri_list, prop, w, CurrentTime);
                XFlush(d);
                for (;;) {
                    XEvent s;
                    XNextEvent(d, &s);
                    // The owner answers a conversion later, by an event. Others that come first,
                    // such as the PropertyNotify for its write to prop, are dropped here.
                    if (s.type != SelectionNotify) continue;
                    std::string data;
                    if (s.xselection.property != None) {
                        Atom type;
                        int format;
                        unsigned long n, after;
                        unsigned char* bytes = nullptr;
                        // The length is in 32-bit units, so 1 << 20 reads up to 4 MiB. True
                        // deletes the property once it has been read to its end.
                        XGetWindowProperty(d, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                                           &after, &bytes);
                        if (bytes) data.assign(reinterpret_cast<char*>(bytes), n), XFree(bytes);
                    }
                    std::printf("data %s\n", data.c_str());
                    break;
                }
                reply(finished, 1, long(copy));
                std::printf("finished\n");
            }
            std::fflush(stdout);
        }
    }
}
