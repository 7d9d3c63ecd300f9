/*
 * Turns outside text into safe names and keeps paths inside a folder. The text half decodes UTF-8
 * into code points with next_code_point, judges each one and writes the result back;
 * safe_file_name chains those filters, and their order matters, because the compatibility fold can
 * itself produce characters that later steps must remove. The path half splits a path into
 * segments, folds them and joins them again; resolve_within builds a candidate with normalize_path
 * and then compares it segment by segment with the folder. Apart from reading the working folder
 * for relative input, the functions depend on their arguments alone.
 */
#include "core/base/safety.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cstdlib>
#include <vector>

#include "core/base/json.h"
#include "core/base/text_rules.h"

namespace hm::core {

// ---- Unicode text rules ----

namespace {

// Looks at the general category first and falls back on the case mappings, because some characters
// with case are not classed as letters.
bool is_cased(char32_t c) {
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    switch (p->category) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            break;
    }
    // Other_Lowercase / Other_Uppercase letters (ª, roman numerals, circled
    // letters) have a case partner.
    auto cp = static_cast<utf8proc_int32_t>(c);
    // U+2160 (roman numeral one) is classed as a number, but it lower-cases to U+2170, so it
    // counts as cased here.
    return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// Tells which characters the final sigma test in unicode_lower looks past when it searches for the
// nearest letter on either side.
bool is_case_ignorable(char32_t c) {
    if (joins_letters(c)) return true;
    switch (c) {
        case 0x5E:
        case 0x60:
        case 0xA8:
        case 0xAD:
        case 0xAF:
        case 0xB4:
        case 0xB8:
        // U+0387 and U+05F4 are punctuation by category, so the category test below would not
        // catch them.
        case 0x387:
        case 0x5F4:
            return true;
        default:
            break;
    }
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    switch (p->category) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// Gives the characters as an array, so that a caller can look both backwards and forwards from any
// of them.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    // Each decoding step consumes at least one byte, so the byte count is an upper bound and the
    // vector does not grow again.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(next_code_point(text, pos));
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

// The whole text is decoded first because the form of a sigma depends on what stands before and
// after it. An invalid byte decodes as U+FFFD and is written out as that character.
std::string unicode_lower(std::string_view text) {
    std::vector<char32_t> cps = decode(text);
    std::string out;
    // A first estimate, not a limit: U+0130 takes two bytes and its lower-case form takes three.
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        // utf8proc_tolower maps one code point to one code point, so a result of two characters
        // has to be written by hand.
        if (c == 0x130) {  // İ lower-cases to i and a combining dot above
            out += "i\xCC\x87";
            continue;
        }
        if (c == 0x3A3) {  // Σ at the end of a word is ς
            bool before = false;
            // The decrement sits in the condition, so the scan starts at i - 1, ends after index 0
            // and does nothing when the sigma comes first. The first character that is not
            // ignorable decides.
            for (size_t j = i; j-- > 0;) {
                if (is_case_ignorable(cps[j])) continue;
                before = is_cased(cps[j]);
                break;
            }
            bool after = false;
            for (size_t j = i + 1; j < cps.size(); ++j) {
                if (is_case_ignorable(cps[j])) continue;
                after = is_cased(cps[j]);
                break;
            }
            // In "ΟΔΟΣ" a cased letter precedes and none follows, which gives ς (U+03C2). In "ΟΣΑ"
            // a letter follows, and a lone "Σ" has none before it, so both give σ (U+03C3).
            append_utf8(out, before && !after ? char32_t{0x3C2} : char32_t{0x3C3});
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// Trims in one forward pass, since UTF-8 is decoded from the front. For " a b " start becomes 1
// and end becomes 4, which returns "a b".
std::string trim_unicode_whitespace(std::string_view text) {
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        // Decodes through a copy of the position, so the first character that is not white space
        // remains unconsumed for the second loop.
        size_t next = pos;
        if (!is_unicode_whitespace(next_code_point(text, next))) break;
        pos = next;
    }
    start = pos;
    // Starting at start makes text of nothing but white space come out empty.
    size_t end = start;
    while (pos < text.size()) {
        // end moves only past characters that are not white space, so inner spaces are kept and
        // the trailing run is left out.
        if (!is_unicode_whitespace(next_code_point(text, pos))) end = pos;
    }
    return std::string(text.substr(start, end - start));
}

std::string nfkd(std::string_view text) {
    std::string valid = valid_utf8(text);
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
        &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE));
    // A negative count is an error code and no buffer comes with it; the repaired but unfolded
    // text is returned instead.
    if (n < 0) return valid;
    // Copied by length, because without the NULLTERM option a zero byte is ordinary text.
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    // utf8proc allocates the result with malloc and leaves it to the caller, so it must go back
    // through free.
    std::free(mapped);
    return out;
}

// Works like nfkd, but the COMPOSE option joins base letters and marks again after the split: "e"
// followed by U+0301 becomes the single character U+00E9.
std::string nfkc(std::string_view text) {
    std::string valid = valid_utf8(text);
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
        &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE));
    if (n < 0) return valid;
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    std::free(mapped);
    return out;
}

