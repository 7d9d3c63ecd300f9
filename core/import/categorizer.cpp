// Sections: rule tables, pattern set, title cleaning, link and file-name
// categorisation, display names.
#include "core/import/categorizer.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/json.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"

namespace hm::core {

namespace {

// ---- rule tables ----

struct KeywordRule {
    // Compiled with "(?i)" in front, so the table is written in lower case yet matches either
    // case. The same prefix covers the whole pattern, including what stands after a "|".
    const char* pattern;
    const char* category;
    const char* subcategory;
};

// The first rule that matches decides. RE2's \b is already an ASCII word
// boundary, and it belongs only to the alternative it stands in.
constexpr KeywordRule kKeywordRules[] = {
    {R"(\bwhoosh)", "Transitions", "Whoosh"},
    {R"(\bswoosh)", "Transitions", "Swoosh"},
    {R"(\briser)", "Transitions", "Riser"},
    {R"(\bsting(er)?)", "Transitions", "Stinger"},
    {R"(\bsweep)", "Transitions", "Sweep"},
    {R"(\btransition)", "Transitions", "Swoosh"},
    {R"(\bboom)", "Cinematic", "Boom"},
    {R"(\bdrone)", "Cinematic", "Drone"},
    {R"(\btension)", "Cinematic", "Tension"},
    {R"(\breveal)", "Cinematic", "Reveal"},
    {R"(\btrailer)", "Cinematic", "Trailer"},
    {R"(\bcinematic)", "Cinematic", "Epic"},
    {R"(\bimpact)", "Cinematic", "Boom"},
    {R"(\bhit\b)", "Transitions", "Hit"},
    {R"(\brain\b)", "Ambience", "Weather"},
    {R"(\bthunder)", "Ambience", "Weather"},
    {R"(\bwind\b)", "Ambience", "Weather"},
    {R"(\bstorm)", "Ambience", "Weather"},
    {R"(\bforest)", "Ambience", "Nature"},
    {R"(\bocean|waves?\b|sea\b)", "Ambience", "Nature"},
    {R"(\bbird)", "Ambience", "Nature"},
    {R"(\bnature)", "Ambience", "Nature"},
    {R"(\bcity|urban|traffic|street)", "Ambience", "Urban"},
    {R"(\bcrowd)", "Ambience", "Crowd"},
    {R"(\bambien(ce|t))", "Ambience", "Nature"},
    {R"(\bfactory|machine)", "Ambience", "Industrial"},
    {R"(\bfootstep)", "Foley", "Footsteps"},
    {R"(\bcloth|fabric)", "Foley", "Cloth"},
    {R"(\bfoley)", "Foley", "Props"},
    {R"(\bclick\b)", "UI / Digital", "Click"},
    {R"(\bnotification|alert\b)", "UI / Digital", "Notification"},
    {R"(\bglitch)", "UI / Digital", "Glitch"},
    {R"(\bbeep)", "UI / Digital", "Beep"},
    {R"(\berror\b)", "UI / Digital", "Error"},
    {R"(\bui\b|interface)", "UI / Digital", "Click"},
    {R"(\bbutton)", "UI / Digital", "Click"},
    {R"(\bjingle)", "Musical", "Jingle"},
    {R"(\bdrum)", "Musical", "Drum Fill"},
    {R"(\bcymbal)", "Musical", "Cymbal"},
    {R"(\bcar\b|engine|vehicle|motor)", "Realistic", "Vehicles"},
    {R"(\bgun|shot|weapon|bullet|reload)", "Realistic", "Weapons"},
    {R"(\bdoor)", "Realistic", "Doors"},
    {R"(\bwater|splash|drip)", "Realistic", "Water"},
    {R"(\bfire\b|flame|burn)", "Realistic", "Fire"},
    {R"(\bdog|cat\b|animal|bark|roar|growl)", "Realistic", "Animals"},
    {R"(\bexplosion|explode)", "Realistic", "Weapons"},
    {R"(\bscream|shout|yell)", "Vocals", "Shout"},
    {R"(\bwhisper)", "Vocals", "Whisper"},
    {R"(\blaugh)", "Vocals", "Laughter"},
    {R"(\bgasp)", "Vocals", "Gasp"},
    {R"(\bcheer|applause|clap)", "Vocals", "Crowd Reaction"},
    {R"(\bvoice|vocal)", "Vocals", "Shout"},
};

// Used by categorize_link when no rule matches, so its result has a category and subcategory even
// for a title such as "Untitled 7". category_from_file_name has a different answer for that case,
// "Uncategorized".
constexpr const char* kFallbackCategory = "Cinematic";
constexpr const char* kFallbackSubcategory = "Epic";

// Entries are compared whole and must be in lower case. Those with a space can match a given tag,
// which is tested as one text, but not a title word, because titles are split at white space
// first.
constexpr std::string_view kStopWords[] = {
    "free",         "download",      "no copyright", "royalty", "hd",     "4k",           "1080p",
    "sound effect", "sound effects", "sfx",          "audio",   "effect", "effects",      "best",
    "top",          "epic",          "ultimate",     "amazing", "new",    "latest",       "2020",
    "2021",         "2022",          "2023",         "2024",    "2025",   "2026",         "pack",
    "bundle",       "collection",    "mp3",          "wav",     "hq",     "high quality",
};

bool is_stop_word(std::string_view lower) {
    return std::find(std::begin(kStopWords), std::end(kStopWords), lower) != std::end(kStopWords);
}

// One category with the plain substrings that select it; the views point at string literals, so
// they stay valid for the life of the program.
struct FileKeywords {
    const char* category;
    std::vector<std::string_view> keywords;
};

// The order of the entries is part of the result, because category_from_file_name stops at the
// first hit: "thunder boom.mp3" is Ambience through "thunder", although "boom" stands further down
// under Cinematic.
const std::vector<FileKeywords>& file_keywords() {
    static const std::vector<FileKeywords> table = {
        {"Ambience",
         {"ambience", "ambient", "atmosphere", "room tone", "background", "nature", "wind", "rain", "thunder",
          "environment"}},
        {"Foley",
         {"foley", "footstep", "cloth", "rustle", "creak", "knock", "tap", "scrape", "crunch", "handling"}},
        {"Transitions",
         {"transition", "whoosh", "swoosh", "swipe", "sweep", "pass by", "flyby", "riser", "swell"}},
        {"Cinematic",
         {"cinematic", "epic", "trailer", "impact", "hit", "boom", "slam", "stinger", "drone", "tension",
          "build up", "buildup"}},
        {"UI / Digital",
         {"ui", "digital", "click", "beep", "boop", "notification", "alert", "interface", "glitch", "pop",
          "blip", "error", "confirm", "select"}},
        {"Musical",
         {"musical", "melody", "chord", "strum", "piano", "guitar", "drum", "bass", "synth", "arpeggio",
          "jingle", "tune"}},
        {"Realistic",
         {"realistic", "gunshot", "explosion", "car", "engine", "door", "glass", "metal", "water", "fire",
          "crowd", "traffic"}},
        {"Vocals",
         {"vocal", "voice", "scream", "gasp", "laugh", "whisper", "shout", "grunt", "breath", "male",
          "female", "chant"}},
    };
    return table;
}

// ---- pattern set ----

// JavaScript's white space, spelled out for RE2.
#define HM_JS_WS \
    R"([\t\n\x0B\x0C\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}])"

// `rules[i]` belongs to `kKeywordRules[i]`; categorize_link reads the category through that shared
// index, so the two must keep the same length and order. The rules sit behind pointers because an
// RE2 object can be neither copied nor moved.
struct PatternSet {
    std::vector<std::unique_ptr<RE2>> rules;
    // The closing bracket need not be of the kind that opened. In "a (b [c] d) e" the match runs
    // from "(" to the first closer, "]", and leaves " d) e"; the stray ")" goes later, in the
    // character filter of clean_title.
    RE2 bracketed{R"([\[({<][^\])}>]*[\])}>])"};
    RE2 mp3_extension{R"((?i)\.mp3$)"};
    // White space must follow the digits: "01 kick" loses its number, "808kick" keeps it.
    RE2 leading_digits{"^[0-9]+" HM_JS_WS "+"};
    // White space must come before the suffix, so a name that is just "Master" survives. One
    // suffix is taken per replacement: "kick final v2" becomes "kick final".
    RE2 trailing_version{"(?i)" HM_JS_WS "+(v[0-9]+|final|master|remix|[0-9]+)$"};
    RE2 last_extension{R"(\.[^.]+$)"};

