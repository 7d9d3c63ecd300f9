// Showing only what changed: which framebuffer rectangles a frame redraws,
// and, with the real renderer under an X server of the test's own, that
// the window's kept picture, and what the window shows when only the
// changed rectangles are copied to it, are the whole frame's pixels exactly
// after every frame of a sequence in which a playhead moves, a time and a
// circle's size change, a clip narrows and some frames change nothing; the
// rectangles that change again begin from a kept copy of what lies under
// their changes, and the pixels stay the same.
#include "app/toolkit/present.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/toolkit/gl_api.h"
#include "app/toolkit/screenshot.h"
#include "tests/app/child_run.h"

// Last: Xlib's macros (None, Bool, Status) would meet the names above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
        {"nothing changed",
         {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})},
         {},
         {{5, 5}, {100, 260}},
         false},
        {"the playhead moved",
         {list_of(&owner_a, {background}), list_of(&owner_b, {head, label})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {moved_head, label})},
         {{100, 260}, {103, 279}},
         {{310, 25}, {5, 5}, {390, 150}},
         false},
        {"a shape came between others",
         {list_of(&owner_b, {head, label})},
         {list_of(&owner_b, {head, badge, label})},
         {{210, 110}},
         {{390, 290}, {5, 5}},
         false},
        {"a shape went",
         {list_of(&owner_b, {head, badge, label})},
         {list_of(&owner_b, {head, label})},
         {{210, 110}},
         {{390, 290}},
         false},
        {"a colour changed",
         {list_of(&owner_b, {head, label})},
         {list_of(&owner_b, {head, {300, 20, 340, 34, 0xff00ff00}})},
         {{320, 30}},
         {{100, 260}},
         false},
        {"a clip narrowed",
         {list_of(&owner_b, {label})},
         {list_of(&owner_b, {label}, {0, 0, 320, 300})},
         {{330, 30}},
         {{100, 260}},
         false},
        {"the lists changed order",
         {list_of(&owner_a, {background}), list_of(&owner_b, {head})},
         {list_of(&owner_b, {head}), list_of(&owner_a, {background})},
         {},
         {},
         true},
        {"a list came",
         {list_of(&owner_a, {background})},
         {list_of(&owner_a, {background}), list_of(&owner_b, {head})},
         {},
         {},
         true},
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
    const std::vector<PixelRect> rects = {
        {0, 0, 1400, 900}, {32, 64, 96, 65}, {1, 1, 2, 2}, {700, 832, 1400, 900}};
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

