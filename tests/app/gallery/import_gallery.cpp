// The whole program with its import states forced one after another, each
// written to <folder>/<state>.png: the drop overlays, the blocking import
// card, the status pill, the Add-sounds popover (the library toolbar opens it
// 264 wide, 320 in link mode), the job rows of every stage and the archive
// replace confirmation, the import summary with its done check drawing and
// drawn. Long names in several scripts.
//   hm_import_gallery <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "app/library/imports.h"
#include "app/shell/app.h"
#include "app/shell/automation.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/window.h"
#include "app/widgets/widgets.h"

using namespace hm::app;

namespace {

// The status text must be one that read_job_status accepts, since its result is unwrapped at once.
// Without a sound name the job's sound stays unset.
ImportJob job(std::string id, std::string url, std::string status,
              std::optional<std::string> error = std::nullopt,
              std::optional<std::string> sound_name = std::nullopt) {
    ImportJob j;
    j.id = std::move(id);
    j.url = std::move(url);
    j.status = hm::core::read_job_status(status).value();
    j.error = std::move(error);
    if (sound_name) j.sound = hm::core::Json{{"name", *sound_name}};
    return j;
}

FileImportResult imported(std::string name, std::string category) {
    FileImportResult r;
    // Must come before the move below, which leaves `name` without a dependable value.
    r.original_name = name + ".mp3";
    r.display_name = std::move(name);
    r.category = std::move(category);
    r.status = hm::core::ImportOutcome::Imported;
    return r;
}

// The order here is the order of the run, and each name is also the picture's file name. Some
// branches match by prefix, such as "popover" and "summary", so renaming a state can change what
// is forced.
const std::vector<std::string> kStates = {
    "overlay-library", "overlay-converter", "blocking",          "pill", "pill-long",
    "popover",         "popover-link",      "popover-link-long", "jobs", "archive-confirm",
    "summary-drawing", "summary",
};

// Wraps the real program and stands in for it at the window. Each frame it forces the current
// state into the app, lets the app update, draws the extra panels and counts towards the picture;
// after 48 frames it moves to the next state.
class Gallery : public toolkit::ShellApp {
public:
    Gallery(std::unique_ptr<App> app, std::string folder)
        : app_(std::move(app)), folder_(std::move(folder)) {}

    void raw_input_hook(toolkit::UiContext& ui, toolkit::RawInput& input) override {
        // The app's hook runs first so that the forced file has the last word on what is hovering.
        app_->raw_input_hook(ui, input);
        if (state() == "overlay-library" || state() == "overlay-converter")
            input.hovered_files = {"/home/me/Sounds/Заставка — 夜の雨.mp3"};
    }

