/*
 * Checks how titles and file names are turned into a slug, a category, tags and a description. A
 * title is first cleaned of bracketed parts, stop words and punctuation; the slug, the title's
 * tags and the description follow from what is left, while the category rules also look at the
 * description and the given tags. A file name loses its extension and then takes the same path.
 * Display names and the simpler category lookup by file name have rules and fallbacks of their
 * own. The last test calls the categorizer from several threads at once.
 */
#include "core/import/categorizer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hm::core;

// Each row follows one title through the whole result, so a change to the cleaning step shows up
// in several columns at once.
TEST(CategorizeLink, Table) {
    using V = std::vector<std::string>;
    struct Case {
        std::string title, description;
        // Given tags come after the title's words, trimmed and in lower case. Those already
        // present are skipped, and so are a one-letter tag and one of twenty letters. The list
        // ends at six: with three title words, "golf" no longer fits.
        V given;
        // A title with nothing left gets the slug "untitled-sound", and one that matches no rule
        // lands in Cinematic / Epic. "Hitchcock" is such a case: "hit" counts as a word of its
        // own, as in "Big hit!", whereas "Microwaves" does match inside the word.
        std::string slug, category, subcategory;
        // Title words of one or two characters, such as "10" or "x", give no tag, though a given
        // tag of two letters like " OK " is kept.
        V tags;
        // Starts with the cleaned title as it stands. Dropping "&" leaves two spaces here, which
        // the slug folds into one hyphen, and an empty title leaves the text starting with a
        // space.
        std::string description_out;
    } cases[] = {
        {"Door Slam (Free Download) [HD]",
         "",
         {},
         "door-slam",
         "Realistic",
         "Doors",
         {"door", "slam"},
         "Door Slam — Realistic / Doors sound."},
        {"Epic Cinematic Boom Impact [HD] (2024)",
         "",
         {},
         "cinematic-boom-impact",
         "Cinematic",
         "Boom",
         {"cinematic", "boom", "impact"},
         "Cinematic Boom Impact — Cinematic / Boom sound."},
        {"Rain & Thunder Ambience 10 Hours",
         "",
         {},
         "rain-thunder-ambience-10-hours",
         "Ambience",
         "Weather",
         {"rain", "thunder", "ambience", "hours"},
         "Rain  Thunder Ambience 10 Hours — Ambience / Weather sound."},
        {"Hello, World!",
         "",
         {},
         "hello-world",
         "Cinematic",
         "Epic",
         {"hello", "world"},
         "Hello World — Cinematic / Epic sound."},
        {"[Free] (HD) SFX Download",
         "",
         {},
         "untitled-sound",
         "Cinematic",
         "Epic",
         {},
         " — Cinematic / Epic sound."},
        {"Hitchcock",
         "",
         {},
         "hitchcock",
         "Cinematic",
         "Epic",
         {"hitchcock"},
         "Hitchcock — Cinematic / Epic sound."},
        {"Big hit!",
         "",
         {},
         "big-hit",
         "Transitions",
         "Hit",
         {"big", "hit"},
         "Big hit — Transitions / Hit sound."},
        // Rules see the description and the tags too; a \b belongs to its own alternative.
        {"Room",
         "suburban night",
         {},
         "room",
         "Ambience",
         "Urban",
         {"room"},
         "Room — Ambience / Urban sound."},
        {"Microwaves",
         "",
         {},
         "microwaves",
         "Ambience",
         "Nature",
         {"microwaves"},
         "Microwaves — Ambience / Nature sound."},
        {"Ping",
         "",
         {"sound effects", "a", std::string(20, 'x'), " OK ", "Ping"},
         "ping",
         "Cinematic",
         "Epic",
         {"ping", "ok"},
         "Ping — Cinematic / Epic sound."},
        {"alpha bravo charlie",
         "",
         {"delta", "echo", "foxtrot", "golf"},
         "alpha-bravo-charlie",
         "Cinematic",
         "Epic",
         {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"},
         "alpha bravo charlie — Cinematic / Epic sound."},
        {"boom boom -- x",
         "",
         {"Boom"},
         "boom-boom-x",
         "Cinematic",
         "Boom",
         {"boom"},
         "boom boom -- x — Cinematic / Boom sound."},
    };
    for (const auto& c : cases) {
        Categorization got = categorize_link(c.title, c.description, c.given);
        EXPECT_EQ(got.slug, c.slug) << c.title;
        EXPECT_EQ(got.category, c.category) << c.title;
        EXPECT_EQ(got.subcategory, c.subcategory) << c.title;
        // The vectors are compared in order, so title words before given tags is part of what is
        // checked.
        EXPECT_EQ(got.tags, c.tags) << c.title;
        EXPECT_EQ(got.description, c.description_out) << c.title;
    }
    // The slug is cut at 60 and may end in "-".
    std::string long_title;
    std::string twelve;
    // Thirteen words of four letters, joined by hyphens, make 64 characters. The first 60 are
    // twelve times "abcd-", so the cut falls just after a hyphen, which stays.
    for (int i = 0; i < 13; ++i) long_title += "abcd ";
    for (int i = 0; i < 12; ++i) twelve += "abcd-";
    EXPECT_EQ(categorize_link(long_title, "", {}).slug, twelve);
    EXPECT_EQ(categorize_link(std::string(70, 'q'), "", {}).slug, std::string(60, 'q'));
}

// Letters, marks and digits of every script are kept where ASCII ones are;
// everything else (punctuation of any script, symbols, emoji) goes, and the
// stop words, the bracket rule and the fallback slug are as for ASCII titles.
TEST(CategorizeLink, LettersOfEveryScriptAreKept) {
    using V = std::vector<std::string>;
    struct Case {
        const char* title;
        // A dash outside ASCII is removed without leaving a space, so "Гром—удар" becomes one
        // word; the slug and the tags then treat it as one too.
        const char* cleaned;
        // Lower case applies beyond ASCII, to Cyrillic and full-width letters alike. A combining
        // accent stays a separate character and is not merged with its letter.
        const char* slug;
        // Word length is counted in characters, not bytes: "足音" takes six bytes but is two
        // characters long, so it stays in the slug and gives no tag.
        V tags;
        const char* category;
    } cases[] = {
        {"Гром удар", "Гром удар", "гром-удар", {"гром", "удар"}, "Cinematic"},
        {"Гром—удар SFX [Free]", "Громудар", "громудар", {"громудар"}, "Cinematic"},
        {"Βροντή (HD) καταιγίδα",
         "Βροντή καταιγίδα",
         "βροντή-καταιγίδα",
         {"βροντή", "καταιγίδα"},
         "Cinematic"},
        {"足音 Footsteps", "足音 Footsteps", "足音-footsteps", {"footsteps"}, "Foley"},
        {"「雷鳴」の音。", "雷鳴の音", "雷鳴の音", {"雷鳴の音"}, "Cinematic"},
        {"صوت الرعد!", "صوت الرعد", "صوت-الرعد", {"صوت", "الرعد"}, "Cinematic"},
        {"باب ٣", "باب ٣", "باب-٣", {"باب"}, "Cinematic"},
        {"Cafe\xCC\x81 door",
         "Cafe\xCC\x81 door",
         "cafe\xCC\x81-door",
         {"cafe\xCC\x81", "door"},
         "Realistic"},
        {"\xEF\xBC\xA2OOM d\xC3\xA9j\xC3\xA0 vu",
         "\xEF\xBC\xA2OOM d\xC3\xA9j\xC3\xA0 vu",
         "\xEF\xBD\x82oom-d\xC3\xA9j\xC3\xA0-vu",
         {"\xEF\xBD\x82oom", "d\xC3\xA9j\xC3\xA0"},
         "Cinematic"},
        {"Boom \xF0\x9F\x92\xA5 \xE2\x84\xA2", "Boom", "boom", {"boom"}, "Cinematic"},
        {"「」 (ру) 🎵", "", "untitled-sound", {}, "Cinematic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_title(c.title), c.cleaned) << c.title;
        Categorization got = categorize_link(c.title, "", {});
        EXPECT_EQ(got.slug, c.slug) << c.title;
        EXPECT_EQ(got.tags, c.tags) << c.title;
        EXPECT_EQ(got.category, c.category) << c.title;
        // Built from the result's own category and subcategory, since the table has no subcategory
        // column; what is tested is the wording and the cleaned title in it.
        EXPECT_EQ(got.description,
                  std::string(c.cleaned) + " — " + got.category + " / " + got.subcategory + " sound.")
            << c.title;
        // A file named by the title comes to the same slug.
        std::string file = std::string(c.title) + ".wav";
        EXPECT_EQ(categorize_file_name(file).slug, c.slug) << file;
    }
    // Sixty letters of any script make the slug; a letter above U+FFFF counts two.
    std::string cyrillic, wide;
    // Each of these letters takes two bytes in UTF-8, so the 60 that are kept make the 120 bytes
    // compared below.
    for (int i = 0; i < 70; ++i) cyrillic += "ж";
    for (int i = 0; i < 31; ++i) wide += "\xF0\xA0\x80\x8B";
    EXPECT_EQ(categorize_link(cyrillic, "", {}).slug, cyrillic.substr(0, 120));
    // These letters take four bytes and count two each, so 30 of the 31 fit into 60, again 120
    // bytes. The cut must fall between letters, or the slug would end in broken UTF-8.
    EXPECT_EQ(categorize_link(wide, "", {}).slug, wide.substr(0, 120));
}

// Hyphens and underscores both separate words in a file name.
TEST(CategorizeFileName, ExtensionAndSeparators) {
    auto glass = categorize_file_name("glass-break_02.wav");
    EXPECT_EQ(glass.slug, "glass-break-02");
    EXPECT_EQ(glass.category, "Cinematic");
    // "02" remains in the slug but is too short for a tag.
    EXPECT_EQ(glass.tags, (std::vector<std::string>{"glass", "break"}));
    // Losing its dot glues "v2" to the word before it, yet "whooshv2" is still recognised as a
    // whoosh.
    auto whoosh = categorize_file_name("fast_whoosh.v2.mp3");
    EXPECT_EQ(whoosh.category, "Transitions");
    EXPECT_EQ(whoosh.slug, "fast-whooshv2");  // only the last extension goes; dots are dropped
}

// A display name drops the directory, a leading track number, a closing word such as "final",
// "remix" or "master", and a version mark, then starts each word with a capital.
TEST(DisplayName, Table) {
    struct Case {
        // Only .mp3 is taken off, in either case, so "clip.wav" keeps its ending. A number goes
        // only when something follows it: "01 big_door" loses it, while "12" and "Track 2" keep
        // theirs.
        const char* in;
        // The rest of a word is put in lower case, also outside ASCII: "ÉLAN" becomes "Élan". If
        // nothing is left, the name is "Untitled Sound".
        const char* out;
    } cases[] = {
        {"01 big_door-slam_final.mp3", "Big Door Slam"},
        {"don't stop.MP3", "Don't Stop"},
        {"\xC3\xA9lan.mp3", "\xC3\x89lan"},
        {"\xC3\x89LAN.mp3", "\xC3\x89lan"},
        {"\xC3\xA9"
         "clair.mp3",
         "\xC3\x89"
         "clair"},
        {"eclair.mp3", "Eclair"},
        // Every script: "Дверь скрипит", a Greek word and a word after a CJK one.
        {"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C "
         "\xD1\x81\xD0\xBA\xD1\x80\xD0\xB8\xD0\xBF\xD0\xB8\xD1\x82.mp3",
         "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C \xD0\xA1\xD0\xBA\xD1\x80\xD0\xB8\xD0\xBF\xD0\xB8\xD1\x82"},
        {"\xCE\xB2\xCF\x81\xCE\xBF\xCE\xBD\xCF\x84\xCE\xAE.mp3",
         "\xCE\x92\xCF\x81\xCE\xBF\xCE\xBD\xCF\x84\xCE\xAE"},
        {"\xE9\x9B\xA8 rain.mp3", "\xE9\x9B\xA8 Rain"},
        {".mp3", "Untitled Sound"},
        {"/some/dir/03 - Whoosh Remix.mp3", "Whoosh"},
        {"Track 2 v2.mp3", "Track 2"},
        {"clip.wav", "Clip.wav"},
        {"hit  MASTER.mp3", "Hit"},
        {"x_y  z.mp3", "X Y Z"},
        {"12.mp3", "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_name_from_file_name(c.in), c.out) << c.in;
}

// These expectations depend on the order of the lookups and on matching inside words: "guitar"
// contains "ui" and "white" contains "hit". Reordering or adding keywords can move such names to
// another category.
TEST(CategoryFromFileName, SubstringOrder) {
    EXPECT_EQ(category_from_file_name("acoustic guitar"), "UI / Digital");
    EXPECT_EQ(category_from_file_name("white noise"), "Cinematic");
    EXPECT_EQ(category_from_file_name("Soft RAIN loop"), "Ambience");
    EXPECT_EQ(category_from_file_name("piano"), "Musical");
    // The fallback differs from that of categorize_link, which answers Cinematic / Epic.
    EXPECT_EQ(category_from_file_name("zzz"), "Uncategorized");
}

// Eight threads make 50 calls each with the same title, so shared state inside the categorizer is
// used by several threads at a time.
TEST(Categorizer, SharedPatternsFromManyThreads) {
    std::vector<std::thread> threads;
    // Atomic because the threads all add to it. Wrong answers are only counted there, and the one
    // check is made on the main thread.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (categorize_link("Door Slam", "", {}).subcategory != "Doors") ++wrong;
        });
    // Joining comes before the count is read, and before the counter that the threads hold by
    // reference goes away. Destroying a thread that is still joinable would end the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