// One frame of the sequence: a translucent gradient (the picture's alpha
// stays below one) behind a translucent panel, a playhead, a time, a pulse
// ring and a clipped row of text.
void draw_sequence_frame(int i) {
    ImGui::NewFrame();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    bg->AddRectFilledMultiColor(ImVec2(0, 0), size, 0xb0402010, 0xb0104020, 0xb0201040, 0xb0000000);
    // Over it, under the rest, a band over the whole window that changes at
    // steps 6 and 7, as the ambient scene does: the whole window changes
    // twice over the same gradient.
    const int step = i / 2;  // every second frame repeats the one before
    bg->AddRectFilled(ImVec2(0, 0), size, step < 6 ? 0x30204060 : step == 6 ? 0x30406080 : 0x306080a0);
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(ImVec2(20, 300), ImVec2(size.x - 20, 360), 0x80ffffff, 12.0f);
    // Under the time and the ring, marks that change colour once: what was
    // kept of the pixels under them no longer fits that frame.
    fg->AddRectFilled(ImVec2(32, 322), ImVec2(50, 330), step == 4 ? 0xff2040ff : 0xff204020);
    fg->AddRectFilled(ImVec2(296, 326), ImVec2(304, 334), step == 4 ? 0xff2040ff : 0xff204020);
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

// What the window shows (RGB, top row first): its pixels as the X server
// holds them. Empty when they cannot be read.
std::vector<uint8_t> window_rgb(SDL_Window* window, int width = kW, int height = kH) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    Display* display = info.info.x11.display;
    XSync(display, False);
    XImage* image =
        XGetImage(display, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return {};
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return uint8_t((pixel >> shift) & mask);
    };
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(channel(p, image->red_mask));
            rgb.push_back(channel(p, image->green_mask));
            rgb.push_back(channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

// The whole frame drawn into the window's back buffer (RGB, top row first):
// a window's buffer may be laid out upside down from an offscreen one, which
// can move a pixel on a triangle's edge, so the window is compared with its
// own kind. The copying presenter needs nothing of the back buffer kept.
std::vector<uint8_t> whole_in_back_buffer(ImDrawData* data, const std::array<float, 4>& clear, int width = kW,
                                          int height = kH) {
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<uint8_t> top_down;
    for (int y = height - 1; y >= 0; --y)
        top_down.insert(top_down.end(), rgb.begin() + ptrdiff_t(y) * width * 3,
                        rgb.begin() + ptrdiff_t(y + 1) * width * 3);
    return top_down;
}

// In a child under xvfb-run: draws the sequence through the presenter and
// compares its picture with the whole frame drawn afresh. `mode` is a scale
// (the kept picture of a hidden window is compared), or "window": a shown
// window at scale 1 gets only the changed rectangles copied to it, and what
// it shows is compared; one frame is drawn after an invalidation, which the
// window must swap.
int run_sequence_child(const std::string& mode) {
    const bool in_window = mode == "window";
    const float scale = in_window ? 1.0f : std::strtof(mode.c_str(), nullptr);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 10;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow(
        "present", 0, 0, kW, kH,
        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | (in_window ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN));
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) return 11;
    WindowCopy copy;
    if (in_window) {
        copy.load();
        if (!copy.available()) return 17;
        // Pixels put into a window before the server maps it are lost.
        bool exposed = false;
        for (int i = 0; i < 200 && !exposed; ++i) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev))
                exposed =
                    exposed || (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED);
            SDL_Delay(10);
        }
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(kW) / scale, float(kH) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui_ImplOpenGL3_Init("#version 150");
    // Translucent, as the application's own clear colour is: what is kept
    // must come back with its alpha as well.
    const std::array<float, 4> clear = {0.1f, 0.1f, 0.12f, 180.0f / 255};
    Presenter presenter;
    if (in_window) presenter.set_window_copy(&copy);
    constexpr int kInvalidated = 10;
    int failure = 0;
    // A rectangle that changes in frame after frame begins from what was
    // kept of the pixels under its change.
    bool partial_seen = false, skipped_seen = false, kept_seen = false;
    for (int i = 0; i < 16 && !failure; ++i) {
        ImGui_ImplOpenGL3_NewFrame();
        io.DeltaTime = 1.0f / 60.0f;
        draw_sequence_frame(i);
        ImDrawData* data = ImGui::GetDrawData();
        if (in_window && i == kInvalidated) presenter.invalidate();
        const Presenter::Shown shown = presenter.draw(data, kW, kH, clear);
        if (shown == Presenter::Shown::Swap) SDL_GL_SwapWindow(window);
        auto whole = capture_draw_data(data, kW, kH, clear);
        if (!whole.ok())
            failure = 13;
        else if (in_window
                     ? window_rgb(window) != whole_in_back_buffer(data, clear)
                     : shown != Presenter::Shown::Nothing && presenter.read_pixels() != whole.value().rgba) {
            std::printf("frame %d differs\n", i);
            failure = 14;
        }
        if (shown == Presenter::Shown::Nothing) {
            skipped_seen = true;
            if (i % 2 == 0) failure = 12;  // a frame that changed was not drawn
            continue;
        }
        if (presenter.last_kept() > 0) kept_seen = true;
        // The second change of the whole window begins from what was kept
        // under the first.
        if (i == 14 && presenter.last_kept() == 0) failure = 21;
        const bool partial = area(presenter.last_rects()) < long(kW) * kH / 3;
        if (i > 0 && partial) partial_seen = true;
        // Without the copy every frame is swapped; with it, only those drawn
        // whole (the first, the one after the invalidation and the two in
        // which the whole window changed).
        const bool drawn_whole = presenter.last_rects() == std::vector<PixelRect>{{0, 0, kW, kH}};
        if (in_window && drawn_whole != (i == 0 || i == kInvalidated || i == 12 || i == 14)) failure = 19;
        const bool swap_expected = !in_window || drawn_whole;
        if ((shown == Presenter::Shown::Swap) != swap_expected) {
            std::printf("frame %d %s\n", i, swap_expected ? "was not swapped" : "was swapped");
            failure = 18;
        }
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    presenter.release();
    if (failure) return failure;
    if (!partial_seen) return 15;
    if (!skipped_seen) return 16;
    if (!kept_seen) return 20;
    return 0;
}

// A mark near the top of the window that moves with `i`, over a plain fill.
void draw_top_mark_frame(int i) {
    ImGui::NewFrame();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    bg->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, 0xff302010);
    bg->AddRectFilled(ImVec2(40.0f + 10.0f * float(i), 8), ImVec2(60.0f + 10.0f * float(i), 24), 0xffffffff);
    ImGui::Render();
}

