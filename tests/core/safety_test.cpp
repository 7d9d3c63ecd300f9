#include "core/base/safety.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using namespace hm::core;

TEST(SafeFileName, Table) {
    const std::string e200(200, 'e');
    std::string astral61;
    for (int i = 0; i < 61; ++i) astral61 += "\xF0\x9D\x90\x80";  // U+1D400, two UTF-16 units each
    struct Case {
        std::string name, fallback, expected;
    } cases[] = {
        {"/some/where/Boom.MP3", "sound", "Boom.mp3"},
        {"a:b*c?d.mp3", "sound", "abcd.mp3"},
        {"\xF0\x9F\x92\xA5 \xE2\x9C\xA8 \xF0\x9F\x8E\xB5.mp3", "sound", "sound.mp3"},   // emoji and blanks
        {"\xEF\xBC\xA2\xEF\xBD\x8F\xEF\xBD\x8F\xEF\xBD\x8D.wav", "sound", "Boom.wav"},  // full-width letters
        {"caf\xC3\xA9.mp3", "sound", "caf\xC3\xA9.mp3"},                                // composed, as typed
        {"cafe\xCC\x81.mp3", "sound", "caf\xC3\xA9.mp3"},             // a decomposed name too
        {"\xEF\xAC\x81re.mp3", "sound", "fire.mp3"},                  // the compatibility fold still applies
        {"caf\xE9 crowd.mp3", "sound", "caf\xEF\xBF\xBD crowd.mp3"},  // a Latin-1 byte is replaced
        {"....mp3", "sound", "sound.mp3"},                            // three dots then .mp3
        {".hidden.mp3", "sound", "hidden.mp3"},
        {"   .mp3", "download", "download.mp3"},
        {"noext", "sound", "noext"},
        {".mp3", "sound", "mp3"},
        {"a..b...c.mp3", "sound", "a.b.c.mp3"},
        {"a \t\n b.mp3", "sound", "a b.mp3"},
        {"name.M?3", "sound", "name.m?3"},  // the extension is not filtered
        {e200 + ".mp3", "sound", std::string(120, 'e') + ".mp3"},
        {"zwj\xE2\x80\x8Dsel\xEF\xB8\x8F\x01\x1F\x7F.mp3", "sound", "zwjsel\x7F.mp3"},
        {"", "sound", "sound"},
        {"x/", "sound", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name, c.fallback), c.expected) << c.name;
    // 61 characters above U+FFFF (two UTF-16 units each, no decomposition) would keep 60 of
    // them, but 240 bytes leave too little room on Linux: the whole name stays within 200 bytes.
    std::string cjk61;
    for (int i = 0; i < 61; ++i) cjk61 += "\xF0\xA0\x80\x80";  // U+20000
    EXPECT_EQ(safe_file_name(cjk61 + ".mp3", "sound"), cjk61.substr(0, 49 * 4) + ".mp3");
    // Thirty of them fit whole.
    EXPECT_EQ(safe_file_name(cjk61.substr(0, 30 * 4) + ".mp3", "sound"), cjk61.substr(0, 30 * 4) + ".mp3");
    EXPECT_EQ(truncate_chars(astral61, 60), astral61.substr(0, 60 * 4 / 2));
    EXPECT_EQ(truncate_chars(astral61, 121), astral61.substr(0, 60 * 4));
    EXPECT_EQ(truncate_chars("ab\xF0\x9D\x90\x80", 3), "ab");
}

TEST(TextFilters, ExtraCharactersAndWhitespace) {
    EXPECT_EQ(strip_unsafe_chars("a@b#c|d", "@#"), "abcd");
    EXPECT_EQ(collapse_whitespace("a  b\xE3\x80\x80\tc", '-'), "a-b-c");
    EXPECT_EQ(collapse_dot_runs("..a...b."), ".a.b.");
    EXPECT_EQ(unicode_lower("\xC4\xB0STANBUL \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xC3\x89LAN"),
              "i\xCC\x87stanbul \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xC3\xA9lan");
    EXPECT_EQ(trim_unicode_whitespace("\xC2\x85 x \xC2\xA0"), "x");
    EXPECT_EQ(trim_unicode_whitespace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // U+FEFF is not White_Space
}

TEST(ConfinedPaths, Table) {
    struct Case {
        std::string folder, path;
        bool ok;
        std::string expected;
    } cases[] = {
        {"/lib", "a/../b.mp3", true, "/lib/b.mp3"}, {"/lib", "../x", false, ""},
        {"/lib", "/lib/x", true, "/lib/x"},         {"/lib", "", true, "/lib"},
        {"/lib", "/library-old/x", false, ""},      {"/lib", "../lib-other/x", false, ""},
        {"/lib/", "./a//b/", true, "/lib/a/b"},     {"/lib", "/etc/passwd", false, ""},
        {"/lib", "a/../../lib/c", true, "/lib/c"},
    };
    for (const auto& c : cases) {
        auto r = resolve_within(c.folder, c.path);
        ASSERT_EQ(r.ok(), c.ok) << c.folder << " " << c.path;
        if (c.ok)
            EXPECT_EQ(r.value(), c.expected);
        else
            EXPECT_EQ(r.error(), "Path escapes allowed directory");
    }
    EXPECT_EQ(normalize_path("/a", "../../.."), "/");
    EXPECT_FALSE(path_is_within("/lib", "/library-old/x"));
    EXPECT_TRUE(path_is_within("/lib", "/lib"));
}

// A relative folder is read from the working folder by both the placing
// and the check, so what resolve_within makes of it is within it.
TEST(ConfinedPaths, RelativeFolderUsesTheWorkingFolder) {
    char* old = ::getcwd(nullptr, 0);
    for (const char* cwd : {"/tmp", "/"}) {
        ASSERT_EQ(::chdir(cwd), 0);
        const std::string here = std::string(cwd) == "/" ? "" : cwd;
        auto r = resolve_within("lib", "x");
        ASSERT_TRUE(r.ok()) << cwd;
        EXPECT_EQ(r.value(), here + "/lib/x");
        EXPECT_TRUE(path_is_within("lib", here + "/lib/x")) << cwd;
        EXPECT_TRUE(path_is_within("lib", "lib/a/../x")) << cwd;
        EXPECT_TRUE(path_is_within(here + "/lib", "lib/x")) << cwd;
        EXPECT_FALSE(resolve_within("lib", "../x").ok()) << cwd;
        EXPECT_FALSE(resolve_within("./lib", "../lib-other/x").ok()) << cwd;
    }
    ASSERT_EQ(::chdir("/tmp"), 0);
    EXPECT_FALSE(path_is_within("lib", "/lib/x"));  // /lib is not /tmp/lib
    ASSERT_EQ(::chdir(old), 0);
    free(old);
}
