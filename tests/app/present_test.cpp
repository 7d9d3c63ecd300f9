// Showing only what changed: which framebuffer rectangles a frame redraws,
// and, with the real renderer under an X server of the test's own, that
// the window's kept picture is the whole frame's pixels exactly after every
// frame of a sequence in which a playhead moves, a time and a circle's size
// change, a clip narrows and some frames change nothing.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/toolkit/present.h"
#include "app/toolkit/screenshot.h"

extern char** environ;

using namespace hm::app::toolkit;

namespace {

// A list of filled axis-aligned quads (two triangles each) in one command.
struct Quad {
    float x0, y0, x1, y1;
    ImU32 col = 0xffffffff;
};

FrameCopy::List list_of(const void* owner, const std::vector<Quad>& quads, ImVec4 clip = {0, 0, 400, 300}) {
    FrameCopy::List l;
    l.owner = owner;
    for (const Quad& q : quads) {
        const auto base = ImDrawIdx(l.vertices.size());
        for (ImVec2 p : {ImVec2(q.x0, q.y0), ImVec2(q.x1, q.y0), ImVec2(q.x1, q.y1), ImVec2(q.x0, q.y1)})
            l.vertices.push_back({p, ImVec2(0, 0), q.col});
        for (int k : {0, 1, 2, 0, 2, 3}) l.indices.push_back(ImDrawIdx(base + k));
    }
    l.commands.push_back({clip, ImTextureID(nullptr), 0, 0, unsigned(l.indices.size())});
    for (uint32_t i = 0; i < l.indices.size(); i += 3) l.triangles.push_back({0, i});
    return l;
}

FrameCopy frame_of(std::vector<FrameCopy::List> lists) {
    FrameCopy f;
    f.list_count = lists.size();
    f.lists = std::move(lists);
    f.display_size = ImVec2(400, 300);
    return f;
}

bool covers(const std::vector<PixelRect>& rects, int x, int y) {
    for (const PixelRect& r : rects)
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
    return false;
}

long area(const std::vector<PixelRect>& rects) {
    long a = 0;
    for (const PixelRect& r : rects) a += long(r.x1 - r.x0) * (r.y1 - r.y0);
    return a;
}

}  // namespace

TEST(Present, RedrawsWhereTrianglesChangedAndNothingElse) {
    const int owner_a = 0, owner_b = 0;
    const Quad background{0, 0, 400, 300, 0xff202020};
    const Quad head{100, 250, 101, 280};
    const Quad moved_head{103, 250, 104, 280};
    const Quad label{300, 20, 340, 34};
    const Quad badge{200, 100, 220, 120, 0xff0000ff};
    struct Case {
        const char* what;
        std::vector<FrameCopy::List> before, after;
        std::vector<std::pair<int, int>> redrawn, kept;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})}, {}, {{5, 5}, {100, 260}}, false},
        {"the playhead moved", {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {moved_head, label})}, {{100, 260}, {103, 279}},
         {{310, 25}, {5, 5}, {390, 150}}, false},
        {"a shape came between others", {list_of(&owner_b, {head, label})},
         {list_of(&owner_b, {head, badge, label})}, {{210, 110}}, {{390, 290}, {5, 5}}, false},
        {"a shape went", {list_of(&owner_b, {head, badge, label})}, {list_of(&owner_b, {head, label})},
         {{210, 110}}, {{390, 290}}, false},
        {"a colour changed", {list_of(&owner_b, {head, label})},
         {list_of(&owner_b, {head, {300, 20, 340, 34, 0xff00ff00}})}, {{320, 30}}, {{100, 260}}, false},
        {"a clip narrowed", {list_of(&owner_b, {label})}, {list_of(&owner_b, {label}, {0, 0, 320, 300})},
         {{330, 30}}, {{100, 260}}, false},
        {"the lists changed order", {list_of(&owner_a, {background}), list_of(&owner_b, {head})},
         {list_of(&owner_b, {head}), list_of(&owner_a, {background})}, {}, {}, true},
        {"a list came", {list_of(&owner_a, {background})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {head})}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rects = changed_rects(frame_of(c.before), frame_of(c.after), 400, 300);
        if (c.whole) {
            EXPECT_EQ(rects, (std::vector<PixelRect>{{0, 0, 400, 300}}));
            continue;
        }
        for (auto [x, y] : c.redrawn) EXPECT_TRUE(covers(rects, x, y)) << x << "," << y;
        for (auto [x, y] : c.kept) EXPECT_FALSE(covers(rects, x, y)) << x << "," << y;
        EXPECT_LE(area(rects), 400L * 300 / 8);
    }
}

