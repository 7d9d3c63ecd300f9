// Small pure helpers that read text the way JavaScript and Node's path
// module do, so ids, tool output and file names parse the same wherever the
// protocol carries them. None of them fails or touches the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace hm::core {

bool is_js_whitespace(char32_t c);
std::string js_trim(std::string_view text);
std::string js_trim_start(std::string_view text);
std::optional<double> js_to_number(std::string_view text);
std::string js_number_to_string(double value);
std::optional<int64_t> parse_js_int(std::string_view text);
bool js_truthy(const Json& value);
std::optional<Json> truthy_field(const Json& value, std::string_view key);
std::string path_basename(std::string_view path);
std::string path_extname(std::string_view path);
// A-Z and a-z changed, every other byte kept (no locale, no Unicode).
std::string lower_ascii(std::string text);
std::string upper_ascii(std::string text);
std::vector<std::string> split_js_whitespace(std::string_view text);
size_t utf16_len(std::string_view text);

// Punctuation that joins two letters into one word (the MidLetter and
// MidNumLet classes of Unicode word boundaries): "don't", "l'été".
bool joins_letters(char32_t c);

// Decodes one UTF-8 character at `pos` (advancing it); invalid bytes decode
// as U+FFFD one byte at a time.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

// The characters of `text` that `keep` accepts, in order. An invalid byte
// reaches `keep` as U+FFFD and, when kept, is written as a valid U+FFFD, so
// what comes out is valid UTF-8 whatever came in.
template <class Keep>
std::string filter_code_points(std::string_view text, Keep&& keep) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t begin = pos;
        char32_t c = next_code_point(text, pos);
        if (!keep(c)) continue;
        if (c == 0xFFFD && text.substr(begin, pos - begin) != "\xEF\xBF\xBD")
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(begin, pos - begin));
    }
    return out;
}

}  // namespace hm::core
