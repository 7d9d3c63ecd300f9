// Which characters the fonts bake: the fixed blocks and what is shown.
#include "app/toolkit/glyphs.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>

#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/paint_trace.h"
#include "app/toolkit/window.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/widgets.h"
#include "tests/app/paint_trace_reader.h"

using namespace hm::app::toolkit;

namespace {

// The noted characters belong to an ImGui context: each test has its own.
class Glyphs : public ::testing::Test {
protected:
    void SetUp() override { create_imgui_context(); }
    void TearDown() override { destroy_imgui_context(); }
};

}  // namespace

TEST_F(Glyphs, ShownTextAddsItsCharactersOnce) {
    struct Case {
        const char* text;
        bool added;
    } cases[] = {
        {"Door slam", false},                                // Latin is always there
        {"Caf\xC3\xA9 \xE2\x80\x8A", false},                 // Latin-1, hair space
        {"\xCE\xA3\xCE\xB1", true},                          // Greek "Σα"
        {"\xCE\xA3", false},                                 // already noted
        {"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C", true},  // Cyrillic "Дверь"
        {"\xE1\xBB\x87", true},                              // Vietnamese "ệ"
        {"\xC7\x8D", true},                                  // Latin Extended-B "Ǎ"
        {"\xE9\x9F\xB3", true},                              // CJK "音"
        {"\xF0\x9F\x94\x8A", false},                         // above U+FFFF: drawn as U+FFFD
        {"\xFF\xFE", false},                                 // malformed bytes: U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(note_shown_text(c.text), c.added) << c.text;
    const std::vector<ImWchar>& r = baked_ranges();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), 0);
    auto baked = [&](ImWchar cp) {
        for (size_t i = 0; i + 1 < r.size(); i += 2)
            if (cp >= r[i] && cp <= r[i + 1]) return true;
        return false;
    };
    for (ImWchar cp : {0x41, 0xE9, 0x200A, 0x2026, 0xFFFD, 0x3A3, 0x3B1, 0x414, 0x44C, 0x1EC7, 0x1CD, 0x97F3})
        EXPECT_TRUE(baked(cp)) << std::hex << cp;
    for (ImWchar cp : {0x3B2, 0x4E00, 0x1F50}) EXPECT_FALSE(baked(cp)) << std::hex << cp;
}

// Names in every script the fallbacks cover get real glyphs, not the "?" of
// a missing one, in every family.
TEST_F(Glyphs, EveryScriptOfShownNamesGetsARealGlyph) {
    const char* names[] = {
        "Door slam",
        "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C",                                  // Cyrillic "Дверь"
        "\xCE\x92\xCF\x81\xCE\xBF\xCE\xBD\xCF\x84\xCE\xAE",                          // Greek "Βροντή"
        "\xE9\x9F\xB3\xE3\x81\xAE\xE3\x82\xB5\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\x89",  // "音のサウンド"
        "\xEC\x86\x8C\xEB\xA6\xAC",                                                  // Korean "소리"
        "\xD8\xB5\xD9\x88\xD8\xAA",                                                  // Arabic "صوت"
        "Ti\xE1\xBA\xBFng \xC4\x91\xE1\xBB\x99ng",  // Vietnamese "Tiếng động"
    };
    for (const char* n : names) note_shown_text(n);
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    build_fonts(*io.Fonts, 1.0f, "sf-pro");
    ASSERT_TRUE(io.Fonts->Build());
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Bold, FontFamily::Mono}) {
        ImFont* f = font(family, 13).font;
        ASSERT_NE(f, nullptr);
        for (const char* n : names) {
            const char* s = n;
            const char* end = n + strlen(n);
            while (s < end) {
                unsigned int c = 0;
                s += ImTextCharFromUtf8(&c, s, end);
                if (c == ' ') continue;
                EXPECT_NE(f->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << n << " U+" << std::hex << c << " family " << int(family);
            }
        }
    }
}

// A frame that meets characters the fonts have not baked draws them as
// U+FFFD, so it is not shown; the next one has them. Typed characters are
// baked before the frame that inserts them, so that frame shows them.
TEST_F(Glyphs, NoShownFrameDrawsACharacterTheFontsCouldHaveBaked) {
    char dir[] = "/tmp/hm-glyph-frames-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string trace = std::string(dir) + "/trace.txt";
    auto ui = std::make_shared<UiContext>();
    set_current_context(ui);
    install_fonts(*ui, "sf-pro");
    set_paint_trace_file(trace);

    struct Body : ShellApp {
        std::string shown = "Door";
        std::string typed;
        void update(UiContext&, Frame&) override {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
            const hm::app::FontRef f = hm::app::ui_font(FontFamily::Proportional, 13);
            hm::app::paint_text(ImGui::GetWindowDrawList(), shown, f, hm::app::kWhite, ImVec2(10, 10));
            hm::app::edit_text(hm::app::theme_from_settings(hm::app::default_settings()), "typed", typed,
                               "Type", ImRect(10, 40, 300, 60), ImRect(0, 36, 310, 64), f, false,
                               !ImGui::IsAnyItemActive());
            ImGui::End();
        }
    } app;
    double t = 1;
    auto frame = [&](std::vector<RawEvent> events = {}) {
        RawInput in;
        in.time = (t += 1.0 / 60);
        in.focused = true;
        in.events = std::move(events);
        run_headless_frame(app, *ui, in, 400, 300);
        return hm::testing::PaintTrace::read(trace);
    };
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_TRUE(frame().first("Door"));

    app.shown = "\xD0\x93\xD1\x80\xD0\xBE\xD0\xBC";  // "Гром": the fonts have no Cyrillic yet
    EXPECT_TRUE(frame().first("Door")) << "the frame that met the new characters was shown";
    EXPECT_TRUE(frame().first(app.shown)) << "the next frame does not show them with their glyphs";

    const std::string greek = "\xCE\xA3";  // "Σ", typed
    const auto typed = frame({RawEvent::text_event(greek)});
    EXPECT_EQ(app.typed, greek);
    EXPECT_TRUE(typed.first(greek)) << "the frame that inserted the typed character was not shown with it";
    EXPECT_FALSE(typed.any_text_contains("\xEF\xBF\xBD"));

    set_paint_trace_file("");
    set_current_context(nullptr);
    std::filesystem::remove_all(dir);
}
