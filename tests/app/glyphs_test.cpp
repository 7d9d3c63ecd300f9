// Which characters the fonts bake: the fixed blocks and what is shown.
#include <gtest/gtest.h>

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
