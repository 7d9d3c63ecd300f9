#include <SDL_keycode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/input.h"
#include "app/toolkit/keys.h"
#include "app/toolkit/layout_key.h"
#include "app/toolkit/screenshot.h"
#include "app/widgets/widgets.h"

using namespace hm::app::toolkit;

namespace {

// Animations belong to an ImGui context: each test has its own.
class Animation : public ::testing::Test {
protected:
    void SetUp() override { create_imgui_context(); }
    void TearDown() override { destroy_imgui_context(); }
};

}  // namespace

TEST_F(Animation, FirstSightStartsAtTargetThenMovesLinearly) {
    set_animation_time(10.0);
    ImGuiID id = anim_id("hover");
    EXPECT_EQ(animate_bool(id, true, 0.2), 1.0f);   // no fade-in on first sight
    EXPECT_EQ(animate_bool(id, false, 0.2), 1.0f);  // same instant: nothing has moved yet
    set_animation_time(10.1);
    EXPECT_NEAR(animate_bool(id, false, 0.2), 0.5f, 1e-4);
    set_animation_time(10.5);
    EXPECT_EQ(animate_bool(id, false, 0.2), 0.0f);

    ImGuiID v = anim_id("width");
    set_animation_time(0);
    EXPECT_EQ(animate_value(v, 100.0f, 1.0), 100.0f);
    EXPECT_EQ(animate_value(v, 200.0f, 1.0), 100.0f);
    set_animation_time(0.25);
    EXPECT_NEAR(animate_value(v, 200.0f, 1.0), 125.0f, 1e-3);
    // Zero duration (animation off) jumps.
    EXPECT_EQ(animate_value(v, 50.0f, 0.0), 50.0f);
}

TEST_F(Animation, MovingValuesAskForFramesRestingOnesDoNot) {
    auto ctx = std::make_shared<UiContext>();
    set_current_context(ctx);
    set_animation_time(0);
    ctx->begin_frame(0, true);
    animate_bool(anim_id("a"), true, 0.5);
    EXPECT_FALSE(ctx->repaint_pending());
    set_animation_time(0.1);
    animate_bool(anim_id("a"), false, 0.5);
    EXPECT_TRUE(ctx->repaint_pending());
    set_current_context(nullptr);
}

TEST(Easing, CurvesClampAndFollowTheirPoints) {
    EXPECT_EQ(ease_out(1.7f), 1);
    EXPECT_EQ(ease_out(-0.2f), 0);
    EXPECT_EQ(cubic_bezier_ease(0.9f, 0.1f, 0.2f, -0.2f), 0);
    // With x and y on the same control points the curve gives the input back.
    for (float t : {0.1f, 0.4f, 0.77f}) EXPECT_NEAR(cubic_bezier_ease(0, 0, 1, t), t, 1e-5);
    // An ease-out curve is well ahead at the midpoint.
    EXPECT_GT(ease_out(0.5f), 0.9f);
}

TEST(Easing, AShortFadeScalesWithSpeedAndEndsAtOnceWithoutAnimation) {
    struct Case {
        double since;
        float speed, progress;
    } cases[] = {{0.09, 1, 0.5f}, {0.09, 0.5f, 1}, {0.3, 1, 1}, {-0.1, 1, 0}, {0.001, 0, 1}};
    for (const Case& c : cases)
        EXPECT_NEAR(short_fade_progress(c.since, c.speed), c.progress, 1e-5) << c.since << " " << c.speed;
    EXPECT_GT(short_fade_seconds(0), 0);
}

TEST(UiContext, RepaintDeadlinesKeepTheEarliestAndResetEachFrame) {
    UiContext ctx;
    EXPECT_TRUE(std::isinf(ctx.time_until_repaint()));
    ctx.request_repaint_after(5.0);
    ctx.request_repaint_after(10.0);
    EXPECT_LE(ctx.time_until_repaint(), 5.0);
    EXPECT_GT(ctx.time_until_repaint(), 4.0);
    ctx.request_repaint();
    EXPECT_TRUE(ctx.repaint_pending());
    ctx.begin_frame(1.0, true);
    EXPECT_TRUE(std::isinf(ctx.time_until_repaint()));
    // From another thread too.
    std::thread([&] { ctx.request_repaint_after(0.25); }).join();
    EXPECT_LE(ctx.time_until_repaint(), 0.25);
}

