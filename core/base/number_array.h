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
inline double exact_decimal(uint64_t digits, int fraction, bool negative) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double value = static_cast<double>(digits) / kPow10[fraction];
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
        // One pass gathers the digits; the exact short forms (every stored
        // peak is one) are built from them, anything longer is read again
        // by the standard conversions.
        const size_t start = i;
        const bool negative = i < n && text[i] == '-';
        if (negative) ++i;
        if (!digit(i)) return false;
        uint64_t mantissa = 0;  // wraps for long numbers, which never use it
        int significant = 0, fraction = 0;
        if (text[i] == '0') {
            ++i;
            if (digit(i)) return false;  // no leading zeros in JSON
        } else {
            while (digit(i)) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
                ++significant;
                ++i;
            }
        }
        bool integral = true, exponent = false;
        if (i < n && text[i] == '.') {
            integral = false;
            ++i;
            if (!digit(i)) return false;
            while (digit(i)) {
                if (mantissa != 0 || text[i] != '0') ++significant;
                mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
                ++fraction;
                ++i;
            }
        }
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            integral = false;
            exponent = true;
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
            if (!digit(i)) return false;
            while (digit(i)) ++i;
        }
        const char* first = text.data() + start;
        const char* last = text.data() + i;
        if (integral && negative) {
            if (significant <= 18) {
                sink.on_signed(-static_cast<int64_t>(mantissa));
                return true;
            }
            int64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last) return false;
            sink.on_signed(v);
        } else if (integral) {
            if (significant <= 19) {
                sink.on_unsigned(mantissa);
                return true;
            }
            uint64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last) return false;
            sink.on_unsigned(v);
        } else if (!exponent && significant <= 15 && fraction <= 22) {
            sink.on_double(exact_decimal(mantissa, fraction, negative));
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
