#include "app/toolkit/window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "app/platform/platform.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context_state.h"
#include "app/toolkit/cursor.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/gl_api.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/paint_trace.h"
#include "app/toolkit/present.h"
#include "app/toolkit/screenshot.h"
#include "core/media/tools.h"

namespace hm::app::toolkit {

namespace {

// ImGui needs a frame or two after input to settle hover and popups.
constexpr int kFramesAfterInput = 2;

void print_frame_error(const char* what) {
    std::fprintf(stderr, "frame error: %s\n", what);
}

// Runs the update; an exception from a page ends the frame cleanly instead
// of tearing the program down.
void guarded_update(ShellApp& app, UiContext& ui, Frame& frame) {
    try {
        app.update(ui, frame);
    } catch (const std::exception& e) {
        print_frame_error(e.what());
        ImGui::ErrorCheckEndFrameRecover(nullptr);
    } catch (...) {
        print_frame_error("unknown exception");
        ImGui::ErrorCheckEndFrameRecover(nullptr);
    }
}

// The font atlas's texture, made here rather than by the renderer: the atlas
// is megabytes of one-channel coverage, which the renderer would widen to
// four channels (with the pages of memory that takes, and the upload of
// four times the bytes) on the way to the first frame.
GLuint g_font_texture = 0;
// Counts the uploads: the kept picture of the window is drawn anew after one.
int g_font_uploads = 0;

bool texture_swizzle_supported() {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 3 || (major == 3 && minor >= 3);
}

void delete_font_texture() {
    if (g_font_texture) glDeleteTextures(1, &g_font_texture);
    g_font_texture = 0;
}

void upload_font_texture() {
    ImGuiIO& io = ImGui::GetIO();
    // The renderer's own texture, made with its device objects.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    delete_font_texture();
    static const bool swizzle = texture_swizzle_supported();
    GLint last_texture = 0, last_alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    glGenTextures(1, &g_font_texture);
    glBindTexture(GL_TEXTURE_2D, g_font_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (swizzle) {
        // White with the coverage as alpha: what the shader reads from the
        // four-channel form.
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        const GLint white_with_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
    } else {
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_font_texture)));
    ++g_font_uploads;
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
}

void rebuild_fonts(UiContext& ui, bool have_renderer) {
    FontInstaller installer;
    if (!ui.take_fonts_dirty(installer)) return;
    ImGuiIO& io = ImGui::GetIO();
    float ppp = ui.pixels_per_point();
    if (ImFontAtlas* early = take_early_fonts(ppp)) {
        // The context deletes whatever atlas io.Fonts holds when it ends.
        IM_DELETE(io.Fonts);
        io.Fonts = early;
    } else {
        io.Fonts->Clear();
        if (installer) installer(*io.Fonts, ppp);
        if (io.Fonts->Fonts.empty()) {
            ImFontConfig cfg;
            cfg.SizePixels = 13.0f * ppp;
            io.Fonts->AddFontDefault(&cfg);
        }
        io.Fonts->Build();
    }
    io.FontGlobalScale = 1.0f / ppp;
    if (have_renderer) upload_font_texture();
}

// Typed characters get their glyphs before the frame that inserts them is
// drawn: they are noted (a new one marks the fonts for a rebuild) and the
// atlas is rebuilt before the frame begins.
void bake_typed_text(UiContext& ui, bool have_renderer) {
    for (const RawEvent& e : frame_input().events)
        if (e.type == RawEvent::Type::Text) note_shown_text(e.text);
    rebuild_fonts(ui, have_renderer);
}

void style_defaults() {
    ImGuiIO& io = ImGui::GetIO();
    io.LogFilename = nullptr;
    io.BackendPlatformName = "hollowmere_sdl2";
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImGuiFeeder::install_key_map(io);
    ImGui::StyleColorsDark();
}

// A hidden window (screenshot and automation mode) has no display to pace
// it, so it keeps the pace of one: frame counts and waits in scripts are
// real time.
constexpr double kHiddenFrameInterval = 1.0 / 60.0;

struct HitTestState {
    UiContext* ui = nullptr;
    HitTester tester;
    // Maximised as the window manager has it (SDL's flag is cleared when a
    // maximised window comes back from minimised); read at every window event.
    bool maximized = false;
};

void refresh_maximized(HitTestState& state, SDL_Window* window) {
    const bool sdl_says = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    state.maximized = platform::window_maximized(window).value_or(sdl_says);
}

SDL_HitTestResult to_sdl(HitKind kind) {
    switch (kind) {
        case HitKind::Drag:
            return SDL_HITTEST_DRAGGABLE;
        case HitKind::ResizeTopLeft:
            return SDL_HITTEST_RESIZE_TOPLEFT;
        case HitKind::ResizeTop:
            return SDL_HITTEST_RESIZE_TOP;
        case HitKind::ResizeTopRight:
            return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HitKind::ResizeRight:
            return SDL_HITTEST_RESIZE_RIGHT;
        case HitKind::ResizeBottomRight:
            return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case HitKind::ResizeBottom:
            return SDL_HITTEST_RESIZE_BOTTOM;
        case HitKind::ResizeBottomLeft:
            return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HitKind::ResizeLeft:
            return SDL_HITTEST_RESIZE_LEFT;
        case HitKind::Normal:
            break;
    }
    return SDL_HITTEST_NORMAL;
}

// The painted title area drags the window; the edges resize it. SDL asks on
// every primary press, before the press reaches the event queue.
SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* p, void* data) {
    auto* state = static_cast<HitTestState*>(data);
    UiContext& ui = *state->ui;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const float z = ui.zoom();
    // Neither a maximised nor a full-screen window has edges to resize.
    const bool maximized = state->maximized || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    // The live state of the button, not the one of the press being read.
    const bool held = (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    return to_sdl(state->tester.answer(ui.hit_regions(), p->x / z, p->y / z, float(w) / z, float(h) / z,
                                       maximized, ui.now(), held));
}

// A press that moved the window is a first press from the moment SDL says
// so, inside the same reading of the window system's events: a second press
// read along with it must already find it.
int note_window_move(void* data, SDL_Event* ev) {
    if (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_HIT_TEST)
        static_cast<HitTestState*>(data)->tester.moved_window();
    return 0;
}

// `frame_presses`: the presses come only from the frames' own input (the
// automation mode's hidden window, headless frames), not through the
// window system's events, which the hit tester reads.
void finish_hit_regions(UiContext& ui, bool frame_presses) {
    add_layer_area_holes(ui);
    // Presses that the frames alone see make the double click here, where
    // the holes of everything painted on the strip are known.
    const ImVec2 at = ImGui::GetIO().MousePos;
    if (frame_presses && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && ImGui::IsMousePosValid(&at) &&
        ui.building_hit_regions().draggable_at(at.x, at.y))
        ui.request_window_command(UiContext::WindowCommand::ToggleMaximize);
    ui.publish_hit_regions();
}

// Moments of the start, kept only for HM_REPORT_FIRST_FRAME.
struct StartPhase {
    const char* name;
    double at_ms;
};
StartPhase g_start_phases[16];
int g_start_phase_count = 0;

bool start_phases_wanted() {
    static const bool wanted = std::getenv("HM_REPORT_FIRST_FRAME") != nullptr;
    return wanted;
}

// On the monotonic clock, so a parent that timed the exec on the same clock
// can place them.
void print_start_phases() {
    std::string line = "hollowmere: start phases";
    char part[64];
    for (int i = 0; i < g_start_phase_count; ++i) {
        std::snprintf(part, sizeof part, " %s=%.3f", g_start_phases[i].name, g_start_phases[i].at_ms);
        line += part;
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void note_start_phase(const char* name) {
    if (!start_phases_wanted() || g_start_phase_count == int(std::size(g_start_phases))) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    g_start_phases[g_start_phase_count++] = {name, double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6};
}

void run_headless_frame(ShellApp& app, UiContext& ui, RawInput input, float width, float height) {
    ImGuiFeeder& feeder = context_state()->headless_feeder;
    ImGuiIO& io = ImGui::GetIO();
    // The window's OpenGL 3.2 renderer draws with vertex offsets, so a layer
    // may pass 65,536 vertices in several 16-bit meshes; headless frames
    // build their draw lists the same way.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    double t = input.time;
    ui.begin_frame(t, input.focused);
    set_animation_time(t);
    app.raw_input_hook(ui, input);
    set_frame_input(input);
    bake_typed_text(ui, false);
    if (!io.Fonts->IsBuilt()) io.Fonts->Build();
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    if (feeder.feed(io, frame_input().events)) ui.request_repaint();
    ImGui::NewFrame();
    settle_popups();
    Frame frame{nullptr, width, height};
    guarded_update(app, ui, frame);
    finish_hit_regions(ui, true);
    order_layers();
    ImGui::Render();
    end_paint_trace(!ui.fonts_pending());
}

namespace {

// What the frame loop keeps from one frame to the next.
struct WindowSession {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    std::shared_ptr<UiContext> ui;
    HitTestState hit_state;
    std::unique_ptr<ShellApp> app;
    SdlInput sdl_input;
    ImGuiFeeder feeder;
    RawInput pending;
    Presenter presenter;
    WindowCopy window_copy;
    int settle_frames = 1;  // the first frame is always drawn
    double last_time = 0;
    bool visible = true;
    // No frame starts before this: a display that does not pace swaps (a
    // virtual one), a hidden window and frames that show nothing new would
    // otherwise run the loop as fast as the processor goes.
    double next_frame_at = 0;
    double frame_interval = kHiddenFrameInterval;
    bool report_first_frame = false;
    bool first_frame_done = false;
    int fb_w = 0, fb_h = 0;
};

core::Result<SDL_Window*> create_sdl_window(const WindowOptions& options) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (!options.app_id.empty()) SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
    const int init = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (init != 0) return core::make_error(SDL_GetError());
    // Without a display SDL falls back to drivers that draw nowhere: the
    // program would run on with no window to show. Only when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view name = driver ? driver : "";
    if ((name == "offscreen" || name == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
        SDL_Quit();
        const char* display = std::getenv("DISPLAY");
        // The tests' launcher knows these words: such a start is tried again.
        return core::make_error(std::string("no display could be opened (DISPLAY=") +
                                (display ? display : "") + ")");
    }
    note_start_phase("sdl_init");

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
    // Shown only once the App is built: a failed start ends at its alert
    // without an empty window behind it.
    flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
    if (!window) {
        std::string err = SDL_GetError();
        SDL_Quit();
        return core::make_error(err);
    }
    note_start_phase("window");
    return window;
}

void set_window_icon(SDL_Window* window, const WindowOptions& options) {
    if (options.icon_size <= 0 ||
        options.icon_rgba.size() != size_t(options.icon_size) * options.icon_size * 4)
        return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(options.icon_rgba.data()),
                                                           options.icon_size, options.icon_size, 32,
                                                           options.icon_size * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

core::Result<SDL_GLContext> create_gl_context(SDL_Window* window, bool visible) {
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::string err = SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return core::make_error(err);
    }
    note_start_phase("gl_context");
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(visible ? 1 : 0);
    return gl;
}

void start_imgui() {
    IMGUI_CHECKVERSION();
    create_imgui_context();
    style_defaults();
    ImGui_ImplOpenGL3_Init("#version 150");
    // The shaders compile now, while the fonts bake, instead of in the first
    // frame; the first frame then uploads only the font texture, once.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
}

// The display's frame period; 60 a second when it does not say.
double display_frame_interval(SDL_Window* window) {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate >= 30 && mode.refresh_rate <= 240)
        return 1.0 / mode.refresh_rate;
    return 1.0 / 60.0;
}

void start_session(WindowSession& s, const WindowOptions& options, const AppCreator& creator) {
    s.ui = std::make_shared<UiContext>();
    s.ui->set_wake_event_type(SDL_RegisterEvents(1));
    set_current_context(s.ui);
    s.hit_state.ui = s.ui.get();
    if (!options.decorated) SDL_SetWindowHitTest(s.window, hit_test, &s.hit_state);
    refresh_maximized(s.hit_state, s.window);
    SDL_AddEventWatch(note_window_move, &s.hit_state);
    {
        CreationContext cc{s.ui};
        s.app = creator(cc);
    }
    note_start_phase("app");
    s.visible = options.visible;
    if (s.visible) SDL_ShowWindow(s.window);
    platform::complete_startup_notification(s.window);
    s.sdl_input.attach(s.window);
    // Where the window system can copy part of the back buffer, a frame
    // sends it only what changed; HM_PARTIAL_PRESENT=0 keeps to whole swaps
    // (to compare, or for a driver whose copy misbehaves).
    if (const char* partial = std::getenv("HM_PARTIAL_PRESENT"); !partial || std::string(partial) != "0") {
        s.window_copy.load();
        s.presenter.set_window_copy(&s.window_copy);
    }
    s.last_time = s.ui->now();
    s.frame_interval = s.visible ? display_frame_interval(s.window) : kHiddenFrameInterval;
    s.report_first_frame = std::getenv("HM_REPORT_FIRST_FRAME") != nullptr;
}

enum class Wake { Frame, Quit, FontsBaking };

// Waits for input or a requested frame, gathering the events into
// `pending`. No frame is drawn while the fonts baked since the start are
// not ready: the events wait in `pending` for the first one.
Wake wait_for_frame(WindowSession& s) {
    UiContext& ui = *s.ui;
    const bool fonts_baking = early_fonts_pending();
    bool draw = s.settle_frames > 0 && !fonts_baking;
    for (;;) {
        SDL_Event ev;
        double wait = ui.time_until_repaint();
        int got;
        if (fonts_baking) {
            got = SDL_WaitEventTimeout(&ev, 4);
            if (!got) break;
        } else if (draw || wait <= 0.0) {
            got = SDL_PollEvent(&ev);
        } else {
            ui.mark_sleeping(true);
            if (std::isinf(wait))
                got = SDL_WaitEvent(&ev);
            else
                got = SDL_WaitEventTimeout(&ev, std::max(1, int(std::ceil(wait * 1000.0))));
            ui.mark_sleeping(false);
        }
        if (!got) {
            if (draw || ui.time_until_repaint() <= 0.0) break;
            continue;
        }
        if (ev.type == SDL_QUIT) return Wake::Quit;
        if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) return Wake::Quit;
        // The second press of a double click on a title strip (the
        // first one moved the window, or reached us as well).
        if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT &&
            s.hit_state.tester.press_reached_us(ui.hit_regions(), float(ev.button.x) / ui.zoom(),
                                                float(ev.button.y) / ui.zoom(), ui.now())) {
            ui.request_window_command(UiContext::WindowCommand::ToggleMaximize);
            ui.request_repaint();
        }
        if (s.sdl_input.handle(ev, ui.zoom(), s.pending)) draw = true, s.settle_frames = kFramesAfterInput;
        if (ev.type == SDL_WINDOWEVENT) {
            draw = true;
            refresh_maximized(s.hit_state, s.window);
            // Exposed, resized or restored: the window's pixels are drawn
            // anew, not only what changed.
            s.presenter.invalidate();
        }
    }
    return fonts_baking ? Wake::FontsBaking : Wake::Frame;
}

// Keeps frames at least a display frame apart.
void pace_frame(WindowSession& s) {
    const double gap = s.next_frame_at - s.ui->now();
    if (gap > 0) std::this_thread::sleep_for(std::chrono::duration<double>(gap));
    s.next_frame_at = std::max(s.next_frame_at, s.ui->now()) + s.frame_interval;
}

// Sizes, fonts, clocks and the frame's input, up to ImGui's new frame.
void begin_window_frame(WindowSession& s) {
    UiContext& ui = *s.ui;
    const int font_uploads = g_font_uploads;
    int win_w = 0, win_h = 0;
    SDL_GetWindowSize(s.window, &win_w, &win_h);
    SDL_GL_GetDrawableSize(s.window, &s.fb_w, &s.fb_h);
    if (win_w > 0) ui.set_native_pixels_per_point(float(s.fb_w) / float(win_w));
    rebuild_fonts(ui, true);
    if (s.report_first_frame) note_start_phase("fonts");

    double t = ui.now();
    const Uint32 flags = SDL_GetWindowFlags(s.window);
    bool focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    ui.begin_frame(t, focused);
    ui.set_window_state(s.hit_state.maximized, (flags & SDL_WINDOW_FULLSCREEN) != 0);
    set_animation_time(t);
    if (s.settle_frames > 0) --s.settle_frames;
    if (s.settle_frames > 0) ui.request_repaint();

    RawInput input = std::move(s.pending);
    s.pending = RawInput{};
    s.pending.modifiers = input.modifiers;
    input.time = t;
    input.focused = focused;
    input.outside_drag = s.sdl_input.outside_drag();
    s.app->raw_input_hook(ui, input);
    set_frame_input(input);
    bake_typed_text(ui, true);
    if (g_font_uploads != font_uploads) s.presenter.invalidate();

    ImGuiIO& io = ImGui::GetIO();
    float zoom = ui.zoom();
    io.DisplaySize = ImVec2(float(win_w) / zoom, float(win_h) / zoom);
    float ppp = ui.pixels_per_point();
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    io.DeltaTime = float(std::max(t - s.last_time, 1e-4));
    s.last_time = t;
    // Events read together (a press and its release on a busy machine, or a
    // touchpad's tap) reach ImGui over several frames; the frames owed to
    // input follow the last of them, as they follow an event read alone.
    if (s.feeder.feed(io, frame_input().events)) {
        s.settle_frames = kFramesAfterInput;
        ui.request_repaint();
    }
}

// The update and everything that turns it into draw data.
void build_frame(WindowSession& s) {
    UiContext& ui = *s.ui;
    ImGuiIO& io = ImGui::GetIO();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    settle_popups();
    Frame frame{s.window, io.DisplaySize.x, io.DisplaySize.y};
    guarded_update(*s.app, ui, frame);
    if (s.report_first_frame) note_start_phase("update");
    finish_hit_regions(ui, !s.visible);
    if (io.WantTextInput) ui.request_repaint_after(0.5);  // the text cursor blinks
    // A focus asked for in this frame (SetKeyboardFocusHere) lands on the
    // next one. Drawn only with the next input, that frame would be the
    // one the edit wakes in, and an edit drops what is typed in the
    // frame it wakes: the first letters typed into a field that has just
    // opened would be lost.
    if (GImGui->NavMoveSubmitted || GImGui->NavNextActivateId != 0) ui.request_repaint();
    order_layers();
    ImGui::Render();
    prune_animations();
    apply_pointer_shape(s.window);
}

void take_screenshots(WindowSession& s, ImDrawData* draw_data, const std::array<float, 4>& clear) {
    auto shots = s.ui->take_screenshot_requests();
    if (shots.empty()) return;
    auto image = capture_draw_data(draw_data, s.fb_w, s.fb_h, clear);
    Image failed;
    // An empty image tells the callback that no pixels came.
    for (auto& cb : shots) cb(image.ok() ? image.value() : failed);
}

void report_first_frame_shown(WindowSession& s) {
    // For timing the start from outside, with the whole process.
    s.report_first_frame = false;
    note_start_phase("swap");
    print_start_phases();
    std::fputs("hollowmere: first frame shown\n", stderr);
    std::fflush(stderr);
}

// Draws what changed and shows it; a frame that changed no pixel is not
// swapped.
void show_frame(WindowSession& s, ImDrawData* draw_data, const std::array<float, 4>& clear) {
    const auto cpu_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    const double cpu_before = cpu_seconds();
    const Presenter::Shown shown = s.presenter.draw(draw_data, s.fb_w, s.fb_h, clear);
    if (s.report_first_frame) note_start_phase("draw");
    if (shown == Presenter::Shown::Swap) SDL_GL_SwapWindow(s.window);
    s.ui->set_last_draw_cpu(std::max(0.0, cpu_seconds() - cpu_before));
    if (s.report_first_frame) report_first_frame_shown(s);
}

void carry_out_window_command(WindowSession& s) {
    switch (s.ui->take_window_command()) {
        case UiContext::WindowCommand::Minimize:
            SDL_MinimizeWindow(s.window);
            break;
        case UiContext::WindowCommand::ToggleMaximize: {
            // By the window manager's state: after a restore from minimised
            // SDL's flag says "not maximised" of a maximised window, and its
            // restore would do nothing.
            refresh_maximized(s.hit_state, s.window);
            const bool maximize = !s.hit_state.maximized;
            if (platform::request_window_maximized(s.window, maximize)) break;
            if (maximize)
                SDL_MaximizeWindow(s.window);
            else
                SDL_RestoreWindow(s.window);
            break;
        }
        case UiContext::WindowCommand::None:
            break;
    }
}

// One frame, from its input to the window. False when the window is to close.
bool run_frame(WindowSession& s) {
    begin_window_frame(s);
    build_frame(s);
    // A frame that met characters the fonts had not baked drew them as
    // U+FFFD: it is not shown (nor shot), and the next one, with the
    // fonts rebuilt, follows at once.
    const bool shown = !s.ui->fonts_pending();
    // Whatever asks for the next frame within a few frames is still moving.
    end_paint_trace(shown, s.ui->time_until_repaint() <= 0.1);
    if (!shown) s.ui->request_repaint();

    ImDrawData* draw_data = ImGui::GetDrawData();
    const auto clear = s.app->clear_color();
    if (shown) take_screenshots(s, draw_data, clear);
    if (s.visible && shown) show_frame(s, draw_data, clear);
    if (!s.first_frame_done) {
        s.first_frame_done = true;
        s.app->after_first_frame();
    }
    carry_out_window_command(s);
    return !s.ui->close_requested();
}

void end_session(WindowSession& s) {
    SDL_SetWindowHitTest(s.window, nullptr, nullptr);
    SDL_DelEventWatch(note_window_move, &s.hit_state);
    s.app->on_exit();
    s.app.reset();
    set_current_context(nullptr);
    s.presenter.release();
    delete_font_texture();
    ImGui_ImplOpenGL3_Shutdown();
    destroy_imgui_context();
    SDL_GL_DeleteContext(s.gl);
    SDL_DestroyWindow(s.window);
    SDL_Quit();
}

}  // namespace

