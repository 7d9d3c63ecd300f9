#include "app/library/text_standins.h"

#include <algorithm>

#include "core/base/text_rules.h"

namespace hm::app {

namespace {

bool contains_code_point(std::string_view s, char32_t wanted) {
    for (size_t i = 0; i < s.size();)
        if (core::next_code_point(s, i) == wanted) return true;
    return false;
}

}  // namespace

std::string TextStandIns::to_edit(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = core::next_code_point(text, i);
        const size_t len = i - at;
        // A stray byte decodes as U+FFFD and is copied as it is.
        if (cp < 0x10000) {
            out.append(text.substr(at, len));
            continue;
        }
        // A character seen before reuses its pair; the first new one normally gets U+F8FF and the
        // next U+F8FE.
        auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == cp; });
        if (it == pairs_.end()) {
            // Stand-ins count down from the top of the private-use area and
            // skip any the text already holds itself.
            char32_t candidate = pairs_.empty() ? 0xF8FF : pairs_.back().second - 1;
            while (candidate >= 0xE000 && contains_code_point(text, candidate)) --candidate;
            // With the private-use area used up, the character goes in unchanged.
            if (candidate < 0xE000) {
                out.append(text.substr(at, len));
                continue;
            }
            pairs_.emplace_back(cp, candidate);
            // Adding may move the vector's storage, so the iterator is taken anew.
            it = pairs_.end() - 1;
        }
        core::append_utf8(out, it->second);
    }
    return out;
}

std::string TextStandIns::from_edit(std::string_view text) const {
    if (pairs_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = core::next_code_point(text, i);
        const size_t len = i - at;
        auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.second == cp; });
        if (it == pairs_.end())
            out.append(text.substr(at, len));
        else
            core::append_utf8(out, it->first);
    }
    return out;
}

}  // namespace hm::app