    PatternSet() {
        rules.reserve(std::size(kKeywordRules));
        for (const auto& rule : kKeywordRules) {
            // Quiet keeps RE2 from logging a bad pattern itself; the check of ok() below is what
            // reports it.
            auto re = std::make_unique<RE2>(std::string("(?i)") + rule.pattern, RE2::Quiet);
            if (!re->ok()) std::abort();  // valid keyword regex: a fault of this table, not of input
            rules.push_back(std::move(re));
        }
        for (const RE2* re :
             {&bracketed, &mp3_extension, &leading_digits, &trailing_version, &last_extension})
            if (!re->ok()) std::abort();
    }
};

#undef HM_JS_WS

// Import workers call in here at the same time. The language initialises a local static exactly
// once even then, and matching against a const RE2 may be shared between threads.
const PatternSet& patterns() {
    static const PatternSet compiled;
    return compiled;
}

// Text without a match comes back unchanged. RE2 reads `with` as a rewrite string, so a backslash
// followed by a digit in it would mean a captured group.
std::string replace_first(std::string text, const RE2& re, std::string_view with = "") {
    RE2::Replace(&text, re, re2::StringPiece(with.data(), with.size()));
    return text;
}

// Works byte by byte, so `from` and `to` must be ASCII; such bytes never occur inside a multi-byte
// UTF-8 character, which therefore stays whole.
std::string replace_chars(std::string text, std::string_view from, char to) {
    for (char& c : text)
        if (from.find(c) != std::string_view::npos) c = to;
    return text;
}

// Letters, marks and digits of every script (Unicode categories L, M, N):
// a name in Cyrillic, Japanese or with combining accents is as much a name
// as one in ASCII.
bool is_letter_mark_or_number(char32_t c) {
    // For a code point out of range utf8proc returns the entry of an unassigned character, not
    // null, so the result can be read without a check.
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    switch (p->category) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- title cleaning ----

std::string clean_title(std::string_view text_raw) {
    std::string text = valid_utf8(text_raw);
    // A space, not nothing, takes the place of the brackets, so "Rain(HD)Loop" becomes two words
    // and not "RainLoop".
    RE2::GlobalReplace(&text, patterns().bracketed, " ");
    std::string joined;
    bool first = true;
    for (const auto& piece : split_js_whitespace(text)) {
        // The word is compared with its punctuation still attached: "free" is dropped here, while
        // "free!" passes and leaves the filter below as "free".
        if (is_stop_word(unicode_lower(piece))) continue;
        if (!first) joined.push_back(' ');
        joined += piece;
        first = false;
    }
    // Trimming comes last because the filter can expose white space at the ends: "Rain !" becomes
    // "Rain " and then "Rain".
    return js_trim(filter_code_points(
        joined, [](char32_t c) { return is_letter_mark_or_number(c) || c == '-' || is_js_whitespace(c); }));
}

// ---- link and file-name categorisation ----

Categorization categorize_link(std::string_view title_raw, std::string_view description_raw,
                               const std::vector<std::string>& given_tags) {
    const PatternSet& p = patterns();
    std::string title = valid_utf8(title_raw);
    Categorization out{"", kFallbackCategory, kFallbackSubcategory, {}, ""};

    // The spaces between the fields keep word boundaries intact: title "Sun" and description
    // "rain" joined directly would hide "rain" from its rule. The title goes in uncleaned, so
    // "Logo (Whoosh)" is still sorted under Whoosh although its slug is just "logo".
    std::string haystack = title + " " + valid_utf8(description_raw) + " ";
    for (size_t i = 0; i < given_tags.size(); ++i) {
        if (i) haystack.push_back(' ');
        haystack += valid_utf8(given_tags[i]);
    }
    // The table's order decides, not the position in the text: "forest rain" gives Weather, since
    // the rule for rain stands before the one for forest.
    for (size_t i = 0; i < p.rules.size(); ++i) {
        if (RE2::PartialMatch(haystack, *p.rules[i])) {
            out.category = kKeywordRules[i].category;
            out.subcategory = kKeywordRules[i].subcategory;
            break;
        }
    }

    std::string cleaned = clean_title(title);
    std::string lower = unicode_lower(cleaned);

    std::string slug = collapse_whitespace(lower, '-');
    std::string dashed;
    // Runs of dashes shrink to one, "rain---wind" to "rain-wind". That is why removing a single
    // dash at each end below is enough.
    for (char c : slug)
        if (!(c == '-' && !dashed.empty() && dashed.back() == '-')) dashed.push_back(c);
    if (!dashed.empty() && dashed.front() == '-') dashed.erase(0, 1);
    if (!dashed.empty() && dashed.back() == '-') dashed.pop_back();
    out.slug = truncate_chars(dashed, kSlugLimit);
    // Reached when cleaning leaves nothing, as with "[HD] free". File import builds the file name
    // and the shown name from the slug, so it must not be empty.
    if (out.slug.empty()) out.slug = "untitled-sound";

    // Keeps the order of first appearance and drops repeats, which matters because the list is cut
    // from its end.
    auto take = [&](std::string tag) {
        if (std::find(out.tags.begin(), out.tags.end(), tag) == out.tags.end())
            out.tags.push_back(std::move(tag));
    };
    // The stop words are tested again because "free!" reaches this point as "free". Title words
    // need three UTF-16 units, so "ui" is no tag here, though it is accepted below when given as
    // one.
    for (auto& piece : split_js_whitespace(lower))
        if (utf16_len(piece) >= 3 && !is_stop_word(piece)) take(piece);
    for (const auto& tag : given_tags) {
        std::string t = js_trim(unicode_lower(valid_utf8(tag)));
        size_t len = utf16_len(t);
        // A given tag stays one tag even with spaces inside. One of 20 units or more is left out,
        // not shortened.
        if (len >= 2 && len <= 19 && !is_stop_word(t)) take(t);
    }
    // Title words were taken first, so six distinct ones leave no room for the given tags.
    if (out.tags.size() > kTagLimit) out.tags.resize(kTagLimit);

    out.description = cleaned + " — " + out.category + " / " + out.subcategory + " sound.";
    return out;
}

Categorization categorize_file_name(std::string_view file_name) {
    // The extension goes first so that it becomes neither a word of the slug nor a tag. Separators
    // then turn into spaces because "_" counts as a word character for \b: "big_hit.wav" matches
    // the rule for "hit" only as "big hit".
    std::string text = replace_first(valid_utf8(file_name), patterns().last_extension);
    return categorize_link(replace_chars(std::move(text), "-_", ' '), "", {});
}

// ---- display names ----

namespace {

// Connector punctuation, such as the underscore, counts as part of a word, so a letter after it is
// not capitalised.
bool is_word_char(char32_t c) {
    return is_letter_mark_or_number(c) ||
           utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->category == UTF8PROC_CATEGORY_PC;
}

}  // namespace

// Only the first character of a word is changed and the rest is kept, so callers wanting "Kick"
// from "KICK" must lower-case first. A digit also opens a word: "3d" stays "3d".
std::string title_case_words(std::string_view text) {
    std::vector<char32_t> cps;
    for (size_t pos = 0; pos < text.size();) cps.push_back(next_code_point(text, pos));
    std::string out;
    bool in_word = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        bool word = is_word_char(c);
        // A joining character continues a word only between two word characters, which is why the
        // text is decoded up front: the next code point must be known. At the end of a word it
        // closes it.
        if (!word && in_word && joins_letters(c) && i + 1 < cps.size() && is_word_char(cps[i + 1])) {
            word = true;  // stays inside the word
        } else if (word && !in_word) {
            c = static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
        }
        in_word = word;
        utf8proc_uint8_t buf[4];
        auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

// Each step prepares the next: the suffix pattern is anchored at the end, so ".mp3" must go first,
// and both number patterns need white space, so separators are replaced before them.
// "01_deep-kick_v2.mp3" becomes "01 deep kick v2", "deep kick v2", "deep kick" and finally "Deep
// Kick".
std::string display_name_from_file_name(std::string_view file_name) {
    const PatternSet& p = patterns();
    std::string name = path_basename(valid_utf8(file_name));
    name = replace_first(std::move(name), p.mp3_extension);
    name = replace_chars(std::move(name), "_-", ' ');
    name = replace_first(std::move(name), p.leading_digits);
    name = replace_first(std::move(name), p.trailing_version);
    name = title_case_words(unicode_lower(name));
    name = collapse_whitespace(js_trim(name), ' ');
    return name.empty() ? "Untitled Sound" : name;
}

// Looks for substrings without word boundaries, so "footsteps.mp3" is found through "footstep".
// The text is lower-cased because the keywords are.
std::string category_from_file_name(std::string_view text) {
    std::string lower = unicode_lower(valid_utf8(text));
    for (const auto& entry : file_keywords())
        for (auto keyword : entry.keywords)
            if (lower.find(keyword) != std::string::npos) return entry.category;
    return "Uncategorized";
}

}  // namespace hm::core
