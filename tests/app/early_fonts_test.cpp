// The fonts baked on a thread of their own while the window is made: the
// shell takes them only when they are the bake it would make itself.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/glyphs.h"

using namespace hm::app::toolkit;

namespace {

void wait_for_early_bake() {
    for (int i = 0; i < 6000 && early_fonts_pending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(early_fonts_pending());
}

// Family, size, glyph count, pixel size and the advance of "W" of every
// baked font, as font() hands them out.
std::vector<std::tuple<int, float, int, float, float>> baked_fonts() {
    std::vector<std::tuple<int, float, int, float, float>> out;
    for (int f = 0; f < 5; ++f)
        for (float size : baked_font_sizes(FontFamily(f))) {
            ImFont* font = hm::app::toolkit::font(FontFamily(f), size).font;
            if (!font) continue;
            const ImFontGlyph* w = font->FindGlyphNoFallback('W');
            out.emplace_back(f, size, font->Glyphs.Size, font->FontSize, w ? w->AdvanceX : -1.0f);
        }
    return out;
}

// The window's ImGui context exists before the App hands its typeface to
// the installer and the first frame takes the early bake.
class EarlyFonts : public ::testing::Test {
protected:
    void SetUp() override { create_imgui_context(); }
    void TearDown() override { destroy_imgui_context(); }
};

}  // namespace

TEST_F(EarlyFonts, TheBakeBeforeTheWindowMatchesTheOneOnTheMainThreadOrIsDropped) {
    UiContext ui;

    start_early_fonts("sf-pro", 1.0f);
    wait_for_early_bake();
    install_fonts(ui, "sf-pro");
    ImFontAtlas* early = take_early_fonts(1.0f);
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(early->IsBuilt());
    EXPECT_EQ(installed_typeface(), "sf-pro");
    const auto from_early = baked_fonts();
    ASSERT_FALSE(from_early.empty());
    // Taken once: the next bake is the shell's own.
    EXPECT_EQ(take_early_fonts(1.0f), nullptr);

    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    build_fonts(*io.Fonts, 1.0f, "sf-pro");
    ASSERT_TRUE(io.Fonts->Build());
    EXPECT_EQ(baked_fonts(), from_early);
    IM_DELETE(early);

    // Another typeface, another density, or characters noted since the
    // start: the early bake is not what the installer asks for.
    struct Case {
        const char* early_typeface;
        float early_density;
        const char* shown;
    } cases[] = {{"serif", 1.0f, nullptr}, {"sf-pro", 2.0f, nullptr}, {"sf-pro", 1.0f, "\xCE\xA3"}};
    for (const Case& c : cases) {
        start_early_fonts(c.early_typeface, c.early_density);
        wait_for_early_bake();
        if (c.shown) note_shown_text(c.shown);
        install_fonts(ui, "sf-pro");
        EXPECT_EQ(take_early_fonts(1.0f), nullptr) << c.early_typeface << " " << c.early_density;
        EXPECT_FALSE(early_fonts_pending());
        clear_noted_glyphs();
    }
}

// A size or a character met in the frame that changed the typeface bakes
// again in the new typeface, never in the one baked before it.
TEST_F(EarlyFonts, ASizeOrCharacterMetAfterATypefaceChangeKeepsTheNewTypeface) {
    UiContext ui;
    set_current_context(std::shared_ptr<UiContext>(&ui, [](UiContext*) {}));
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    auto bake = [&] {
        FontInstaller installer;
        if (!ui.take_fonts_dirty(installer)) return false;
        io.Fonts->Clear();
        installer(*io.Fonts, 1.0f);
        return io.Fonts->Build();
    };
    install_fonts(ui, "sf-pro");
    ASSERT_TRUE(bake());
    ASSERT_EQ(installed_typeface(), "sf-pro");
    struct Case {
        const char* typeface;
        bool by_size;
    } cases[] = {{"rounded", true}, {"serif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeface);
        install_fonts(ui, c.typeface);  // the frame's typeface change
        if (c.by_size)
            (void)font(FontFamily::Bold, 31.25f);  // a size not baked yet, in the same frame
        else
            note_shown_text("\xCE\xA3");  // a character not baked yet
        ASSERT_TRUE(bake());
        EXPECT_EQ(installed_typeface(), c.typeface);
        EXPECT_FALSE(ui.fonts_pending());
    }
    clear_noted_glyphs();
    set_current_context(nullptr);
}
