// The text a search compares. Stored names, tags and descriptions are
// indexed folded (case, compatibility forms, ligatures and the accents of
// Latin, Greek and Cyrillic letters do not count), and the search text is
// folded the same way, so "στεγη" finds "Στέγη", "далекий" finds "Далёкий"
// and "coeur" finds "Cœur". The words of scripts written without spaces
// (Japanese, Chinese, Thai) are indexed a second time by their characters,
// so a word inside a run is found too.
//
// The folding happens here, with utf8proc, and the index holds only its
// results, read by SQLite's own tokenizers: the library stays readable by
// any SQLite.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

struct sqlite3;

namespace hm::core {

// Compatibility decomposition, full case folding, the Latin ligatures æ and
// œ written as their two letters, the combining marks of Latin, Greek and
// Cyrillic letters dropped, then composed again (NFC).
// Other scripts keep their marks (a kana's voicing, a vowel sign). Invalid
// UTF-8 is replaced by U+FFFD first.
std::string search_fold(std::string_view text);

// Whether a letter belongs to a script written without spaces between
// words (Han, kana, Thai, Lao, Khmer, Myanmar).
bool unspaced_letter(char32_t c);
// Whether folded text holds such a letter.
bool has_unspaced_letter(std::string_view folded);

// The runs of letters, numbers, marks and underscores of already folded
// text that hold a letter of a script without spaces, each appended to
// `out` after a blank when `out` is not empty.
void append_unspaced_words(std::string_view folded, std::string& out);

// hm_search_fold(text) and hm_unspaced_words(text, ...): the SQL functions
// the index's triggers call. Every connection that writes sounds needs them.
Result<void> register_search_text_functions(sqlite3* db);

}  // namespace hm::core