std::string nfc(std::string_view text) {
    // ASCII is its own composed form, and most stored text is ASCII.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(text);
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // The bytes went in without a pass through valid_utf8, so malformed input makes utf8proc fail,
    // and that failure is what hands the original back.
    if (n < 0) return std::string(text);
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    std::free(mapped);
    return out;
}

// ---- text filters ----

std::string strip_unsafe_chars(std::string_view text, std::string_view extra) {
    // Decoded once up front, so a multi-byte character in extra is compared whole and not byte by
    // byte.
    std::vector<char32_t> extra_cps = decode(extra);
    return filter_code_points(text, [&](char32_t c) {
        // Dropping the joiner U+200D and the variation selectors along with the emoji leaves no
        // invisible remains: U+2764 U+FE0F disappears entirely.
        bool unsafe = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                      c == '\\' || c == '|' || c <= 0x1F || (c >= 0x1F000 && c <= 0x1FFFF) ||
                      (c >= 0x2600 && c <= 0x27BF) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
        for (char32_t e : extra_cps) unsafe = unsafe || c == e;
        return !unsafe;
    });
}

// Compares each byte with the last one kept, so "a...b" becomes "a.b". Working on bytes is enough,
// since 0x2E does not occur inside a multi-byte UTF-8 character.
std::string collapse_dot_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '.' && !out.empty() && out.back() == '.') continue;
        out.push_back(c);
    }
    return out;
}

// A run at the start or end also leaves one replacement, so callers that want none there trim
// afterwards. Other characters are copied as their original bytes.
std::string collapse_whitespace(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t begin = pos;
        char32_t c = next_code_point(text, pos);
        if (is_js_whitespace(c)) {
            if (!in_run) out.push_back(replacement);
            in_run = true;
        } else {
            out.append(text.substr(begin, pos - begin));
            in_run = false;
        }
    }
    return out;
}

std::string truncate_chars(std::string_view text, size_t limit) {
    size_t units = 0, pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        char32_t c = next_code_point(text, next);
        // Characters above U+FFFF take a surrogate pair. One that would cross the limit is left
        // out whole, so an emoji with a limit of 1 gives an empty string.
        size_t w = c > 0xFFFF ? 2 : 1;
        if (units + w > limit) break;
        units += w;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}

std::string truncate_utf8_bytes(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // The longest prefix that ends at a grapheme boundary, so a cut never
    // separates a letter from its combining marks or splits an emoji.
    size_t keep = 0, pos = 0;
    // Carries context between the calls, which flags and joined emoji need, so it starts at zero
    // and must see each pair of neighbours in order.
    utf8proc_int32_t state = 0;
    char32_t prev = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t at = pos;
        char32_t c = next_code_point(text, pos);
        // Asks whether a cluster ends between prev and c. The first character has no neighbour
        // before it, so it is skipped.
        if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                       static_cast<utf8proc_int32_t>(c), &state)) {
            // at is the boundary just before c. With a limit of 4, "ab" followed by "e" and U+0301
            // (5 bytes) has boundaries at 1 and 2 but none inside the accented letter, so "ab" is
            // kept.
            if (at > max_bytes) break;
            keep = at;
        }
        first = false;
        prev = c;
    }
    if (pos <= max_bytes) keep = pos;
    // keep is still 0 when the first cluster alone exceeds the limit, and the result is then
    // empty.
    return std::string(text.substr(0, keep));
}