// What the toolkit keeps of an ImGui context ends with it: the next context
// hands out none of the last one's fonts (they were freed with its atlas),
// characters, sizes asked for, animations or tooltip hover.
TEST(ToolkitContext, ANewImGuiContextKeepsNothingOfTheLastOne) {
    create_imgui_context();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    build_fonts(*io.Fonts, 1.0f, "sf-pro");
    ASSERT_TRUE(io.Fonts->Build());
    ASSERT_NE(font(FontFamily::Proportional, 13).font, nullptr);
    font(FontFamily::Bold, 31);  // a size not baked: asked for at the next install
    EXPECT_TRUE(note_shown_text("\xCE\xA3"));
    set_animation_time(1);
    animate_value(anim_id("width"), 10, 1);
    animate_value(anim_id("width"), 20, 1);
    hm::app::tooltip_wait(7, 1.0, 5);
    destroy_imgui_context();

    create_imgui_context();
    EXPECT_EQ(font(FontFamily::Proportional, 13).font, nullptr);
    EXPECT_EQ(installed_typeface(), "");
    const auto sizes = baked_font_sizes(FontFamily::Bold);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 31.0f), 0);
    EXPECT_TRUE(note_shown_text("\xCE\xA3"));
    EXPECT_EQ(animation_value(anim_id("width"), -1), -1);
    EXPECT_EQ(animation_time(), 0);
    EXPECT_DOUBLE_EQ(hm::app::tooltip_wait(7, 1.2, 6), hm::app::kTooltipDelay);
    destroy_imgui_context();
}

class FeederTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_imgui_context();
        ImGuiFeeder::install_key_map(ImGui::GetIO());
    }
    void TearDown() override { destroy_imgui_context(); }
};

TEST_F(FeederTest, PressAndReleaseInOneFrameAreSpreadOverTwo) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiFeeder feeder;
    // A click: move, press, release in one frame.
    std::vector<RawEvent> frame1 = {RawEvent::pointer_moved({10, 20}),
                                    RawEvent::pointer_button(PointerButton::Primary, true, {10, 20}),
                                    RawEvent::pointer_button(PointerButton::Primary, false, {10, 20})};
    EXPECT_TRUE(feeder.feed(io, frame1));
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 10);
    EXPECT_FALSE(feeder.feed(io, {}));
    EXPECT_FALSE(io.MouseDown[0]);

    // Two presses of one key in one frame take three frames; text is not held back.
    std::vector<RawEvent> keys = {
        RawEvent::key_event(Key::ArrowDown, true), RawEvent::key_event(Key::ArrowDown, false),
        RawEvent::key_event(Key::ArrowDown, true), RawEvent::key_event(Key::ArrowDown, false)};
    int k = int(Key::ArrowDown);
    EXPECT_TRUE(feeder.feed(io, keys));
    EXPECT_TRUE(io.KeysDown[k]);
    EXPECT_TRUE(feeder.feed(io, {}));
    EXPECT_FALSE(io.KeysDown[k]);
    EXPECT_TRUE(feeder.feed(io, {}));
    EXPECT_TRUE(io.KeysDown[k]);
    EXPECT_FALSE(feeder.feed(io, {}));
    EXPECT_FALSE(io.KeysDown[k]);

    // A move after a press waits for the next frame, so the press lands where it happened.
    std::vector<RawEvent> drag = {RawEvent::pointer_button(PointerButton::Primary, true, {0, 0}),
                                  RawEvent::pointer_moved({50, 0})};
    EXPECT_TRUE(feeder.feed(io, drag));
    EXPECT_EQ(io.MousePos.x, 0);
    EXPECT_FALSE(feeder.feed(io, {}));
    EXPECT_EQ(io.MousePos.x, 50);
    EXPECT_TRUE(io.MouseDown[0]);
}

TEST_F(FeederTest, CommandModifierReachesImGuiAsCtrl) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiFeeder feeder;
    Modifiers cmd;
    cmd.command = true;
    feeder.feed(io, {RawEvent::key_event(Key::K, true, cmd)});
    EXPECT_TRUE(io.KeyCtrl);
    feeder.feed(io, {RawEvent::pointer_button(PointerButton::Primary, true, {1, 1})});
    EXPECT_FALSE(io.KeyCtrl);  // pointer events carry their own (empty) modifiers
}

TEST(Keys, NamesOfOneGroupMeanOneKey) {
    struct Case {
        const char* name;
        Key key;
    } cases[] = {{"ArrowDown", Key::ArrowDown},
                 {"Down", Key::ArrowDown},
                 {"⏷", Key::ArrowDown},
                 {"k", Key::K},
                 {"K", Key::K},
                 {"KeyK", Key::K},
                 {"Numpad7", Key::Num7},
                 {"Digit7", Key::Num7},
                 {"−", Key::Minus},
                 {"\\", Key::Backslash},
                 {"`", Key::Backtick},
                 {"F35", Key::F35},
                 {"Standby", Key::Sleep},
                 {"Apps", Key::ContextMenu},
                 {"Esc", Key::Escape}};
    for (const auto& c : cases) {
        auto k = key_from_name(c.name);
        ASSERT_TRUE(k.has_value()) << c.name;
        EXPECT_EQ(*k, c.key) << c.name;
    }
    for (const char* bad : {"cmd", "arrowdown", "Keyk", ";", " ", "F36", ""})
        EXPECT_FALSE(key_from_name(bad).has_value()) << bad;
}

