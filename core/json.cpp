/*
 * Repairs text that is not valid UTF-8 and bounds how deeply JSON may nest. Depth can be tested on
 * raw text before parsing, during a parse that drops the offending top-level members, or on a
 * value already built; all three count containers alike. The depth checks use loops and explicit
 * stacks, so deep input does not use up the call stack. The functions share no state and may be
 * called in any order.
 */
#include "core/json.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hm::core {

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    static const char kReplacement[] = "\xEF\xBF\xBD";
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // A run of ASCII goes over at once.
            size_t end = i + 1;
            while (end < n && s[end] < 0x80) ++end;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        size_t len = 0;
        // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 would otherwise
        // admit overlong forms, ED surrogates, and F4 values above U+10FFFF. ED A0 80 thus fails
        // at its second byte and yields three replacements, one per byte.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Maximal-subpart replacement: one U+FFFD for the valid prefix of a
        // broken sequence, as WHATWG and most decoders do.
        size_t j = 1;
        bool good = true;
        for (; j < len; ++j) {
            if (i + j >= n) { good = false; break; }
            unsigned char cc = s[i + j];
            unsigned l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (cc < l || cc > h) { good = false; break; }
        }
        if (good) {
            out.append(reinterpret_cast<const char*>(s + i), len);
            i += len;
        } else {
            out += kReplacement;
            // Skips just the valid prefix, so the byte that broke the sequence is read afresh: E2
            // 82 41 gives one replacement and then "A".
            i += j;
        }
    }
    return out;
}

bool json_text_too_deep(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Jumps over the escaped character, so an escaped quote does not end the string.
            // Brackets inside strings are never counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[1]]" passes and "[[[1]]]" is refused at its third bracket.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Json parse_json_dropping_deep_values(std::string_view text, bool& dropped, size_t limit) {
    dropped = false;
    std::set<std::string> too_deep;
    std::string key;
    // The parser keeps its own stack, so deep text costs no recursion; the
    // callback stops over-deep parts from being built at all.
    auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Remembers the top-level member being read, so that an over-deep container further down
        // can be charged to it. The outermost container has depth 0 here.
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) key = parsed.get<std::string>();
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<size_t>(depth) >= limit) {
            too_deep.insert(key);
            return false;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), keep, false);
    // Malformed text does not throw; it returns a discarded value with `dropped` still false.
    if (value.is_discarded()) return value;
    // Without a top-level object there is no member to drop, so the whole value is given up.
    if (!too_deep.empty() && !value.is_object()) return Json(Json::value_t::discarded);
    // The whole member goes, not just its deep part: with a limit of 2, {"a":[[1]],"b":2} keeps
    // only "b".
    for (const auto& k : too_deep) value.erase(k);
    dropped = !too_deep.empty();
    return value;
}

bool json_value_too_deep(const Json& value, size_t limit) {
    std::vector<std::pair<const Json*, size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const Json& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace hm::core