// In a child under xvfb-run: a shown window with the partial copy is made
// lower behind the program's back, as a window manager restoring it from
// maximised does, and a frame that changed near its top is presented at the
// size the program still knows. It must be swapped, not copied (a copy
// there lies outside the driver's resized buffer: an X error that ends the
// process), and once the program knows the new size the window shows the
// whole frame.
int run_resized_child() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 10;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("present", 0, 0, kW, kH,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) return 11;
    WindowCopy copy;
    copy.load();
    if (!copy.available()) return 17;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 11;
    for (int i = 0; i < 200; ++i) {
        SDL_Event ev;
        bool exposed = false;
        while (SDL_PollEvent(&ev))
            exposed = exposed || (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED);
        if (exposed) break;
        SDL_Delay(10);
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui_ImplOpenGL3_Init("#version 150");
    const std::array<float, 4> clear = {0.1f, 0.1f, 0.12f, 1.0f};
    Presenter presenter;
    presenter.set_window_copy(&copy);
    auto present = [&](int i, int width, int height) {
        io.DisplaySize = ImVec2(float(width), float(height));
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        draw_top_mark_frame(i);
        const Presenter::Shown shown = presenter.draw(ImGui::GetDrawData(), width, height, clear);
        if (shown == Presenter::Shown::Swap) SDL_GL_SwapWindow(window);
        return shown;
    };
    int failure = 0;
    present(0, kW, kH);
    if (present(1, kW, kH) != Presenter::Shown::Copied) failure = 15;
    constexpr int kLower = kH / 2;
    XResizeWindow(info.info.x11.display, info.info.x11.window, kW, kLower);
    XSync(info.info.x11.display, False);
    if (!failure && present(2, kW, kH) != Presenter::Shown::Swap) failure = 18;
    if (!failure) {
        present(3, kW, kLower);
        if (window_rgb(window, kW, kLower) != whole_in_back_buffer(ImGui::GetDrawData(), clear, kW, kLower))
            failure = 14;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    presenter.release();
    return failure;
}

[[noreturn]] void exit_child(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

const char* child_failure(int code) {
    switch (code) {
        case 1:
            return "the X server refused a request (Xlib's handler ended the child)";
        case 12:
            return "a changed frame was not drawn";
        case 14:
            return "the picture differs from the whole frame";
        case 15:
            return "no frame was drawn in part";
        case 16:
            return "an unchanged frame was drawn";
        case 18:
            return "a frame was swapped when it should have been copied, or the other way round";
        case 19:
            return "a frame was drawn whole that changed in part, or the other way round";
        case 20:
            return "no rectangle began from a kept copy of what lies under its change";
        case 21:
            return "a whole window that changed again did not begin from what was kept under its change";
        default:
            return "the child failed";
    }
}

}  // namespace

TEST(Present, KeptPictureIsTheWholeFrameAfterEveryFrame) {
    if (const char* child = std::getenv("HM_PRESENT_CHILD")) exit_child(run_sequence_child(child));
    for (const char* scale : {"1", "1.25"}) {
        SCOPED_TRACE(scale);
        const int code = hm::testing::run_test_in_child({std::string("HM_PRESENT_CHILD=") + scale},
                                                        "Present.KeptPictureIsTheWholeFrameAfterEveryFrame");
        EXPECT_EQ(code, 0) << child_failure(code);
    }
}

TEST(Present, AWindowGivenOnlyTheChangesShowsTheWholeFrame) {
    if (const char* child = std::getenv("HM_PRESENT_CHILD")) exit_child(run_sequence_child(child));
    const int code = hm::testing::run_test_in_child({"HM_PRESENT_CHILD=window"},
                                                    "Present.AWindowGivenOnlyTheChangesShowsTheWholeFrame");
    if (code == 17) GTEST_SKIP() << "the X server's OpenGL cannot copy part of a window";
    EXPECT_EQ(code, 0) << child_failure(code);
}

TEST(Present, AWindowResizedBeforeTheProgramKnowsIsSwappedWholeAndThenShowsTheWholeFrame) {
    if (std::getenv("HM_PRESENT_CHILD")) exit_child(run_resized_child());
    const int code = hm::testing::run_test_in_child(
        {"HM_PRESENT_CHILD=resized"},
        "Present.AWindowResizedBeforeTheProgramKnowsIsSwappedWholeAndThenShowsTheWholeFrame");
    if (code == 17) GTEST_SKIP() << "the X server's OpenGL cannot copy part of a window";
    EXPECT_EQ(code, 0) << child_failure(code);
}
