// Dear ImGui with no window: a context of the toolkit's with the program's
// fonts baked at zoom 1, a display of a given size (800x600 unless named)
// and frames 1/60 s apart on the animation clock, each drawing its body
// inside one full-display window. The library page bench runs on it too.
#pragma once

#include <imgui.h>
#include <imgui_freetype.h>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/layers.h"

namespace hm::app::testing {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display = ImVec2(800, 600)) {
        toolkit::create_imgui_context();
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        toolkit::build_fonts(*io.Fonts, 1.0f, "sf-pro");
        io.Fonts->Build();
        unsigned char* px;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60;
    }
    ~HeadlessImGui() { toolkit::destroy_imgui_context(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame, 1/60 s after the last, with the pointer at `mouse`, the
    // primary button held when `down`, and `body` inside the window `window`.
    template <class F>
    void frame(const char* window, ImVec2 mouse, bool down, F body) {
        time += 1.0 / 60;
        toolkit::set_animation_time(time);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        toolkit::settle_popups();  // as the window's frame does
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }

    double time = 1;
};

}  // namespace hm::app::testing
