// Safe file names and confined paths, plus the Unicode text rules they need.
//
// File names from users, video titles and dropped files become names in the
// library and downloads folders; paths assembled from outside input must stay
// inside their folder. The path functions are purely lexical: they never look
// at the file system, so symbolic links are not resolved.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace hm::core {

// ---- Unicode text rules ----

// Full Unicode lower-case mapping (multi-character results and the final
// sigma included), as String.prototype.toLowerCase gives it.
std::string unicode_lower(std::string_view text);

// Trims characters with the Unicode White_Space property (U+0085 is one,
// U+FEFF is not, unlike js_trim).
std::string trim_unicode_whitespace(std::string_view text);

// Compatibility decomposition without recomposition (NFKD). Invalid UTF-8 is
// replaced by U+FFFD first.
std::string nfkd(std::string_view text);

// Compatibility decomposition, then canonical composition (NFKC): the form
// of safe file names ("ﬁ" and full-width letters folded, accents composed).
// Invalid UTF-8 is replaced by U+FFFD first.
std::string nfkc(std::string_view text);

// Canonical composition (NFC): the one form names, tags and descriptions are
// stored and searched in, whatever form a keyboard, a file manager or a file
// name gave them. Text that is not valid UTF-8 comes back unchanged, so a
// stored value is never rewritten into something it was not.
std::string nfc(std::string_view text);

// ---- text filters ----

// Removes " * / : < > ? \ |, U+0000..U+001F, U+1F000..U+1FFFF,
// U+2600..U+27BF, U+200D, U+FE00..U+FE0F and every character of `extra`.
std::string strip_unsafe_chars(std::string_view text, std::string_view extra = {});
std::string collapse_dot_runs(std::string_view text);
// Every run of JavaScript white space becomes `replacement`.
std::string collapse_whitespace(std::string_view text, char replacement);
// Longest prefix of at most `limit` UTF-16 code units.
std::string truncate_chars(std::string_view text, size_t limit);

inline constexpr size_t kSafeStemLimit = 120;
// Bytes: file names are limited to 255 bytes, and a safe name leaves room
// for a numbered copy's "-{n}".
inline constexpr size_t kSafeNameByteLimit = 200;
inline constexpr size_t kSafeExtByteLimit = 16;
// A slug used as a file stem, leaving room for a copy's number and the
// endings of working files.
inline constexpr size_t kSlugFileByteLimit = 180;

// Longest prefix of at most `max_bytes` bytes that ends at a grapheme
// cluster boundary (so never inside a character).
std::string truncate_utf8_bytes(std::string_view text, size_t max_bytes);

// A short, portable file name from a name or a whole path; a stem that
// filters away to nothing becomes `fallback_stem`.
std::string safe_file_name(std::string_view name, std::string_view fallback_stem);

// ---- confined paths ----

// The segments of a "/"-separated path with empty and "." segments dropped
// and each ".." taking back the segment before it. A ".." with nothing left
// to take back is kept when `keep_escapes` is set, so a caller can see the
// path climb out of its folder; otherwise it is dropped, as at the root.
std::vector<std::string_view> fold_path_segments(std::string_view path, bool keep_escapes);

// Absolute, with no ".", ".." or empty components.
std::string normalize_path(std::string_view base, std::string_view path);
// Component-wise: /library-old is not within /lib. Relative input is read
// from the working folder, as normalize_path reads it.
bool path_is_within(std::string_view folder, std::string_view path);
// The normalised path, or "Path escapes allowed directory".
Result<std::string> resolve_within(std::string_view folder, std::string_view path);

}  // namespace hm::core