void prepare_window_environment(const WindowOptions& options) {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // The window's class (X11's WM_CLASS, Wayland's app id) is the
    // application id, the name the desktop entry gives as its
    // StartupWMClass: docks and taskbars tie the window to its launcher.
    // SDL reads it from the environment when the video subsystem starts.
    if (!options.app_id.empty()) {
        core::set_own_environment("SDL_VIDEO_X11_WMCLASS", options.app_id);
        core::set_own_environment("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id);
    }
    // Mesa's software rasteriser (llvmpipe) starts a thread per core and
    // wakes them all for every frame it draws. Our frames mostly redraw a
    // few small rectangles, for which the waking costs more than it saves
    // (with the rasteriser's default, a playing sound's frames took about a
    // fifth more of the machine); a whole window with the ambient scene,
    // though, takes one thread about 90 ms, long enough to drop frames of a
    // playhead. Four threads at most keep both; the user's own choice
    // stands. Read when the driver first opens the display.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    core::set_own_environment("LP_NUM_THREADS", std::to_string(std::min(4u, cores)));
}

core::Result<void> run_window(const WindowOptions& options, const AppCreator& creator) {
    prepare_window_environment(options);
    auto window = create_sdl_window(options);
    if (!window.ok()) return core::make_error(window.error());
    set_window_icon(window.value(), options);
    SDL_SetWindowMinimumSize(window.value(), options.min_width, options.min_height);
    SDL_EventState(SDL_DROPFILE, options.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    auto gl = create_gl_context(window.value(), options.visible);
    if (!gl.ok()) return core::make_error(gl.error());
    SDL_StartTextInput();
    start_imgui();

    WindowSession s;
    s.window = window.value();
    s.gl = gl.value();
    start_session(s, options, creator);
    for (;;) {
        const Wake wake = wait_for_frame(s);
        if (wake == Wake::Quit) break;
        if (wake == Wake::FontsBaking) continue;
        pace_frame(s);
        if (!run_frame(s)) break;
    }
    end_session(s);
    return {};
}

}  // namespace hm::app::toolkit
