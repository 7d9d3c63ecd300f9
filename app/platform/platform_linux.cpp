#include <SDL.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <cctype>
#include <cstdlib>

#include "app/platform/platform.h"
#include "core/tools.h"

namespace hm::app::platform {

namespace {
std::atomic<bool> g_print_only{false};

bool have_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}
}  // namespace

void set_alerts_print_only(bool print_only) { g_print_only.store(print_only); }

bool alerts_print_only() { return g_print_only.load() || !have_display(); }

void show_critical_alert(const std::string& title, const std::string& message) {
    if (alerts_print_only()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        return;
    }
    // Blocks until dismissed; works before and without an SDL window.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) != 0)
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

namespace {

std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

}  // namespace

void reveal_in_file_manager(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return;
    bool folder = std::filesystem::is_directory(path, ec);
    // The programs run on a thread of their own so no frame waits for them.
    std::thread([path, folder] {
        using namespace std::chrono_literals;
        if (!folder) {
            auto shown = core::run_with_timeout(
                "gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                          "['" + file_uri(path) + "']", ""},
                std::nullopt, 10000ms);
            if (shown.ok() && shown->exit_code == 0) return;
        }
        std::string folder_path = folder ? path : std::filesystem::path(path).parent_path().string();
        auto opened = core::run_with_timeout("xdg-open", {folder_path}, std::nullopt, 30000ms);
        if (!opened.ok())
            std::fprintf(stderr, "Could not show the file in file manager: %s\n", opened.error().c_str());
        else if (opened->exit_code != 0)
            std::fprintf(stderr, "Could not show the file in file manager: %s\n", opened->stderr.c_str());
    }).detach();
}

}  // namespace hm::app::platform
