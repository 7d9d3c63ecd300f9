// Window frame figures at 1400 x 900: the main-thread CPU time of a whole
// frame with the ambient scene in each style (with its default texture and
// with grain, the heaviest), the share of one core that costs at the scene's
// 50 ms repaint, the scene's own painting alone, and whether a still window
// (scene off, nothing moving) asks for frames at all.
#include <imgui.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/app.h"
#include "app/shell/background.h"
#include "app/toolkit/window.h"
#include "core/db/library.h"

using namespace hm::app;

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

constexpr float kWidth = 1400, kHeight = 900;
constexpr const char* kStyles[] = {"studio", "aurora", "waves", "spectrum", "horizon", "orbit"};

struct Harness {
    std::string root;
    std::shared_ptr<hm::core::CoreState> core;
    App app;
    toolkit::UiContext ui;
    double time = 0;

    bool open() {
        std::string t = (std::filesystem::temp_directory_path() / "hm-frame-bench-XXXXXX").string();
        root = mkdtemp(t.data());
        setenv("HOLLOWMERE_HOME", root.c_str(), 1);
        auto paths = hm::core::data_paths();
        std::filesystem::create_directories(paths.data_dir);
        std::filesystem::create_directories(paths.library_dir);
        auto db = hm::core::open_library_db(paths.db_path);
        if (!db.ok()) return false;
        core = std::make_shared<hm::core::CoreState>();
        core->paths = paths;
        core->db = db.value();
        auto ch = std::make_shared<ReplyChannel>();
        app.backend = BackendHandle{ch, ch, core, nullptr};
        toolkit::create_imgui_context();
        return true;
    }
    ~Harness() {
        if (ImGui::GetCurrentContext()) toolkit::destroy_imgui_context();
        if (core && core->db) sqlite3_close_v2(core->db);
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    void frame(double step) {
        toolkit::RawInput in;
        in.time = (time += step);
        in.focused = true;
        toolkit::run_headless_frame(app, ui, in, kWidth, kHeight);
    }
    // Mean CPU milliseconds of `n` frames, 50 ms of scene time apart.
    double measure(int n) {
        for (int i = 0; i < 20; ++i) frame(0.05);
        const double start = thread_cpu_ms();
        for (int i = 0; i < n; ++i) frame(0.05);
        return (thread_cpu_ms() - start) / n;
    }
    void use(bool animated, const char* style, const char* texture) {
        app.settings.animated_background = animated;
        app.settings.bg_animation_style = style;
        app.settings.bg_texture = texture;
        app.theme = theme_from_settings(app.settings);
    }
};

// The scene painted on its own into a fresh draw list, as the background
// layer gets it.
double scene_only_ms(const AppSettings& settings, const Theme& theme, int n) {
    ImDrawListSharedData shared;
    shared.ClipRectFullscreen = ImVec4(-8192, -8192, 8192, 8192);
    ImDrawList list(&shared);
    const ImRect window(0, 0, kWidth, kHeight);
    double clock = 1000;
    double total = 0;
    for (int i = 0; i < n; ++i) {
        list._ResetForNewFrame();
        list.Flags |= ImDrawListFlags_AllowVtxOffset;
        list.PushClipRectFullScreen();
        list.PushTextureID(nullptr);
        const double start = thread_cpu_ms();
        paint_scene(&list, window, settings, theme, clock += 0.05);
        total += thread_cpu_ms() - start;
    }
    return total / n;
}

}  // namespace

int main() {
    Harness h;
    if (!h.open()) {
        std::fprintf(stderr, "frame bench: cannot open a library\n");
        return 1;
    }
    // Let the first list and counts arrive before measuring anything.
    for (int i = 0; i < 60; ++i) {
        h.frame(1.0 / 60);
        usleep(2000);
    }

    h.use(false, "studio", "grid");
    const double still = h.measure(120);
    std::printf("frame_scene_off_cpu: %.3f ms\n", still);
    for (const char* style : kStyles) {
        for (const char* texture : {"default", "grain"}) {
            const char* tex = std::string(texture) == "default" ? "grid" : texture;
            h.use(true, style, tex);
            const double ms = h.measure(200);
            const char* suffix = std::string(texture) == "grain" ? "_grain" : "";
            std::printf("frame_ambient_%s%s_cpu: %.3f ms (target 3 ms)\n", style, suffix, ms);
            std::printf("frame_ambient_%s%s_core_share_at_50ms: %.2f %%\n", style, suffix, ms / 50.0 * 100.0);
            if (!*suffix)
                std::printf("scene_paint_%s_cpu: %.3f ms\n", style,
                            scene_only_ms(h.app.settings, h.app.theme, 200));
        }
    }

    // A still window: after the scene is switched off and the last frames
    // ran, nothing may ask for another frame.
    h.use(false, "studio", "grid");
    for (int i = 0; i < 30; ++i) h.frame(0.05);
    const double wait = h.ui.time_until_repaint();
    std::printf("still_window_frames_per_second: %d frames/s\n",
                std::isinf(wait) ? 0 : int(std::ceil(1.0 / std::max(wait, 1e-3))));
    return 0;
}
