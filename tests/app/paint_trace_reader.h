// Reads the paint trace of Hollowmere (HM_PAINT_TRACE, app/toolkit/paint_trace.h):
// the texts and icons of the last frame shown, with their rectangles, so a
// test finds a control where the program painted it.
#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app/program_run.h"

namespace hm::testing {

struct ScreenPoint {
    int x = 0, y = 0;
};

// The last frame a running Hollowmere wrote to its paint trace.
struct PaintTrace {
    struct Item {
        bool icon = false;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::string text;  // the text as drawn, or the icon's name
        ScreenPoint centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
        int height() const { return y1 - y0; }
        bool contains(ScreenPoint p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    };
    std::vector<Item> items;
    int width = 0, height = 0;  // of the window, in points
    std::string typeface;       // whose fonts the frame was drawn with
    std::vector<Item> marks;    // the marks drawn (the active row's pill, the selected sound, loading)
    std::optional<Item> focus;  // the text field that has the keyboard
    long frame = 0;             // how many frames had been shown, this one with them
    bool moving = false;        // the frame asked for the next one at once: it is not where it stays

    static PaintTrace read(const std::string& path) {
        PaintTrace t;
        std::istringstream in(slurp(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string kind;
            Item item;
            if (line.rfind("frame ", 0) == 0) {
                l >> kind >> t.frame;
                continue;
            }
            if (line == "moving") {
                t.moving = true;
                continue;
            }
            if (line.rfind("window ", 0) == 0) {
                l >> kind >> t.width >> t.height;
                continue;
            }
            if (line.rfind("typeface ", 0) == 0) {
                t.typeface = line.substr(9);
                continue;
            }
            if (line.rfind("mark ", 0) == 0) {
                Item mark;
                if (l >> kind >> mark.x0 >> mark.y0 >> mark.x1 >> mark.y1) {
                    l.get();
                    std::getline(l, mark.text);
                    t.marks.push_back(std::move(mark));
                }
                continue;
            }
            if (!(l >> kind >> item.x0 >> item.y0 >> item.x1 >> item.y1)) continue;
            if (kind == "focus") {
                t.focus = item;
                continue;
            }
            if (kind != "text" && kind != "icon") continue;
            item.icon = kind == "icon";
            l.get();
            std::getline(l, item.text);
            t.items.push_back(std::move(item));
        }
        return t;
    }
    // Every item of that kind whose text is exactly `text`, in paint order.
    std::vector<Item> all(std::string_view text, bool icon = false) const {
        std::vector<Item> out;
        for (const Item& i : items)
            if (i.icon == icon && i.text == text) out.push_back(i);
        return out;
    }
    std::optional<Item> first(std::string_view text, bool icon = false) const {
        auto a = all(text, icon);
        if (a.empty()) return std::nullopt;
        return a.front();
    }
    bool any_text_contains(std::string_view part) const {
        for (const Item& i : items)
            if (!i.icon && i.text.find(part) != std::string::npos) return true;
        return false;
    }
};

// Every pair of a text and another text or an icon that lie over each other,
// one line each ("'a' [x0,y0,x1,y1] over 'b' [...]"); empty when none do. A
// point of slack: glyph boxes of neighbours may touch, and the same text
// painted twice in one place (a field's hint) is one text.
inline std::string overlapping_texts(const std::vector<PaintTrace::Item>& items) {
    auto overlap = [](const PaintTrace::Item& a, const PaintTrace::Item& b) {
        return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 1 &&
               std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 1;
    };
    std::ostringstream out;
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = i + 1; j < items.size(); ++j) {
            const auto &a = items[i], &b = items[j];
            const bool same = a.text == b.text && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1;
            if ((a.icon && b.icon) || same || !overlap(a, b)) continue;
            out << "'" << a.text << "' [" << a.x0 << "," << a.y0 << "," << a.x1 << "," << a.y1 << "] over '"
                << b.text << "' [" << b.x0 << "," << b.y0 << "," << b.x1 << "," << b.y1 << "]\n";
        }
    return out.str();
}

}  // namespace hm::testing