// SDL's key codes of the keys the program acts on: a swapped pair would move
// the selection the wrong way or type the wrong bracket.
TEST(Keys, SdlKeyCodesMeanTheirKeys) {
    struct Case {
        SDL_Keycode code;
        Key key;
    } cases[] = {{SDLK_LEFT, Key::ArrowLeft},
                 {SDLK_RIGHT, Key::ArrowRight},
                 {SDLK_UP, Key::ArrowUp},
                 {SDLK_DOWN, Key::ArrowDown},
                 {SDLK_HOME, Key::Home},
                 {SDLK_END, Key::End},
                 {SDLK_RETURN, Key::Enter},
                 {SDLK_KP_ENTER, Key::Enter},
                 {SDLK_SPACE, Key::Space},
                 {SDLK_ESCAPE, Key::Escape},
                 {SDLK_TAB, Key::Tab},
                 {SDLK_BACKSPACE, Key::Backspace},
                 {SDLK_DELETE, Key::Delete},
                 {SDLK_LEFTBRACKET, Key::OpenBracket},
                 {SDLK_RIGHTBRACKET, Key::CloseBracket},
                 {SDLK_SLASH, Key::Slash},
                 {SDLK_a, Key::A},
                 {SDLK_f, Key::F},
                 {SDLK_k, Key::K},
                 {SDLK_z, Key::Z},
                 {SDLK_0, Key::Num0},
                 {SDLK_9, Key::Num9},
                 {SDLK_KP_0, Key::Num0},
                 {SDLK_KP_1, Key::Num1},
                 {SDLK_F1, Key::F1},
                 {SDLK_F12, Key::F12},
                 {SDLK_PAGEUP, Key::PageUp},
                 {SDLK_PAGEDOWN, Key::PageDown}};
    for (const auto& c : cases)
        EXPECT_EQ(key_name(key_from_sdl(c.code, 0)), key_name(c.key)) << "SDL key " << c.code;
}

