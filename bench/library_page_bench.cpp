// Library page figures: CPU time of one frame of the page (grid and list)
// while scrolling through 5,000 loaded sounds of a 100,000-sound library,
// the same with 500 loaded (the frame must not grow with the list), the
// time from a search keystroke to the list applied at 100,000 sounds, and
// the main-thread time of applying a 5,000-sound reply.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/library/library_page.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/layers.h"
#include "core/db/library.h"
#include "tests/app/headless_imgui.h"

using namespace hm::app;
using Clock = std::chrono::steady_clock;

namespace {

// Counts only the calling thread's CPU time, so waits and work done on other threads stay out. A
// difference of two readings means something only when both come from the same thread.
double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The sounds depend only on their index, so every run draws the same list: categories repeat every
// five sounds and durations run from 1.5 to 40.5 seconds. Ids start at 1, while the file names
// count from 0.
std::vector<Sound> make_sounds(size_t n) {
    const char* categories[] = {"Foley", "Ambience", "Cinematic", "UI / Digital", "Vocals"};
    std::vector<Sound> v(n);
    for (size_t i = 0; i < n; ++i) {
        Sound& s = v[i];
        s.id = int64_t(i + 1);
        s.name = "Sound number " + std::to_string(i + 1) + " with a longer name";
        s.filepath = "/library/sound-" + std::to_string(i) + ".mp3";
        s.category = categories[i % 5];
        s.tags = {"door", "wood", "close"};
        s.duration = 1.5 + double(i % 40);
        std::vector<float> peaks(200);
        // 37 shares no factor with 100, so any 100 neighbouring peaks take each value from 0.00 to
        // 0.99 once, and i shifts the pattern from sound to sound. For i = 0 and k = 3 this is 111
        // % 100 = 11, a peak of 0.11.
        for (int k = 0; k < 200; ++k) peaks[size_t(k)] = float((k * 37 + int(i)) % 100) / 100.0f;
        s.waveform_data = std::move(peaks);
    }
    return v;
}

// Mean CPU milliseconds of one frame of the page while the wheel scrolls
// down through the list (after a few warm-up frames).
double frame_ms(App& app, toolkit::UiContext& ui, int frames) {
    ImGuiIO& io = ImGui::GetIO();
    double time = 1, total = 0;
    const Rect page{224, 0, 1400, 900};
    // The first ten frames are drawn but not added to the total, so 300 frames asked for means 310
    // drawn and a division by 300.
    for (int f = 0; f < frames + 10; ++f) {
        // The animation clock moves by a fixed step, so how long a frame takes to compute does not
        // change what the next one shows.
        time += 1.0 / 60;
        toolkit::set_animation_time(time);
        app.frame_time = time;
        // The pointer must lie inside the page rectangle for the wheel to reach it.
        io.MousePos = ImVec2(800, 500);
        // ImGui clears the wheel at the end of a frame, so it is set anew for each one.
        io.MouseWheel = -3;
        const double t0 = cpu_ms();
        ImGui::NewFrame();
        apply_toolkit_style(app.theme);
        toolkit::begin_layer(toolkit::Layer::Page, "library", ImVec2(page.left, page.top),
                             ImVec2(page.right - page.left, page.bottom - page.top));
        library_body(app, ui, page);
        toolkit::end_layer();
        ImGui::Render();
        if (f >= 10) total += cpu_ms() - t0;
    }
    return total / frames;
}

void fill_library(sqlite3* db, int n) {
    // One transaction holds all the inserts; otherwise SQLite would commit each row by itself.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, "
                       "waveform_data) VALUES (?, ?, ?, ?, '[\"door\"]', 1.5, 20000, ?)",
                       -1, &st, nullptr);
    std::string peaks = "[";
    // The same JSON array of 200 peaks is bound to every row, so it is built once. The separator
    // comes before each value but the first.
    for (int k = 0; k < 200; ++k) peaks.append(k ? "," : "").append(std::to_string((k * 37 % 100) / 100.0));
    peaks += "]";
    const char* words[] = {"rain", "door", "wind", "glass", "steps", "thunder", "click", "whoosh"};
    for (int i = 0; i < n; ++i) {
        // The word repeats every eight rows, so 12,500 of 100,000 names begin with "rain", the
        // word searched for in main.
        std::string name = std::string(words[i % 8]) + " take " + std::to_string(i);
        std::string file = std::string("s").append(std::to_string(i)).append(".mp3");
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        // The joined path is a temporary that is gone before the step below, so SQLite has to take
        // its own copy.
        sqlite3_bind_text(st, 3, ("/lib/" + file).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, i % 2 ? "Foley" : "Ambience", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, peaks.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // A stepped statement must be reset before its parameters can be bound again for the next
        // row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-libbench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    std::string root = mkdtemp(t.data());
    setenv("HOLLOWMERE_HOME", root.c_str(), 1);
    auto paths = hm::core::data_paths();
    std::filesystem::create_directories(paths.data_dir);
    auto db = hm::core::open_library_db(paths.db_path);
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        return 1;
    }
    fill_library(db.value(), 100000);
    auto core = std::make_shared<hm::core::CoreState>();
    core->paths = paths;
    core->db = db.value();

    hm::app::testing::HeadlessImGui headless(ImVec2(1400, 900));
    toolkit::UiContext ui;
    {
        // The App and its channel live in this inner scope, so they are destroyed before the
        // database is closed below.
        App app;
        auto ch = std::make_shared<ReplyChannel>();
        app.backend = BackendHandle{ch, ch, core, nullptr};
        // The sounds are put in by hand with no request sent, so the loading flag and the total
        // are set by hand too.
        app.library.list_loading = false;
        app.library.total_count = 100000;
        for (size_t loaded : {size_t(5000), size_t(500)}) {
            app.library.sounds = make_sounds(loaded);
            for (const char* mode : {"grid", "list"}) {
                app.settings.view_mode = mode;
                const double ms = frame_ms(app, ui, 300);
                std::printf("library_page_frame_%s_%zu_loaded: %.3f ms\n", mode, loaded, ms);
            }
        }

        // A search keystroke: the request, the router at 100,000 sounds, the
        // reply applied on the main thread.
        app.library.sounds.clear();
        // A first search is applied untimed, so the timed one goes from one search's list to the
        // next, as when a further letter is typed.
        app.library.search_text = "rai";
        reload_sounds(app);
        while (auto r = app.backend.reply_rx->receive_for(30)) {
            handle_response(app, std::move(*r));
            if (!app.library.list_loading) break;
        }
        const auto t0 = Clock::now();
        app.library.search_text = "rain";
        reload_sounds(app);
        double apply_ms = 0;
        while (auto r = app.backend.reply_rx->receive_for(30)) {
            // The kind of reply is read first, because the next call moves the reply away.
            const bool list = r->is<replies::SoundList>();
            const double a = cpu_ms();
            handle_response(app, std::move(*r));
            // Other replies are handled as they come, but only a list's handling is kept as the
            // apply time.
            if (list) apply_ms = cpu_ms() - a;
            if (!app.library.list_loading) break;
        }
        // This is wall time and includes waiting for the reply, unlike apply_ms, which is this
        // thread's CPU time alone.
        const double keystroke = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("search_keystroke_to_list_100000: %.1f ms (%zu sounds shown)\n", keystroke,
                    app.library.sounds.size());
        std::printf("list_reply_%zu_applied_main_thread: %.3f ms\n", app.library.sounds.size(), apply_ms);
    }
    sqlite3_close_v2(core->db);
    std::filesystem::remove_all(root);
    return 0;
}
