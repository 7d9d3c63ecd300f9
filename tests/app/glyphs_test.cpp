// Which characters the fonts bake: the fixed blocks and what is shown.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <cstring>

#include "app/toolkit/fonts.h"
#include "app/toolkit/glyphs.h"

using namespace hm::app::toolkit;

TEST(Glyphs, ShownTextAddsItsCharactersOnce) {
    clear_noted_glyphs();
    struct Case {
        const char* text;
        bool added;
    } cases[] = {
        {"Door slam", false},                  // Latin is always there
        {"Caf\xC3\xA9 \xE2\x80\x8A", false},  // Latin-1, hair space
        {"\xCE\xA3\xCE\xB1", true},            // Greek "Σα"
        {"\xCE\xA3", false},                   // already noted
        {"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C", true},  // Cyrillic "Дверь"
        {"\xE1\xBB\x87", true},                // Vietnamese "ệ"
        {"\xC7\x8D", true},                    // Latin Extended-B "Ǎ"
        {"\xE9\x9F\xB3", true},                // CJK "音"
        {"\xF0\x9F\x94\x8A", false},           // above U+FFFF: drawn as U+FFFD
        {"\xFF\xFE", false},                   // malformed bytes: U+FFFD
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
    clear_noted_glyphs();
}

// Names in every script the fallbacks cover get real glyphs, not the "?" of
// a missing one, in every family.
TEST(Glyphs, EveryScriptOfShownNamesGetsARealGlyph) {
    clear_noted_glyphs();
    const char* names[] = {
        "Door slam",
        "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C",                // Cyrillic "Дверь"
        "\xCE\x92\xCF\x81\xCE\xBF\xCE\xBD\xCF\x84\xCE\xAE",        // Greek "Βροντή"
        "\xE9\x9F\xB3\xE3\x81\xAE\xE3\x82\xB5\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\x89",  // "音のサウンド"
        "\xEC\x86\x8C\xEB\xA6\xAC",                                // Korean "소리"
        "\xD8\xB5\xD9\x88\xD8\xAA",                                // Arabic "صوت"
        "Ti\xE1\xBA\xBFng \xC4\x91\xE1\xBB\x99ng",                 // Vietnamese "Tiếng động"
    };
    for (const char* n : names) note_shown_text(n);
    ImGui::CreateContext();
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
    ImGui::DestroyContext();
    clear_noted_glyphs();
}
