#include "app/toolkit/glyphs.h"

#include "app/toolkit/context.h"
#include "app/toolkit/context_state.h"
#include "app/toolkit/fonts.h"

namespace hm::app::toolkit {

namespace {

constexpr ImWchar kFixed[][2] = {
    {0x0020, 0x017F}, {0x2000, 0x206F}, {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0xFFFD, 0xFFFD}};

// The fixed blocks alone, for a bake without a context (the early one).
const std::vector<ImWchar>& fixed_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        std::vector<ImWchar> r;
        for (const auto& block : kFixed) r.insert(r.end(), {block[0], block[1]});
        r.push_back(0);
        return r;
    }();
    return ranges;
}

// One code point of UTF-8 text; malformed bytes count as U+FFFD.
uint32_t next_codepoint(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += size_t(len);
    return cp;
}

}  // namespace

bool in_fixed_ranges(uint32_t cp) {
    for (const auto& r : kFixed)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

bool note_shown_text(std::string_view utf8) {
    ContextState* c = context_state();
    if (!c) return false;
    GlyphState& g = c->glyphs;
    bool added = false;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const uint32_t cp = next_codepoint(utf8, i);
        // Beyond 16 bits ImGui draws U+FFFD, which is always baked.
        if (cp > 0xFFFF || in_fixed_ranges(cp)) continue;
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        added = g.noted.insert(ImWchar(cp)).second || added;
    }
    if (added) {
        g.stale = true;
        // The atlas is rebuilt once before the next frame, whatever number
        // of new characters this frame brings.
        if (auto ui = current_context(); ui && !installed_typeface().empty()) reinstall_fonts(*ui);
    }
    return added;
}

const std::vector<ImWchar>& baked_ranges() {
    ContextState* c = context_state();
    if (!c) return fixed_ranges();
    GlyphState& g = c->glyphs;
    if (!g.stale) return g.ranges;
    g.ranges.assign(fixed_ranges().begin(), fixed_ranges().end() - 1);
    // Runs of consecutive characters become one range.
    for (auto it = g.noted.begin(); it != g.noted.end();) {
        ImWchar first = *it, last = *it;
        for (++it; it != g.noted.end() && *it == ImWchar(last + 1); ++it) last = *it;
        g.ranges.insert(g.ranges.end(), {first, last});
    }
    g.ranges.push_back(0);
    g.stale = false;
    return g.ranges;
}

void clear_noted_glyphs() {
    ContextState* c = context_state();
    if (!c) return;
    c->glyphs.noted.clear();
    c->glyphs.stale = true;
}

}  // namespace hm::app::toolkit