// Splits off the extension, cleans and shortens the stem, then joins the two again. "dir/Clip.MP4"
// gives "Clip.mp4". fallback_stem is inserted as given, without filtering or shortening, so it
// must already be fit for a name.
std::string safe_file_name(std::string_view name, std::string_view fallback_stem) {
    std::string base = path_basename(name);
    std::string ext_raw = path_extname(base);
    std::string ext = unicode_lower(ext_raw);
    // Measured with the raw extension, because lower-casing can change its length in bytes.
    std::string stem = base.substr(0, base.size() - ext_raw.size());

    // Linux keeps a name as the bytes it is given, and keyboards, file
    // managers and shells give composed text: the name on disk is composed
    // after the compatibility fold, so what a user types finds the file.
    stem = nfkc(stem);
    // Has to come after the fold, which turns a full-width slash (U+FF0F) into "/" and a
    // full-width colon into ":".
    stem = strip_unsafe_chars(stem);
    // Also after the fold, which expands an ellipsis (U+2026) into three dots.
    stem = collapse_dot_runs(stem);
    stem = collapse_whitespace(stem, ' ');
    // Filtering can expose spaces at the ends: "? title ?" is " title " by now.
    stem = js_trim(stem);
    stem = truncate_chars(stem, kSafeStemLimit);
    // Linux counts bytes: keep the whole name well inside 255 so numbered
    // copies ("-12") still fit. An "extension" that long is no real one.
    if (ext.size() > kSafeExtByteLimit) ext = truncate_utf8_bytes(ext, kSafeExtByteLimit);
    // ext holds at most 16 bytes here, so the subtraction cannot wrap; ".mp4" leaves 196 bytes for
    // the stem. The earlier limit of 120 units is not enough alone, as 120 three-byte characters
    // take 360 bytes.
    stem = truncate_utf8_bytes(stem, kSafeNameByteLimit - ext.size());

    // Catching the empty stem here also keeps front() below from being called on an empty string.
    bool only_dots = stem.find_first_not_of('.') == std::string::npos;  // also true when empty
    if (only_dots) {
        stem = std::string(fallback_stem);
    } else if (stem.front() == '.') {
        // Dot runs were collapsed earlier, so removing one dot removes the whole leading run:
        // ".hidden" becomes "hidden".
        stem.erase(0, 1);
        if (stem.empty()) stem = std::string(fallback_stem);
    }
    return stem + ext;
}

// ---- confined paths ----

namespace {

std::string current_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        // ERANGE means the buffer was too small, so it doubles and tries again, the last time with
        // 2 MiB. Other errors, such as a working folder that has been deleted, give "/" at once.
        if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
}

// Places b below a even when b starts with a slash; doubled slashes are left for
// fold_path_segments to drop.
std::string join_lexical(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!b.empty()) {
        out.push_back('/');
        out.append(b);
    }
    return out;
}

std::string components_to_path(const std::vector<std::string_view>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (auto p : parts) {
        out.push_back('/');
        out.append(p);
    }
    return out;
}

}  // namespace

// The views point into the caller's path, so that text must outlive the result.
std::vector<std::string_view> fold_path_segments(std::string_view path, bool keep_escapes) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // Using <= lets an empty last segment through, where it is dropped; after the last segment pos
    // is size + 1, which ends the loop.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        // With keep_escapes "a/../../b" folds to "..", "b", and without it to "b". A kept ".." is
        // not taken back by the next one, so "../.." stays two segments.
        if (part != "..")
            parts.push_back(part);
        else if (!parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (keep_escapes)
            parts.push_back(part);
    }
    return parts;
}

// An absolute path replaces base altogether, an absolute base is used as it is, and otherwise both
// hang below the working folder. With base "/lib", "a/../b" gives "/lib/b" and "/../etc" gives
// "/etc".
std::string normalize_path(std::string_view base, std::string_view path) {
    std::string joined;
    if (!path.empty() && path.front() == '/')
        joined = std::string(path);
    else if (!base.empty() && base.front() == '/')
        joined = join_lexical(base, path);
    else
        joined = join_lexical(join_lexical(current_folder(), base), path);
    return components_to_path(fold_path_segments(joined, false));
}

// A folder counts as within itself, and "/" contains every path.
bool path_is_within(std::string_view folder, std::string_view path) {
    // Relative input is read from the working folder, as resolve_within's
    // candidate is made, so the two agree on where a relative folder lies.
    std::string f = normalize_path(".", folder);
    std::string p = normalize_path(".", path);
    // fc and pc are views into f and p, which must stay alive and unchanged while they are
    // compared.
    auto fc = fold_path_segments(f, false);
    auto pc = fold_path_segments(p, false);
    // A shorter path cannot lie inside, and the check keeps the loop below from reading past the
    // end of pc.
    if (fc.size() > pc.size()) return false;
    for (size_t i = 0; i < fc.size(); ++i)
        if (fc[i] != pc[i]) return false;
    return true;
}

// The check runs on the folded result, not on the text of path. For "/lib", "../lib/a" is accepted
// as "/lib/a", while "../etc" and the absolute "/etc/x" fail. An empty path gives the folder
// itself.
Result<std::string> resolve_within(std::string_view folder, std::string_view path) {
    std::string candidate = normalize_path(folder, path);
    if (!path_is_within(folder, candidate)) return make_error("Path escapes allowed directory");
    return candidate;
}

}  // namespace hm::core
