// A reader of compact JSON arrays of plain numbers, the form every stored
// waveform has. It hands each number to a sink in the type the general JSON
// parser would give it (signed, unsigned or double), so whoever builds from
// it gets exactly what parsing the text would give; anything else (white
// space aside) makes it refuse, and the caller goes to the general parser.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hm::core {

// A decimal without exponent of at most 15 significant digits: its digits
// and the power of ten are both exact doubles, so one division gives the
// correctly rounded value, the same double a full decimal parser gives.
inline std::optional<double> short_decimal(const char* first, const char* last) {
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    bool negative = *first == '-';
    if (negative) ++first;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    bool after_dot = false;
    for (const char* p = first; p < last; ++p) {
        if (*p == '.') {
            after_dot = true;
            continue;
        }
        if (*p < '0' || *p > '9') return std::nullopt;
        if (mantissa != 0 || *p != '0') ++digits;
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        if (after_dot) ++fraction;
        if (digits > 15 || fraction > 22) return std::nullopt;
    }
    double value = static_cast<double>(mantissa) / kPow10[fraction];
    return negative ? -value : value;
}

// The frame of a flat JSON array: "[", elements parted by commas, "]",
// with white space around each. `element(i)` reads one element starting at
// text[i] and leaves i just after it, or answers false; the whole text must
// be the array.
template <typename Element>
bool scan_flat_array(std::string_view text, Element&& element) {
    size_t i = 0, n = text.size();
    auto skip_ws = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    skip_ws();
    if (i >= n || text[i] != '[') return false;
    ++i;
    skip_ws();
    if (i < n && text[i] == ']') {
        ++i;
    } else {
        while (true) {
            skip_ws();
            if (!element(i)) return false;
            skip_ws();
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < n && text[i] == ']') {
                ++i;
                break;
            }
            return false;
        }
    }
    skip_ws();
    return i == n;
}

// Sink: on_signed(int64_t), on_unsigned(uint64_t), on_double(double).
// Returns false (having perhaps called the sink) for any other text.
template <typename Sink>
bool scan_number_array(std::string_view text, Sink& sink) {
    const size_t n = text.size();
    auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    return scan_flat_array(text, [&](size_t& i) {
        size_t start = i;
        bool negative = i < n && text[i] == '-';
        if (negative) ++i;
        if (!digit(i)) return false;
        if (text[i] == '0') {
            ++i;
            if (digit(i)) return false;  // no leading zeros in JSON
        } else {
            while (digit(i)) ++i;
        }
        bool integral = true;
        if (i < n && text[i] == '.') {
            integral = false;
            ++i;
            if (!digit(i)) return false;
            while (digit(i)) ++i;
        }
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            integral = false;
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
            if (!digit(i)) return false;
            while (digit(i)) ++i;
        }
        const char* first = text.data() + start;
        const char* last = text.data() + i;
        if (integral && negative) {
            int64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last) return false;
            sink.on_signed(v);
        } else if (integral) {
            uint64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last) return false;
            sink.on_unsigned(v);
        } else if (auto exact = short_decimal(first, last)) {
            sink.on_double(*exact);
        } else {
            double v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last) return false;
            sink.on_double(v);
        }
        return true;
    });
}

}  // namespace hm::core
