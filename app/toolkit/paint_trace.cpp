/*
 * Collects one line of text for each thing painted in a frame and, when the frame is shown and
 * differs from the last record, keeps it and writes it to a file if there is one. The trace
 * functions append to the frame under way, end_paint_trace closes it, and shown_text searches the
 * last record kept. All share one optional Trace; while it is absent they do nothing.
 */
#include "app/toolkit/paint_trace.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/toolkit/fonts.h"

namespace hm::app::toolkit {

namespace {

// `frame` is the record being built, `written` the last one kept, and `shown` counts the records
// that differed. An empty `path` means the record stays in memory.
struct Trace {
    std::string path;
    std::string frame;
    std::string written;
    long shown = 0;
};

// The environment is read once, on the first call. An empty variable counts as unset.
std::unique_ptr<Trace>& trace_slot() {
    static std::unique_ptr<Trace> t = [] {
        const char* p = std::getenv("HM_PAINT_TRACE");
        return p && *p ? std::make_unique<Trace>(Trace{p, {}, {}, 0}) : nullptr;
    }();
    return t;
}

Trace* trace() {
    return trace_slot().get();
}

// Rounds outward so the whole shape is covered: 10.4 to 20.2 becomes 10 to 21.
void add_rect(std::string& out, ImVec2 min, ImVec2 max) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %d %d %d %d ", int(std::floor(min.x)), int(std::floor(min.y)),
                  int(std::ceil(max.x)), int(std::ceil(max.y)));
    out += buf;
}

}  // namespace

bool paint_trace_on() {
    return trace() != nullptr;
}

void set_paint_trace_file(const std::string& path) {
    // The new Trace starts empty, so its first shown frame is always a change and is numbered 1.
    trace_slot() = path.empty() ? nullptr : std::make_unique<Trace>(Trace{path, {}, {}, 0});
}

void keep_paint_trace() {
    if (!trace_slot()) trace_slot() = std::make_unique<Trace>(Trace{{}, {}, {}, 0});
}

bool shown_text(std::string_view text) {
    Trace* t = trace();
    if (!t) return false;
    std::string_view rest = t->written;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.substr(0, 5) != "text ") continue;
        // "text x0 y0 x1 y1 " and then the text.
        size_t at = 0;
        // Finds the fifth space. In "text 10 5 40 20 Play" that is at index 15, so the text starts
        // at 16 and may hold spaces itself.
        for (int field = 0; field < 5 && at != std::string_view::npos; ++field) at = line.find(' ', at + 1);
        if (at != std::string_view::npos && line.substr(at + 1) == text) return true;
    }
    return false;
}

std::string as_drawn(std::string_view utf8, const ImFont* font) {
    std::string out;
    const char* s = utf8.data();
    const char* end = s + utf8.size();
    while (s < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, s, end);
        if (n <= 0) break;
        // Line breaks and tabs pass without a glyph. With a null font every other character is
        // replaced.
        const bool has = c == '\n' || c == '\t' || (font && font->FindGlyphNoFallback(ImWchar(c)) != nullptr);
        if (has)
            out.append(s, size_t(n));
        else
            out += "\xEF\xBF\xBD";
        s += n;
    }
    return out;
}

void trace_text(std::string_view utf8, const ImFont* font, ImVec2 min, ImVec2 max) {
    Trace* t = trace();
    if (!t || utf8.empty()) return;
    t->frame += "text";
    add_rect(t->frame, min, max);
    // A line break would split the record, as each entry takes exactly one line.
    for (char ch : as_drawn(utf8, font)) t->frame += ch == '\n' ? ' ' : ch;
    t->frame += '\n';
}

void trace_icon(std::string_view name, ImVec2 min, ImVec2 max) {
    Trace* t = trace();
    if (!t) return;
    t->frame += "icon";
    add_rect(t->frame, min, max);
    t->frame.append(name);
    t->frame += '\n';
}

void trace_mark(std::string_view name, ImVec2 min, ImVec2 max) {
    Trace* t = trace();
    if (!t) return;
    t->frame += "mark";
    add_rect(t->frame, min, max);
    t->frame.append(name);
    t->frame += '\n';
}

void trace_focus(ImVec2 min, ImVec2 max) {
    Trace* t = trace();
    if (!t) return;
    t->frame += "focus";
    add_rect(t->frame, min, max);
    t->frame += '\n';
}

void end_paint_trace(bool shown, bool moving) {
    Trace* t = trace();
    if (!t) return;
    if (shown) {
        // The header goes in before the comparison, so a resize or the end of a movement counts as
        // a change even if the same things were painted.
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        char line[64];
        std::snprintf(line, sizeof line, "window %d %d\n", int(std::lround(size.x)),
                      int(std::lround(size.y)));
        // The typeface whose fonts the frame was drawn with.
        t->frame.insert(
            0, std::string(line) + "typeface " + installed_typeface() + "\n" + (moving ? "moving\n" : ""));
    }
    if (shown && t->frame != t->written) {
        ++t->shown;
        if (t->path.empty()) {
            t->written = std::move(t->frame);
            t->frame.clear();
            return;
        }
        const std::string tmp = t->path + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            // The number is written to the file only. Inside `frame` it would make every frame
            // differ from the last.
            std::fprintf(f, "frame %ld\n", t->shown);
            std::fwrite(t->frame.data(), 1, t->frame.size(), f);
            std::fclose(f);
            std::rename(tmp.c_str(), t->path.c_str());
        }
        t->written = t->frame;
    }
    t->frame.clear();
}

}  // namespace hm::app::toolkit
