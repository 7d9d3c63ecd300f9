/*
 * Reads text by JavaScript-like rules without depending on the process locale. Most scanners here
 * step through UTF-8 with next_code_point, which advances on every call, so their loops end even
 * on malformed input. The number parsers skip leading white space, accept the longest usable
 * prefix and return no value when there are no digits. The path helpers work on plain bytes, with
 * "/" as the separator.
 */
#include "core/base/text_rules.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace hm::core {

// pos must be less than text.size(), since the first byte is read without a check.
char32_t next_code_point(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A character cut off by the end of the text costs one byte, not the rest: E2 41 gives U+FFFD
    // and then "A".
    if (pos + len > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < len; ++i) {
        unsigned char cc = byte(pos + i);
        if ((cc & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    pos += len;
    return cp;
}

// Picks the shortest form that holds the value: U+03C3 is below 0x800 and becomes CF 83.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool joins_letters(char32_t c) {
    static constexpr char32_t kJoiners[] = {0x27,   0x2E,   0x3A,   0xB7,   0x2018, 0x2019, 0x2024,
                                            0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(std::begin(kJoiners), std::end(kJoiners), c) != std::end(kJoiners);
}

bool is_js_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Returns the text's size when everything is white space, which is still a valid start for substr.
static size_t skip_leading_ws(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        if (!is_js_whitespace(next_code_point(text, next))) break;
        pos = next;
    }
    return pos;
}

std::string js_trim_start(std::string_view text) {
    return std::string(text.substr(skip_leading_ws(text)));
}

std::string js_trim(std::string_view text) {
    size_t start = skip_leading_ws(text);
    // Advances past each character that is not white space, so it ends just after the last one and
    // inner spaces survive.
    size_t end = start;
    size_t pos = start;
    while (pos < text.size()) {
        char32_t c = next_code_point(text, pos);
        if (!is_js_whitespace(c)) end = pos;
    }
    return std::string(text.substr(start, end - start));
}

// Reads a leading number and ignores what follows, as parseFloat does: "12.5px" gives 12.5 and
// "1.2.3" gives 1.2.
std::optional<double> js_to_number(std::string_view text) {
    std::string_view s = text.substr(skip_leading_ws(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
        if (i == s.size()) return std::nullopt;
    }
    if (s.substr(i, 8) == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    size_t start = i;
    // Marks the place just after the last digit, so an unfinished tail is cut off: "5." is read as
    // "5" and "1e+" as "1".
    size_t end = 0;
    bool digit = false, dot = false, exp = false;
    while (i < s.size()) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            end = i + 1;
        } else if (c == '.') {
            if (dot || exp) break;
            dot = true;
        } else if (c == 'e' || c == 'E') {
            if (!digit) return std::nullopt;
            if (exp) break;
            exp = true;
            // The exponent's sign is consumed here because the loop would otherwise stop at it.
            if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) ++i;
        } else {
            break;
        }
        ++i;
    }
    // Must come before the substr below: for "+." start is 1 and end is still 0, so the length
    // would wrap.
    if (!digit) return std::nullopt;
    std::string number(s.substr(start, end - start));
    // Created once and kept for the life of the process. Plain strtod follows the current locale
    // and would stop at the point where that locale writes a comma.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    double value = strtod_l(number.c_str(), nullptr, c_locale);
    return negative ? -value : value;
}

std::string js_number_to_string(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Also catches negative zero, which would otherwise print with a sign.
    if (value == 0) return "0";
    // Fixed notation can be long: 5e-324 needs 326 characters.
    char buf[512];
    if (std::trunc(value) == value && std::fabs(value) < 1e21) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
        return std::string(buf, r.ptr);
    }
    // Without a precision, to_chars writes the fewest digits that read back as the same value, so
    // 0.1 stays "0.1".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Takes the leading digits and ignores the rest: "42abc" gives 42, and "abc" or a lone sign gives
// no value.
std::optional<int64_t> parse_js_int(std::string_view text) {
    std::string_view s = text.substr(skip_leading_ws(text));
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
        if (i == s.size()) return std::nullopt;
    }
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    int64_t value = 0;
    // The digits are parsed without their sign, so a magnitude above 9223372036854775807 gives no
    // value and the negation below cannot overflow.
    auto r = std::from_chars(s.data() + start, s.data() + i, value);
    if (r.ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

bool js_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            double d = value.get<double>();
            return !(d == 0 || std::isnan(d));
        }
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        // Arrays and objects are true even when empty.
        default:
            return true;
    }
}

// A value that is not an object, a missing key and a falsy field all give the same empty result,
// so {"a": 0} looks as if "a" were absent.
std::optional<Json> truthy_field(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(std::string(key));
    if (it == value.end() || !js_truthy(*it)) return std::nullopt;
    return *it;
}

// Trailing slashes are ignored: "a/b/" gives "b", and "/" gives an empty string.
std::string path_basename(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return "";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string path_extname(std::string_view path) {
    std::string base = path_basename(path);
    size_t dot = base.rfind('.');
    // A leading dot marks a hidden name, not an extension. ".." needs its own test because its
    // last dot is at index 1.
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

std::vector<std::string> split_js_whitespace(std::string_view text) {
    // Starts with one empty piece, so white space at either end yields an empty string there: " a
    // b " gives "", "a", "b", "", and empty text gives one empty piece.
    std::vector<std::string> pieces(1);
    bool prev_ws = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t begin = pos;
        char32_t c = next_code_point(text, pos);
        if (is_js_whitespace(c)) {
            if (!prev_ws) pieces.emplace_back();
            prev_ws = true;
        } else {
            pieces.back().append(text.substr(begin, pos - begin));
            prev_ws = false;
        }
    }
    return pieces;
}

// Counts as JavaScript's length does: "a" followed by U+1F600 is 3.
size_t utf16_len(std::string_view text) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) n += next_code_point(text, pos) > 0xFFFF ? 2 : 1;
    return n;
}

}  // namespace hm::core
