/*
 * Folds text for searching and offers that folding to SQLite as SQL functions, so stored text and
 * search text go through the same rules. Text is decomposed, walked once to drop or keep its
 * marks, and composed again; runs with letters of scripts without spaces are then picked out of
 * the folded result. The SQL wrappers at the end convert arguments and results around those two
 * steps. No state is shared between calls, but a connection needs the functions registered before
 * it runs a statement that calls them.
 */
#include "core/db/search_text.h"

#include <sqlite3.h>
#include <utf8proc.h>

#include <new>
#include <vector>

#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/db/library.h"

namespace hm::core {

namespace {

bool plain_ascii(std::string_view text) {
    // The cast below matters where char is signed: the byte 0xC3 would be negative there and pass
    // as ASCII.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Letters whose accents are marks a reader looks through: "é" is read as
// "e", "ή" as "η", "ё" as "е".
bool accented_script_letter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) ||
           (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0xA720 && c <= 0xA7FF) ||
           (c >= 0xAB30 && c <= 0xAB6F) ||                                // Latin
           (c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) ||  // Greek
           (c >= 0x400 && c <= 0x52F) || (c >= 0x1C80 && c <= 0x1C8F) ||  // Cyrillic
           (c >= 0x2DE0 && c <= 0x2DFF) || (c >= 0xA640 && c <= 0xA69F);
}

// The Latin ligatures that no decomposition takes apart, as their letters
// (after case folding): "cœur" is read as "coeur", as "ß" is read as "ss".
const char* ligature_letters(char32_t c) {
    switch (c) {
        case 0xE6:  // æ
            return "ae";
        case 0x153:  // œ
            return "oe";
        default:
            return nullptr;
    }
}

bool word_character(char32_t c) {
    // The underscore is punctuation by category, so it is tested by itself. Marks count as word
    // characters below, or a Thai vowel sign would cut its word in two.
    if (c == '_') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
            return true;
        default:
            return false;
    }
}

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    // next_code_point moves pos forward itself, hence the loop without a step of its own.
    for (size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
    return out;
}

}  // namespace

// The index stores what this returns, so after a change of these rules the rows already indexed
// keep their old folding and no longer agree with a newly folded search until they are indexed
// again.
std::string search_fold(std::string_view text) {
    // For ASCII the long way below would change nothing but the case, so both paths give the same
    // text.
    if (plain_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const std::string valid = valid_utf8(text);
    // The text is left decomposed here so that each accent stands as a code point of its own for
    // the loop below; "é" arrives as "e" and U+0301.
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                        UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
    std::vector<utf8proc_int32_t> decomposed(valid.size() + 16);
    utf8proc_ssize_t n = 0;
    // A buffer too short makes utf8proc return the length it needs, and the second pass then fits.
    // Two U+FDFA are 6 bytes, so 22 places, but decompose to 36 code points: the buffer grows to
    // 36 and the text is decomposed again.
    while (true) {
        n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                               static_cast<utf8proc_ssize_t>(valid.size()), decomposed.data(),
                               static_cast<utf8proc_ssize_t>(decomposed.size()), options);
        if (n < 0) return valid;  // cannot happen for valid text; kept as it is
        if (static_cast<size_t>(n) <= decomposed.size()) break;
        decomposed.resize(static_cast<size_t>(n));
    }
    std::string stripped;
    stripped.reserve(valid.size());
    bool after_accented = false;
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        const char32_t c = static_cast<char32_t>(decomposed[static_cast<size_t>(i)]);
        if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_MN) {
            // The flag stays set, so several marks in a row all go: "ǖ" is u, U+0308, U+0304 and
            // leaves "u". After a kana the mark is kept, and nfc joins it to its letter again.
            if (after_accented) continue;
        } else if (const char* letters = ligature_letters(c)) {
            stripped += letters;
            // Set for the ligature too, so "ǽ", which decomposes to æ and U+0301, ends as "ae"
            // without the accent.
            after_accented = true;
            continue;
        } else {
            after_accented = accented_script_letter(c);
        }
        append_utf8(stripped, c);
    }
    return nfc(stripped);
}

bool unspaced_letter(char32_t c) {
    // The ranges also take in signs such as the middle dot U+30FB; append_unspaced_words still
    // ends a run there, because it asks word_character first.
    return (c >= 0x3005 && c <= 0x3007) ||                                  // 々 〆 〇
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||  // kana
           (c >= 0xFF66 && c <= 0xFF9F) ||                                  // half-width kana
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||  // Han
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF) ||
           (c >= 0x0E00 && c <= 0x0EFF) ||  // Thai, Lao
           (c >= 0x1000 && c <= 0x109F) ||  // Myanmar
           (c >= 0x1780 && c <= 0x17FF);    // Khmer
}

bool has_unspaced_letter(std::string_view folded) {
    if (plain_ascii(folded)) return false;
    for (char32_t c : code_points(folded))
        if (unspaced_letter(c)) return true;
    return false;
}

void append_unspaced_words(std::string_view folded, std::string& out) {
    if (plain_ascii(folded)) return;
    const std::vector<char32_t> cps = code_points(folded);
    size_t i = 0;
    while (i < cps.size()) {
        if (!word_character(cps[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        // One such letter keeps the whole run, Latin letters included: of "dj太鼓 loop", "dj太鼓" is
        // appended and "loop" is left out.
        bool unspaced = false;
        while (end < cps.size() && word_character(cps[end])) unspaced |= unspaced_letter(cps[end++]);
        if (unspaced) {
            // The blank keeps a word from being found across the seam of two runs, also when `out`
            // already holds the runs of an earlier text.
            if (!out.empty()) out += ' ';
            for (size_t k = i; k < end; ++k) append_utf8(out, cps[k]);
        }
        i = end;
    }
}

namespace {

std::string_view value_text(sqlite3_value* value) {
    // The text must be asked for before its byte count, as this call may convert the value (the
    // number 12 becomes "12"). The view points into SQLite's memory, so it must not outlive the
    // SQL function's call.
    const unsigned char* text = sqlite3_value_text(value);
    if (!text) return {};
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_value_bytes(value)));
}

void result_text(sqlite3_context* context, std::string&& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which is gone once the calling function
    // returns.
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// hm_search_fold(text): NULL stays NULL, anything else is read as text.
void fold_function(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    // A C++ exception must not unwind through SQLite's C code, so a failed allocation is turned
    // into SQLite's own error.
    try {
        result_text(context, search_fold(value_text(args[0])));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

// hm_unspaced_words(text, ...): the unspaced words of every argument, folded;
// the empty text when there are none.
void unspaced_words_function(sqlite3_context* context, int count, sqlite3_value** args) {
    try {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (sqlite3_value_type(args[i]) == SQLITE_NULL) continue;
            std::string_view text = value_text(args[i]);
            if (plain_ascii(text)) continue;
            append_unspaced_words(search_fold(text), out);
        }
        result_text(context, std::move(out));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

}  // namespace

Result<void> register_search_text_functions(sqlite3* db) {
    // Deterministic holds as long as the result depends on the arguments alone. Innocuous lets
    // triggers call the functions even where the connection does not trust its schema.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (sqlite3_create_function_v2(db, "hm_search_fold", 1, flags, nullptr, fold_function, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "hm_unspaced_words", -1, flags, nullptr, unspaced_words_function,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return make_error(sqlite_error_text(db));
    return {};
}

}  // namespace hm::core
