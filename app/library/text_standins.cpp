#include "app/library/text_standins.h"

#include <algorithm>

namespace hm::app {

namespace {

// Decodes one UTF-8 sequence at i (advancing i); invalid bytes come out as
// themselves with the high bit kept, so they pass through unchanged.
char32_t next_code_point(std::string_view s, size_t& i, size_t& len) {
    const unsigned char c = s[i];
    len = 1;
    char32_t cp = c;
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
        cp = char32_t(c & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 | char32_t(s[i + 2] & 0x3F) << 6 |
             char32_t(s[i + 3] & 0x3F);
        len = 4;
    } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
        cp = char32_t(c & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | char32_t(s[i + 2] & 0x3F);
        len = 3;
    } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
        cp = char32_t(c & 0x1F) << 6 | char32_t(s[i + 1] & 0x3F);
        len = 2;
    } else if (c >= 0x80) {
        cp = 0xFFFFFFFF;  // a stray byte: copied as it is
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool contains_code_point(std::string_view s, char32_t wanted) {
    for (size_t i = 0, len = 0; i < s.size();)
        if (next_code_point(s, i, len) == wanted) return true;
    return false;
}

}  // namespace

std::string TextStandIns::to_edit(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, len = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = next_code_point(text, i, len);
        if (cp == 0xFFFFFFFF || cp < 0x10000) {
            out.append(text.substr(at, len));
            continue;
        }
        auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == cp; });
        if (it == pairs_.end()) {
            // Stand-ins count down from the top of the private-use area and
            // skip any the text already holds itself.
            char32_t candidate = pairs_.empty() ? 0xF8FF : pairs_.back().second - 1;
            while (candidate >= 0xE000 && contains_code_point(text, candidate)) --candidate;
            if (candidate < 0xE000) {
                out.append(text.substr(at, len));
                continue;
            }
            pairs_.emplace_back(cp, candidate);
            it = pairs_.end() - 1;
        }
        append_utf8(out, it->second);
    }
    return out;
}

std::string TextStandIns::from_edit(std::string_view text) const {
    if (pairs_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, len = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = next_code_point(text, i, len);
        auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.second == cp; });
        if (it == pairs_.end())
            out.append(text.substr(at, len));
        else
            append_utf8(out, it->first);
    }
    return out;
}

}  // namespace hm::app