    // Every field is set again on each frame, before the app's own update, so whatever the app
    // changes in one frame is undone in the next and nothing leaks from one state into another.
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override {
        App& app = *app_;
        const std::string s = state();
        app.view = s == "overlay-converter" ? View{View::Kind::Converter, 0} : View::all();
        app.library.file_import_busy = s == "blocking";
        // The message is renewed every frame with a start one second back, so it never ages past
        // that while the picture is awaited.
        app.status_line.reset();
        if (s == "pill")
            app.status_line =
                StatusLine{"1 file skipped — only .mp3 files are supported", app.frame_time - 1};
        if (s == "pill-long")
            app.status_line = StatusLine{
                "Import failed: Не удалось прочитать файл «Гроза над озером — длинная запись "
                "для проверки обрезки текста.mp3»: 権限がありません（アクセスが拒否されました）",
                app.frame_time - 1};
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. "popover-link-long" opens the popover in link mode, plain "popover" leaves link
        // mode off.
        app.library.import_popover_open = s.rfind("popover", 0) == 0;
        app.library.import_link_mode = s.rfind("popover-link", 0) == 0;
        if (s == "popover-link") app.library.import_link_text = "https://youtu.be/dQw4w9WgXcQ";
        if (s == "popover-link-long")
            app.library.import_link_text =
                "https://www.youtube.com/watch?v=aaaaaaaaaaa&list=PLbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb&t=42";
        // Created only while absent, so one dialog lives through all the frames of its state
        // instead of starting over on each.
        if (s == "archive-confirm" && !app.confirm_dialog)
            app.confirm_dialog =
                new_confirm_dialog("Replace your library?",
                                   "Every sound currently in Hollowmere will be removed and replaced with "
                                   "the contents of this archive. "
                                   "This cannot be undone.",
                                   "Replace library", ReplaceLibrary{"/home/me/Backups/hollowmere-2026.zip"});
        if (s != "archive-confirm") app.confirm_dialog.reset();
        // The import summary, its done check caught 0.12 s into its
        // animation and long after it.
        app.library.import_summary.reset();
        // The time is counted back from the current frame, so the check keeps the same age on
        // every frame: 0.12 s for the half-drawn one, 2 s for the finished one.
        if (s.rfind("summary", 0) == 0)
            app.library.import_summary =
                ImportSummary{{imported("Door slam", "Foley"), imported("Дождь на крыше", "Ambience")},
                              ui.frame_time() - (s == "summary-drawing" ? 0.12 : 2.0)};
        app.library.import_jobs.clear();
        if (s == "jobs") {
            app.library.import_jobs = {
                job("starting-1", "https://youtu.be/first", "pending"),
                job("j1", "https://www.youtube.com/watch?v=reading", "fetching_metadata"),
                job("j2", "https://youtu.be/cat", "categorizing"),
                job("j3", "https://youtu.be/dl", "downloading"),
                job("j4", "https://youtu.be/conv", "converting"),
                job("j5", "https://youtu.be/wave", "generating_waveform"),
                job("j6", "https://youtu.be/done", "done", std::nullopt,
                    "雨の音 — 東京の夜、遠くの雷と車の音が混ざった長い録音のテスト"),
                job("j7", "", "error",
                    "ERROR: [youtube] Видео недоступно в вашей стране.\nПопробуйте другой браузер для "
                    "cookies"),
            };
            // Places the end of job j6 0.3 s in the past, again renewed each frame.
            app.library.import_done_at["j6"] = app.frame_time - 0.3;
        }

        app.update(ui, frame);

        // What the library page will draw around these: the popover below
        // the toolbar's Import button and the import card's job list.
        if (s.rfind("popover", 0) == 0) {
            // With a frame 1400 wide the right edge is 1280, so the popover starts at 1016 when
            // 264 wide and at 960 when 320 wide.
            const float width = app.library.import_link_mode ? 320 : 264;
            const float right = frame.width - 120, top = 96;
            // Forced a second time because the app's update has run since the first.
            app.library.import_popover_open = true;
            toolkit::begin_layer(toolkit::Layer::Menu, "gallery-popover", ImVec2(right - width, top),
                                 ImVec2(width, 400));
            const FrameStyle style = popup_frame(app.theme.brightness, app.theme.corner_scale);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            // The frame's height is known only once the content is laid out, yet the frame must
            // lie beneath it. The content therefore goes to channel 1 first, the frame to channel
            // 0 afterwards, and the merge puts channel 0 at the back.
            dl->ChannelsSplit(2);
            dl->ChannelsSetCurrent(1);
            ImGui::SetCursorScreenPos(ImVec2(origin.x + style.inner_margin, origin.y + style.inner_margin));
            ImGui::BeginGroup();
            add_sounds_popover(app, ui, width);
            ImGui::EndGroup();
            // The group makes the whole popover one item, so this is its lower right corner. It
            // must be read right after EndGroup, before another item replaces it.
            const ImVec2 end = ImGui::GetItemRectMax();
            dl->ChannelsSetCurrent(0);
            paint_frame(dl, style, ImRect(origin, ImVec2(origin.x + width, end.y + style.inner_margin)));
            dl->ChannelsMerge();
            toolkit::end_layer();
        }
        if (s == "jobs") {
            const float width = 620;
            toolkit::begin_layer(toolkit::Layer::Menu, "gallery-jobs", ImVec2((frame.width - width) / 2, 120),
                                 ImVec2(width, 54 * 9 + 8));
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            // The height is fixed at 54 × 9 = 486, so this frame can be painted before the rows
            // without splitting channels.
            paint_frame(dl, popup_frame(app.theme.brightness, app.theme.corner_scale),
                        ImRect(origin, ImVec2(origin.x + width, origin.y + 54 * 9)));
            import_job_rows(app, ui, app.library.import_jobs, 54, 8);
            toolkit::end_layer();
        }

        // Progress is counted in frames, so they must keep coming without any input.
        ui.request_repaint();
        if (++frames_ == 45) {
            const std::string path = folder_ + "/" + s + ".png";
            // The path is captured by value because the callback may run after this update has
            // returned and its locals are gone.
            ui.request_screenshot([path](const toolkit::Image& image) {
                auto written = write_png(path, image);
                std::printf("%s %s\n", path.c_str(), written.ok() ? "written" : written.error().c_str());
                std::fflush(stdout);
            });
        }
        // Three more frames pass after the request before the state changes, leaving time for the
        // picture. Twelve states take 12 × 48 = 576 frames.
        if (frames_ == 48) {
            frames_ = 0;
            if (++index_ == kStates.size()) ui.request_close();
        }
    }

    void on_exit() override { app_->on_exit(); }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

private:
    // Past the last state this gives an empty name, which matches no branch, so a frame drawn
    // while the window closes does not index out of range.
    std::string state() const { return index_ < kStates.size() ? kStates[index_] : std::string(); }

    std::unique_ptr<App> app_;
    std::string folder_;
    size_t index_ = 0;
    int frames_ = 0;
};

}  // namespace

// Returns 2 without a folder argument, 1 when the window fails to run, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string folder = argv[1];
    toolkit::WindowOptions options;
    options.title = "Hollowmere";
    options.width = 1400;
    options.height = 900;
    options.min_width = 900;
    options.min_height = 600;
    options.decorated = false;
    auto result =
        toolkit::run_window(options, [&](toolkit::CreationContext& cc) -> std::unique_ptr<toolkit::ShellApp> {
            // The app can only be made here, since create_app needs the context that the window
            // hands over.
            return std::make_unique<Gallery>(create_app(cc), folder);
        });
    if (!result.ok()) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result.ok() ? 0 : 1;
}
