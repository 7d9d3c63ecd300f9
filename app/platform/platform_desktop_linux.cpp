// Handing paths and links to the desktop (file manager, browser) and the
// system clipboard.
//
// The file manager and the browser are started detached: in a session of
// their own, with standard input and output on /dev/null, and reaped by a
// thread that waits for them without limit. They are never killed: a file
// manager that stays open after showing the file is a success, not a hang.
#include <SDL.h>
#include <fcntl.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/platform/platform.h"
#include "core/media/tools.h"

namespace hm::app::platform {

std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string spawn_detached(const std::vector<std::string>& argv, std::function<void(int)> then) {
    if (argv.empty()) return "no program given";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing else of ours: the file manager or browser may run long after
    // we end, and must not keep the library's files open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // Its own session: a terminal's hang-up or a signal to our group never
    // reaches the file manager, and we never signal it either.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    std::vector<std::string> env = core::child_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::strerror(rc);
    std::thread([pid, then = std::move(then)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (then) then(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return {};
}

namespace {

void open_folder(const std::string& folder) {
    std::string error = spawn_detached({"xdg-open", folder}, [](int status) {
        if (status != 0)
            std::fprintf(stderr, "Could not show the file in file manager: xdg-open ended with status %d\n",
                         status);
    });
    if (!error.empty()) std::fprintf(stderr, "Could not show the file in file manager: %s\n", error.c_str());
}

}  // namespace

void reveal_in_file_manager(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (path.empty() || ec || !std::filesystem::exists(status)) return;
    if (std::filesystem::is_directory(status)) return open_folder(path);
    // Made in one piece: GCC 12 at -O3 takes an assignment of "." to a
    // string for a copy of unbounded size.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    // The URI is percent-encoded, so no quote can end the D-Bus string early.
    std::string error =
        spawn_detached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""},
                       [folder](int status) {
                           if (status != 0) open_folder(folder);
                       });
    if (!error.empty()) open_folder(folder);
}

void open_link(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return;
    std::string error = spawn_detached({"xdg-open", url});
    if (!error.empty()) std::fprintf(stderr, "Could not open the link: %s\n", error.c_str());
}

// ---------------------------------------------------------------- clipboard

namespace {
std::mutex g_clip_mutex;
std::string g_clip_fallback;  // without a video subsystem (headless tests)
std::string g_clip_read;      // keeps the text ImGui was last handed alive

bool sdl_video() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

const char* imgui_get_clipboard(void*) {
    std::lock_guard lock(g_clip_mutex);
    if (sdl_video()) {
        char* text = SDL_GetClipboardText();
        g_clip_read = text ? text : "";
        SDL_free(text);
    } else {
        g_clip_read = g_clip_fallback;
    }
    return g_clip_read.c_str();
}

void imgui_set_clipboard(void*, const char* text) {
    set_clipboard_text(text ? text : "");
}
}  // namespace

void set_clipboard_text(const std::string& text) {
    std::lock_guard lock(g_clip_mutex);
    g_clip_fallback = text;
    if (sdl_video() && SDL_SetClipboardText(text.c_str()) != 0)
        std::fprintf(stderr, "Could not copy to the clipboard: %s\n", SDL_GetError());
}

std::string clipboard_text() {
    imgui_get_clipboard(nullptr);
    std::lock_guard lock(g_clip_mutex);
    return g_clip_read;
}

void install_clipboard(ImGuiIO& io) {
    io.SetClipboardTextFn = imgui_set_clipboard;
    io.GetClipboardTextFn = imgui_get_clipboard;
    io.ClipboardUserData = nullptr;
}

}  // namespace hm::app::platform
