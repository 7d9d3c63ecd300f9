// A window that drags the file named on its command line out as soon as a
// press in it starts to move, the way a sound card arms the drag-out. It
// prints "ready X Y W H" (its window in screen pixels) once it is shown.
#include <SDL.h>

#include <cstdio>

#include "app/library/drag_out.h"
#include "app/shell/app.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/window.h"

using namespace hm::app;

namespace {

class Harness : public toolkit::ShellApp {
public:
    explicit Harness(std::string path) : path_(std::move(path)) {}
    void raw_input_hook(toolkit::UiContext&, toolkit::RawInput& input) override {
        if (state_.drag_ended->exchange(false))
            input.events.push_back(
                toolkit::RawEvent::pointer_button(toolkit::PointerButton::Primary, false, last_));
    }
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override {
        ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsMousePosValid(&io.MousePos)) last_ = io.MousePos;
        toolkit::begin_layer(toolkit::Layer::Page, "harness", ImVec2(0, 0),
                             ImVec2(frame.width, frame.height));
        ImGui::TextUnformatted("drag me");
        toolkit::end_layer();
        if (ImGui::IsMouseDragging(0, 4) && !armed_) {
            armed_ = true;
            set_pending_drag_path(state_.pending_path, path_);
        }
        if (!ImGui::IsMouseDown(0)) armed_ = false;
        start_drag_out(state_, frame.window, Rgb{10, 132, 255});
        if (hm::app::platform::file_drag_running()) ui.request_repaint_after(1.0 / 60);
        if (!announced_ && ui.frame_number() > 3) {
            int x = 0, y = 0, w = 0, h = 0;
            SDL_GetWindowPosition(frame.window, &x, &y);
            SDL_GetWindowSize(frame.window, &w, &h);
            std::printf("ready %d %d %d %d\n", x, y, w, h);
            std::fflush(stdout);
            announced_ = true;
        }
        if (!announced_) ui.request_repaint();
    }

private:
    std::string path_;
    DragOutState state_;
    ImVec2 last_{0, 0};
    bool armed_ = false;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    toolkit::WindowOptions options;
    options.title = "drag-out harness";
    options.width = 400;
    options.height = 300;
    options.min_width = 200;
    options.min_height = 150;
    std::string path = argv[1];
    auto result =
        toolkit::run_window(options, [&](toolkit::CreationContext&) -> std::unique_ptr<toolkit::ShellApp> {
            return std::make_unique<Harness>(path);
        });
    return result ? 0 : 1;
}
