// The desktop layer: what differs between operating systems.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ImGuiIO;

struct SDL_Window;
union SDL_Event;

namespace hm::app::platform {

// Shows the first cursor of the desktop's cursor theme among `names` (a
// null-terminated list) over the window; false when none could be shown.
bool show_theme_cursor(SDL_Window* window, const char* const* names);

// Shows a critical alert and returns once the user has dismissed it. In
// screenshot or automation mode, or without a display, it only prints
// "{title}: {message}" to standard error.
void show_critical_alert(const std::string& title, const std::string& message);

// Whether alerts only print (set at start-up for the automation mode; also
// true when there is no display to show them on).
void set_alerts_print_only(bool print_only);
bool alerts_print_only();

// Shows the file selected in the file manager (org.freedesktop.FileManager1
// over D-Bus, else the folder opened with xdg-open); a folder is opened
// itself. Does nothing for a path that does not exist; never waits. A
// failure is printed as "Could not show the file in file manager: {}".
void reveal_in_file_manager(const std::string& path);

// Opens an http:// or https:// link in the default browser (xdg-open); any
// other text is ignored. A failure is printed as "Could not open the link: {}".
void open_link(const std::string& url);

// The file URI of an absolute path, every byte outside [A-Za-z0-9/._~-]
// percent-encoded.
std::string file_uri(const std::string& path);

// Starts a program detached: its own session, standard input and output on
// /dev/null, reaped by a thread of its own and never killed. `then` (may be
// empty) runs on that thread with the exit status (-1 when it died of a
// signal). Returns the error text when the program could not be started.
std::string spawn_detached(const std::vector<std::string>& argv, std::function<void(int)> then = {});

// The system clipboard (through SDL), and ImGui's copy and paste wired to it.
void set_clipboard_text(const std::string& text);
std::string clipboard_text();
void install_clipboard(ImGuiIO& io);

// ---- open-file dialog ----
//
// The dialog is zenity, else kdialog, found through PATH and run as a child
// process on a helper thread, so no frame ever waits for it. One dialog is
// open at a time. When it closes, `on_closed` runs (a repaint request) and
// the next frame that calls deliver_file_dialog_result() runs the caller's
// callback there, on the main thread. A cancelled dialog, or one that returns no file, runs
// no callback at all; a dialog that could not be shown (no zenity or
// kdialog, the program failed) prints "Could not open the file dialog: {}"
// to standard error and runs only `on_failed`, with that reason.

struct FileDialogOptions {
    std::string title;                    // "Add audio files"
    std::string filter_name;              // "MP3 audio"; empty: no filter
    std::vector<std::string> extensions;  // without the dot; both cases match
    bool multiple = false;                // several files may be chosen
};

// Receives the chosen paths, in the dialog's order, never empty.
using FileDialogCallback = std::function<void(std::vector<std::string> paths)>;
using FileDialogFailure = std::function<void(const std::string& reason)>;

// Opens the dialog and returns true; returns false and does nothing while
// another dialog is still open (a second click opens no second dialog).
// `on_closed` runs on the dialog's thread once it has closed, so the caller
// can ask for the frame that delivers the result. Main thread.
bool open_file_dialog(FileDialogOptions options, FileDialogCallback on_chosen,
                      FileDialogFailure on_failed = {}, std::function<void()> on_closed = {});

// Whether a dialog is open or its result has not been delivered yet.
bool file_dialog_open();

// Runs the callback of a dialog that has closed since the last call (main
// thread; the frame update calls it once per frame).
void deliver_file_dialog_result();

// The argument vector for the dialog program ("zenity" or "kdialog");
// exposed for tests.
std::vector<std::string> file_dialog_arguments(const std::string& program, const FileDialogOptions& options);

// ---- file drag-out ----
//
// An XDND drag source over the SDL window's X11 connection. The drag runs
// between frames: the frame update calls file_drag_tick() every frame while
// file_drag_running(), and `on_ended` runs there once, with true when a
// target took the drop.

enum class DragStartError {
    UnsupportedWindowHandle,
    FailedToStartDrag,
    ImageNotFound,
    FailedToGetCursorPosition
};

// Straight-alpha RGBA, rows from the top.
struct DragImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Where the drag image sits as the drag starts: its centre and the pointer,
// in screen points.
struct DragPlacement {
    float centre_x = 0, centre_y = 0;
    float cursor_x = 0, cursor_y = 0;
};

// `window` is the SDL_Window of the shell (passed as void* so this header
// stays free of SDL). Fails when the window is not on X11 or not viewable.
// `placed`, when given, is filled once the pointer has been found.
std::optional<DragStartError> begin_file_drag(void* window, const std::vector<std::string>& paths,
                                              const DragImage& image,
                                              std::function<void(bool dropped)> on_ended,
                                              std::optional<DragPlacement>* placed = nullptr);
bool file_drag_running();
void file_drag_tick();

// ---- files dragged over the window ----
//
// Another program's drag over the window shows only as XDND messages, which
// reach the program as SDL window-manager events; SDL reports the drop alone.

enum class XdndMessage { Other, Enter, Position, Leave, Drop };

// Asks SDL for the window-manager events and returns the window's X window
// (0 when it is not on X11), which counts as one of the program's own drag
// sources from then on.
unsigned long xdnd_attach(SDL_Window* window);
// What an SDL event says of a drag; `source` is the dragging X window.
XdndMessage xdnd_message(const SDL_Event& event, unsigned long& source);
// The X windows whose drags are this program's own: the shell's window and
// the drag-out's source window. Main thread.
bool is_own_drag_source(unsigned long window);
void add_own_drag_source(unsigned long window);

// ---- the end of the launch ----

// Completes the desktop's startup notification of this launch, when it had
// one (DESKTOP_STARTUP_ID): the window carries its id (_NET_STARTUP_ID) and
// the launcher is told the start is over, so it stops showing the program
// as starting. The id leaves the environment, so that the programs this
// one starts do not end it again. Nothing off X11. Main thread, once the
// window is shown.
void complete_startup_notification(SDL_Window* window);
// The message that ends the launch `id` ("remove: ID=\"…\"").
std::string startup_remove_message(const std::string& id);

// ---- the window's maximised state ----
//
// SDL's own flag is lost when a maximised window comes back from minimised
// (its restore clears the flag while the window manager keeps the window
// maximised), so the state is read from the window manager (_NET_WM_STATE).

// Whether the window manager has the window maximised (both ways); none when
// the window is not on X11. Main thread.
std::optional<bool> window_maximized(SDL_Window* window);
// Asks the window manager to maximise the window or to take it back from
// maximised; false when the window is not on X11 or not shown. Main thread.
bool request_window_maximized(SDL_Window* window, bool maximized);

// ---- another program's window ----

// Brings forward the shown window of process `pid` whose class is
// `window_class` on the display of DISPLAY: through the window manager
// (which also takes it back from minimised), or raised and focused where
// there is none. False when no such window was found (another display, no
// X11, a window never shown).
bool raise_window_of_process(int64_t pid, const std::string& window_class);

}  // namespace hm::app::platform