TEST(Present, ClipsGiveTheRendererExactlyTheScissorAsked) {
    const std::vector<PixelRect> rects = {{0, 0, 1400, 900}, {32, 64, 96, 65}, {1, 1, 2, 2}, {700, 832, 1400, 900}};
    for (float scale : {1.0f, 1.25f, 2.0f, 15.5f / 14.0f, 13.0f / 14.0f})
        for (const PixelRect& r : rects) {
            SCOPED_TRACE(std::to_string(scale) + ": " + std::to_string(r.x0) + "," + std::to_string(r.y0));
            ImVec4 clip;
            ASSERT_TRUE(clip_for_scissor(r, ImVec2(0, 0), ImVec2(scale, scale), 900, clip));
            EXPECT_EQ(renderer_scissor(clip, ImVec2(0, 0), ImVec2(scale, scale), 900), r);
        }
}

namespace {

constexpr int kW = 640, kH = 400;

// One frame of the sequence: a gradient behind a translucent panel, a
// playhead, a time, a pulse ring and a clipped row of text.
void draw_sequence_frame(int i) {
    ImGui::NewFrame();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    bg->AddRectFilledMultiColor(ImVec2(0, 0), size, 0xff402010, 0xff104020, 0xff201040, 0xff000000);
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(ImVec2(20, 300), ImVec2(size.x - 20, 360), 0x80ffffff, 12.0f);
    const int step = i / 2;  // every second frame repeats the one before
    fg->AddRectFilled(ImVec2(60.0f + step, 305), ImVec2(61.0f + step, 355), 0xd9ffffff);
    char time[16];
    std::snprintf(time, sizeof time, "0:%02d", step * 7);
    fg->AddText(ImVec2(30, 320), 0xffffffff, time);
    fg->AddCircle(ImVec2(300, 330), 8.0f + 2.5f * float(step), 0xff80c0ff, 0, 1.5f);
    fg->PushClipRect(ImVec2(400, 310), ImVec2(480.0f - 4.0f * float(step), 350));
    fg->AddText(ImVec2(400, 320), 0xffffffff, "A row clipped narrower each step");
    fg->PopClipRect();
    ImGui::Render();
}

// In a child under xvfb-run: draws the sequence at `scale` through the
// presenter and compares its picture with the whole frame drawn afresh.
int run_sequence_child(float scale) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 10;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow("present", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) return 11;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(kW) / scale, float(kH) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui_ImplOpenGL3_Init("#version 150");
    const std::array<float, 4> clear = {0.1f, 0.1f, 0.12f, 1.0f};
    Presenter presenter;
    int failure = 0;
    bool partial_seen = false, skipped_seen = false;
    for (int i = 0; i < 12 && !failure; ++i) {
        ImGui_ImplOpenGL3_NewFrame();
        io.DeltaTime = 1.0f / 60.0f;
        draw_sequence_frame(i);
        ImDrawData* data = ImGui::GetDrawData();
        const bool drawn = presenter.draw(data, kW, kH, clear);
        if (!drawn) {
            skipped_seen = true;
            if (i % 2 == 0) failure = 12;  // a frame that changed was not drawn
            continue;
        }
        if (i > 0 && area(presenter.last_rects()) < long(kW) * kH / 3) partial_seen = true;
        auto whole = capture_draw_data(data, kW, kH, clear);
        if (!whole.ok()) failure = 13;
        else if (presenter.read_pixels() != whole.value().rgba) {
            std::printf("frame %d differs\n", i);
            failure = 14;
        }
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    presenter.release();
    if (failure) return failure;
    if (!partial_seen) return 15;
    if (!skipped_seen) return 16;
    return 0;
}

}  // namespace

TEST(Present, KeptPictureIsTheWholeFrameAfterEveryFrame) {
    if (const char* child = std::getenv("HM_PRESENT_CHILD")) std::_Exit(run_sequence_child(std::strtof(child, nullptr)));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* scale : {"1", "1.25"}) {
        SCOPED_TRACE(scale);
        std::vector<std::string> args = {"xvfb-run",
                                         "-a",
                                         "env",
                                         "LIBGL_ALWAYS_SOFTWARE=1",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         std::string("HM_PRESENT_CHILD=") + scale,
                                         self,
                                         "--gtest_filter=Present.KeptPictureIsTheWholeFrameAfterEveryFrame"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        EXPECT_EQ(code, 0) << (code == 14   ? "the kept picture differs from the whole frame"
                               : code == 12 ? "a changed frame was not drawn"
                               : code == 15 ? "no frame was drawn in part"
                               : code == 16 ? "an unchanged frame was drawn"
                                            : "the child failed");
    }
}