// A press reads as the key of the character it types in the active layout;
// a key that types no named character keeps the key SDL named, else its
// name in the keyboard's Latin layout, else, on a keyboard with no Latin
// layout, the key of its place on a US keyboard.
TEST(Keys, APressReadsAsWhatItTypesInTheActiveLayout) {
    constexpr KeyReading kNoLatin{0, 0, false};
    struct Case {
        KeyReading reading;
        Key named;
        int scancode;
        Key reads;
    } cases[] = {
        {{'/'}, Key::Slash, SDL_SCANCODE_SLASH, Key::Slash},          // "/" in the us or gr layout
        {{'.'}, Key::Slash, SDL_SCANCODE_SLASH, Key::Period},         // the same key in the ru layout
        {{'/'}, Key::Backslash, SDL_SCANCODE_BACKSLASH, Key::Slash},  // Shift and the "\" key of ru
        {{'?'}, Key::Slash, SDL_SCANCODE_SLASH, Key::Questionmark},   // Shift and "/" of us
        {{'K'}, Key::K, SDL_SCANCODE_K, Key::K},                      // Shift and K
        {{'k'}, Key::K, SDL_SCANCODE_K, Key::K},
        {{';'}, Key::Num4, SDL_SCANCODE_4, Key::Semicolon},        // Shift and 4 of ru
        {{'"'}, Key::Quote, SDL_SCANCODE_APOSTROPHE, Key::Quote},  // a character without a key of its own
        {{0}, Key::K, SDL_SCANCODE_K, Key::K},                     // "л" in us,ru: K stays K (Ctrl+K)
        {{0}, Key::OpenBracket, SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket},  // "х" in us,ru
        {{0}, Key::Enter, SDL_SCANCODE_RETURN, Key::Enter},
        {{' '}, Key::Space, SDL_SCANCODE_SPACE, Key::Space},
        // SDL read the Cyrillic layout and named nothing.
        {{0, 'k'}, Key::None, SDL_SCANCODE_K, Key::K},             // "л" in ru,us
        {{0, 'z'}, Key::None, SDL_SCANCODE_Y, Key::Z},             // de,ru: the Latin layout's own name
        {{0, 0}, Key::None, SDL_SCANCODE_LEFTBRACKET, Key::None},  // "ü" of de: no Latin name
        // ru or gr alone: the place on the keyboard.
        {kNoLatin, Key::None, SDL_SCANCODE_A, Key::A},                        // "ф" (Ctrl+A)
        {kNoLatin, Key::None, SDL_SCANCODE_K, Key::K},                        // "л", "κ" (Ctrl+K)
        {kNoLatin, Key::None, SDL_SCANCODE_F, Key::F},                        // "а", "φ"
        {kNoLatin, Key::None, SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket},    // "х"
        {kNoLatin, Key::None, SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},  // "ъ"
        {kNoLatin, Key::None, SDL_SCANCODE_0, Key::Num0},
        {kNoLatin, Key::None, SDL_SCANCODE_F5, Key::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_name(key_in_layout(c.reading, c.named, c.scancode)), key_name(c.reads))
            << int(c.reading.character) << " " << int(c.reading.latin) << " " << key_name(c.named) << " "
            << c.scancode;
}

TEST(Screenshot, RowsAreFlippedTopDown) {
    Image img;
    img.width = 1;
    img.height = 3;
    img.rgba = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    flip_rows(img);
    EXPECT_EQ(img.rgba[0], 3);
    EXPECT_EQ(img.rgba[4], 2);
    EXPECT_EQ(img.rgba[8], 1);
}

#include <imgui_internal.h>

#include <stdexcept>

#include "app/toolkit/layers.h"
#include "app/toolkit/window.h"

namespace {

class ScriptedApp : public ShellApp {
public:
    std::function<void()> body;
    void update(UiContext&, Frame&) override { body(); }
};

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override { create_imgui_context(); }
    void TearDown() override { destroy_imgui_context(); }
    void frame(double t) {
        RawInput in;
        in.time = t;
        run_headless_frame(app, ui, in, 800, 600);
    }
    ScriptedApp app;
    UiContext ui;
};

int display_index(const char* name_part) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Windows.Size; ++i)
        if (std::string(g.Windows[i]->Name).find(name_part) != std::string::npos) return i;
    return -1;
}

}  // namespace

TEST_F(HeadlessTest, AnExceptionInsideAFrameEndsTheFrameCleanly) {
    app.body = [] {
        begin_layer(Layer::Page, "library", ImVec2(0, 0), ImVec2(100, 100));
        ImGui::BeginChild("inner");
        throw std::runtime_error("page fault");
    };
    EXPECT_NO_THROW(frame(0.1));
    bool ran = false;
    app.body = [&] {
        begin_layer(Layer::Page, "library", ImVec2(0, 0), ImVec2(100, 100));
        end_layer();
        ran = true;
    };
    EXPECT_NO_THROW(frame(0.2));
    EXPECT_TRUE(ran);
}

TEST_F(HeadlessTest, LayersKeepTheirOrderWhateverWasDrawnOrFocusedFirst) {
    app.body = [] {
        begin_layer(Layer::Dialog, "confirm", ImVec2(0, 0), ImVec2(800, 600));
        end_layer();
        begin_layer(Layer::Page, "library", ImVec2(0, 0), ImVec2(800, 600));
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
        end_layer();
        layer_draw_list(Layer::Background);
        layer_draw_list(Layer::Particles);
    };
    frame(0.1);
    frame(0.2);
    int bg = display_index("layer.background"), page = display_index("layer.page"),
        dialog = display_index("layer.dialog"), particles = display_index("layer.particles");
    ASSERT_GE(bg, 0);
    EXPECT_LT(bg, page);
    EXPECT_LT(page, dialog);
    EXPECT_LT(dialog, particles);
}

#include "app/toolkit/shapes.h"

TEST_F(HeadlessTest, ShapesPaintedSinceAMarkAreTranslated) {
    float before_x = 0, moved_x = 0;
    app.body = [&] {
        begin_layer(Layer::Page, "library", ImVec2(0, 0), ImVec2(400, 400));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_WHITE);
        ShapeMark mark = mark_shapes(Layer::Page);
        dl->AddRectFilled(ImVec2(30, 30), ImVec2(40, 40), IM_COL32_WHITE);
        end_layer();
        translate_shapes_since(mark, ImVec2(5, 0));
        before_x = dl->VtxBuffer[0].pos.x;
        moved_x = dl->VtxBuffer[dl->VtxBuffer.Size - 4].pos.x;
    };
    frame(0.1);
    EXPECT_FLOAT_EQ(before_x, 10);
    EXPECT_FLOAT_EQ(moved_x, 35);
}
