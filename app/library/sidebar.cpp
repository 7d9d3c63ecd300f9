// The sidebar's scrolling list: the fixed views, the categories, the
// collections with the new-collection field, and the pill that glides to
// the active row.
#include <algorithm>
#include <cmath>

#include "app/library/library_page.h"
#include "app/shell/api.h"
#include "app/toolkit/anim.h"
#include "app/widgets/icons.h"
#include "app/widgets/selection.h"
#include "core/base/text_rules.h"

namespace hm::app {

namespace {

// The length is passed along because a string_view need not end in a null byte. The fixed seed
// makes the id depend on the key alone and not on ImGui's id stack, so a row keeps its fades
// wherever it is drawn.
ImGuiID key_id(std::string_view key) {
    return ImHashStr(key.data(), key.size(), ImHashStr("sidebar"));
}

// Where the top left of the scrolled content lies on screen. Subtracting it gives positions that
// scrolling does not change: with the window at y 100 scrolled by 40 the origin is 60, so a row at
// screen y 160 is kept as 100.
ImVec2 content_origin() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    return ImVec2(w->Pos.x - w->Scroll.x, w->Pos.y - w->Scroll.y);
}

void space(float h) {
    ImGui::Dummy(ImVec2(1, h));
}

// Rotates what was painted since `first` by `degrees` about `centre`.
void rotate_since(ImDrawList* dl, int first, ImVec2 centre, float degrees) {
    const float a = degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
    // Only vertices added after the mark turn, so the mark must come from this draw list, just
    // before the shape is painted.
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImVec2& p = dl->VtxBuffer[i].pos;
        const float x = p.x - centre.x, y = p.y - centre.y;
        // Screen y grows downward, so a positive angle turns clockwise: at 90 degrees a point at
        // (4, 0) from the centre lands at (0, 4), and a right chevron points down.
        p = ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c);
    }
}

struct HeaderClick {
    bool header = false, plus = false;
};

// Draws one section header and reports its clicks; the caller owns the expanded flag and flips it.
// In the rail the title shrinks to a divider line, which still takes the click.
HeaderClick sidebar_section_header(App& app, std::string_view identity, std::string_view title, bool expanded,
                                   bool rail, bool with_plus) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect row(pos, ImVec2(pos.x + w, pos.y + (rail ? 14.0f : 26.0f)));
    // Moves the layout cursor past the row, since everything below is placed by hand from `row`.
    ImGui::ItemSize(row.GetSize());
    const ImGuiID id = key_id(identity);
    HeaderClick out;
    // "+" first, so it takes the pointer from the header under it.
    const ImRect plus(row.Max.x - 7 - 18, row.GetCenter().y - 9, row.Max.x - 7, row.GetCenter().y + 9);
    Response pr;
    if (with_plus && !rail) pr = interact(plus, child_id(id, "plus"), Sense::Click);
    Response r = interact(row, id, Sense::Click);
    if (rail) {
        const float cy = row.GetCenter().y, cx = row.GetCenter().x;
        paint_line(dl, ImVec2(cx - 9, cy), ImVec2(cx + 9, cy), white(0.062f));
    } else {
        // Tests the row by position, so the "+" stays visible while the pointer is on the "+"
        // itself. The window comparison keeps it hidden when another window lies over the sidebar.
        const bool over_row =
            ImGui::IsMouseHoveringRect(row.Min, row.Max) && GImGui->HoveredWindow == GImGui->CurrentWindow;
        const float h = fade(th, child_id(id, "h"), r.hovered || pr.hovered);
        const float e = fade(th, child_id(id, "e"), expanded, 0.16);
        const ImVec2 cc(row.Min.x + 7 + 4.5f, row.GetCenter().y);
        const int mark = dl->VtxBuffer.Size;
        paint_icon(dl, ImRect(cc.x - 4.5f, cc.y - 4.5f, cc.x + 4.5f, cc.y + 4.5f), "chevron-right", th.text_4,
                   9);
        rotate_since(dl, mark, cc, 90 * e);
        const FontRef f = ui_font(FontFamily::Bold, 10);
        paint_text(dl, spaced_title(title), f, mix(th.text_4, th.text_3, h),
                   ImVec2(row.Min.x + 21, row.GetCenter().y - f.size / 2));
        if (with_plus) {
            const float vis = fade(th, child_id(id, "pv"), over_row);
            const float q = fade(th, child_id(id, "pq"), pr.hovered);
            // Only the painting depends on the fade; the click area of the "+" was registered
            // above in any case.
            if (vis > 0) {
                paint_rect(dl, plus, times(white(0.07f * q), vis), 4);
                paint_icon(dl, plus, "plus", times(mix(th.text_4, th.text_1, q), vis), 12);
            }
            attach_tooltip(pr, "New collection");
            if (pr.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
    }
    out.plus = pr.clicked;
    // A pointer on the "+" must not also fold the section.
    out.header = r.clicked && !pr.hovered;
    return out;
}

// Needs `new_collection_name` to hold a value, as it is dereferenced at once. The field asks for
// focus until it gets it, stores the text while focused, and closes itself by resetting the name
// in the frame after which focus is gone.
void new_collection_field(App& app) {
    const Theme& th = app.theme;
    space(3.5f);
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID was_key = ImHashStr("new-collection-focus");
    // The focus of the previous frame, kept in window storage so that losing it can be noticed.
    const bool had_focus = store->GetBool(was_key, false);
    std::string text = *app.library.new_collection_name;
    // Applies to the next item, so it has to come before the text field. It waits while another
    // item is active, so as not to pull the focus from it.
    if (!had_focus && GImGui->ActiveId == 0) ImGui::SetKeyboardFocusHere();
    const float w = ImGui::GetContentRegionAvail().x - 7;
    text_field(th, "new-collection", text, "Collection name", w, 30, 12);
    // Focus is the edit being active: after Enter the navigation focus
    // stays on the item, but the edit has ended.
    const bool focused = GImGui->ActiveId == ImGui::GetID("##new-collection");
    store->SetBool(was_key, focused);
    if (focused) {
        app.library.new_collection_name = text;
    } else if (had_focus) {
        // Enter ends the edit in the frame it loses focus; anything else
        // that takes the focus away discards the name.
        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
        const std::string name = core::js_trim(text);
        // A name of nothing but spaces is empty after trimming and is dropped like a cancelled
        // one.
        if (enter && !name.empty()) {
            api::create_collection(app.backend, name);
        }
        app.library.new_collection_name.reset();
    }
    space(3.5f);
}

}  // namespace

// ---------------------------------------------------------------- rules

std::string sidebar_active_key(const App& app) {
    // The category comes first because choosing one navigates to the view of all sounds; tested
    // later, "All Sounds" would light up instead. The keys must match those the rows are built
    // with, such as "collection:7".
    if (!app.category_filter.empty()) return "category:" + app.category_filter;
    if (app.view.kind == View::Kind::Collection)
        return "collection:" + std::to_string(app.view.collection_id);
    return "view:" + view_text(app.view);
}

float sidebar_row_height(const Theme& theme) {
    // Density 1 gives 33; density 0.8 gives 26.4, rounded to 26 and raised to the least height of
    // 28.
    return std::max(std::round(33 * theme.density), 28.0f);
}

// Imitates letter spacing by putting a hair space between characters, so "Tag" becomes T, A and G
// with two hair spaces. Characters are stepped over by their UTF-8 lead byte, so none is split.
std::string spaced_title(std::string_view title) {
    std::string out;
    for (size_t i = 0; i < title.size();) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(title[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        // A sequence cut off at the end of the text must not carry `i` past it.
        n = std::min(n, title.size() - i);
        if (!out.empty()) out += "\u200A";
        // Only single bytes are put in upper case; longer characters are copied unchanged.
        if (n == 1)
            out += char(std::toupper(c));
        else
            out.append(title.substr(i, n));
        i += n;
    }
    return out;
}

// ---------------------------------------------------------------- row

Response sidebar_row(App& app, toolkit::UiContext&, std::string_view identity, const SidebarMark& mark,
                     std::string_view label, int64_t count, bool active, bool rail) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float height = sidebar_row_height(th);
    const float w = ImGui::GetContentRegionAvail().x;
    const ImGuiID id = key_id(identity);
    Response r = allocate(ImVec2(w, height), id, Sense::Click);
    const ImRect& b = r.rect;
    const float h = fade(th, child_id(id, "h"), r.hovered);
    // At scale 1 the corner is 10. At scale 2 it would be 20, but a row 28 high limits it to 14, a
    // full half circle.
    const float corner = std::min({std::max(th.corner_scale * 10, 0.0f), 60.0f, height / 2});
    Color text;
    // An inactive row paints its own hover fill. The active one already lies on the pill painted
    // by sidebar_panel, so it adds only a faint layer.
    if (!active) {
        if (r.held)
            paint_rect(dl, b, white(0.03f), corner);
        else if (h > 0)
            paint_rect(dl, b, white(0.05f * h), corner);
        text = mix(th.text_2, th.text_1, h);
    } else {
        if (h > 0) paint_rect(dl, b, white(0.02f * h), corner);
        text = th.text_1;
    }
    const ImVec2 mc(rail ? b.GetCenter().x : b.Min.x + 16, b.GetCenter().y);
    if (mark.dot) {
        // An active dot looks as if fully hovered: the glow's radius grows from 9 to 12 and,
        // outside the rail, the dot from 7.5 to 8.625 across.
        const float B = active ? 1.0f : h;
        paint_radial_glow(dl, times(*mark.dot, B * 0.3f + 0.22f), mc, B * 3 + 9);
        const float D = (rail ? 9.0f : 7.5f) * (1 + 0.15f * B);
        paint_circle(dl, mc, D / 2, *mark.dot);
        paint_circle(dl, ImVec2(mc.x - 0.15f * D, mc.y - 0.15f * D), 0.16f * D,
                     Color{0x5A, 0x5A, 0x5A, 0x5A});
    } else if (!mark.icon.empty()) {
        const Color ic = active ? (th.accent_bright() ? th.accent : th.text_1) : mix(th.text_3, th.text_2, h);
        const std::string& name = active && mark.active_icon ? *mark.active_icon : mark.icon;
        paint_icon(dl, ImRect(mc.x - 8, mc.y - 8, mc.x + 8, mc.y + 8), name, ic, 16);
    }
    // The rail stops after the mark; the label moves to the tooltip and the count is not shown.
    if (rail) {
        attach_tooltip(r, label);
        return r;
    }
    float right = b.Max.x - 7;
    // Rows without a number pass 0 and get no badge, which leaves the label its room.
    if (count > 0) {
        const FontRef cf = ui_font(FontFamily::Semibold, 10.5f);
        const std::string c = std::to_string(count);
        const float tw = text_width(c, cf);
        // Anchored at the right, so a longer number grows to the left: text 14 wide makes a badge
        // 26 wide, and the label then ends 6 before it.
        const ImRect badge(right - tw - 12, b.GetCenter().y - 9, right, b.GetCenter().y + 9);
        const float bc = std::min({std::max(th.corner_scale * 9, 0.0f), 60.0f, 9.0f});
        paint_rect(dl, badge,
                   active ? tint_or_white(th.accent_rgb, th.brightness, 0.22f) : white(0.03f * h + 0.055f),
                   bc);
        paint_text(dl, c, cf, active ? th.text_1 : mix(th.text_3, th.text_2, h),
                   ImVec2(badge.GetCenter().x - tw / 2, badge.GetCenter().y - cf.size / 2));
        right = badge.Min.x - 6;
    }
    paint_text_truncated(dl, label, ui_font(active ? FontFamily::Semibold : FontFamily::Medium, 12.5f), text,
                         b.Min.x + 34, b.GetCenter().y, std::max(right - (b.Min.x + 34), 0.0f));
    return r;
}

// ---------------------------------------------------------------- the list

void sidebar_panel(App& app, toolkit::UiContext& ui, bool rail) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Worked out once before any row is drawn, so a click handled midway cannot light two rows in
    // one frame.
    const std::string active_key = sidebar_active_key(app);
    std::optional<ImRect> active_rect;
    auto row = [&](const std::string& key, const SidebarMark& mark, std::string_view label, int64_t count) {
        const bool active = key == active_key;
        Response r = sidebar_row(app, ui, key, mark, label, count, active, rail);
        if (active) active_rect = r.rect;
        return r.clicked;
    };

    space(2);
    // The pill, drawn under the rows, glides to where the active row was
    // last frame.
    {
        const ImVec2 origin = content_origin();
        const std::optional<ImRect>& last = app.library.sidebar_active_row;
        // The lower bound keeps the durations above zero when the speed is 0.
        const double glide = std::max(0.24 * th.speed, 0.0001), appear = std::max(0.16 * th.speed, 0.0001);
        const float vis = toolkit::animate_bool(ImHashStr("sidebar-pill-vis"), last.has_value(), appear);
        // With no active row last frame nothing is painted, so the pill fades in but disappears at
        // once.
        if (last) {
            // Only the top glides; the sides and the height follow directly. The value is in
            // content coordinates, so scrolling does not start a glide.
            const float top = toolkit::animate_value(ImHashStr("sidebar-pill-top"), last->Min.y, glide);
            if (vis > 0)
                paint_active_row(dl, th,
                                 ImRect(origin.x + last->Min.x, origin.y + top, origin.x + last->Max.x,
                                        origin.y + top + last->GetHeight()),
                                 vis);
        }
    }

    struct Fixed {
        const char* label;
        const char* icon;
        const char* active_icon;
        View view;
    };
    const Fixed fixed[] = {{"All Sounds", "waveform", "", View::all()},
                           {"Favorites", "heart", "heart-solid", View{View::Kind::Favorites, 0}},
                           {"Recents", "clock", "", View{View::Kind::Recent, 0}},
                           {"Converter", "link", "", View{View::Kind::Converter, 0}}};
    for (const Fixed& f : fixed) {
        // The other fixed views pass 0 and so show no badge.
        const int64_t count = f.view.kind == View::Kind::All ? app.library.category_total_count : 0;
        if (row("view:" + view_text(f.view),
                SidebarMark{f.icon, *f.active_icon ? std::optional<std::string>(f.active_icon) : std::nullopt,
                            std::nullopt},
                f.label, count))
            navigate(app, f.view);
    }

    space(16);
    LibraryPageState& page = app.library;
    if (sidebar_section_header(app, "section:categories", "Categories", page.categories_expanded, rail, false)
            .header)
        app.library.categories_expanded = !app.library.categories_expanded;
    // Read after the click was handled, so folding takes effect in the same frame.
    if (app.library.categories_expanded) {
        // Waits for the answer, so a list still loading is not reported as empty.
        if (app.library.categories.empty() && app.library.categories_answered && !rail) {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 24));
            const FontRef f = ui_font(FontFamily::Proportional, 11.5f);
            paint_text(dl, "No categories yet", f, th.text_4, ImVec2(p.x + 7, p.y + 12 - f.size / 2));
        }
        for (const CategoryInfo& c : app.library.categories) {
            const auto hexcode = category_color(c.name);
            const auto rgb = hexcode ? parse_hex_color(*hexcode) : std::nullopt;
            // A category without a colour, or with one that does not parse, gets a grey dot.
            const Color dot = rgb ? th.scaled(opaque(*rgb)) : th.text_3;
            if (row("category:" + c.name, SidebarMark{"", std::nullopt, dot}, c.name, c.count))
                navigate(app, View::all(), c.name);
        }
    }

    space(16);
    HeaderClick ch = sidebar_section_header(app, "section:collections", "Collections",
                                            page.collections_expanded, rail, true);
    if (ch.header) app.library.collections_expanded = !app.library.collections_expanded;
    // Unfolds the section too, as the field is only drawn inside it. An empty string means an open
    // field; no value means a closed one.
    if (ch.plus) {
        app.library.collections_expanded = true;
        app.library.new_collection_name = std::string();
    }
    if (app.library.collections_expanded) {
        for (const Collection& c : app.library.collections) {
            const auto rgb = c.color ? parse_hex_color(*c.color) : std::nullopt;
            // Only the form "#rrggbb" counts. `rgb` is tested first, so a missing colour is not
            // dereferenced.
            const Color dot =
                rgb && c.color->size() == 7 && (*c.color)[0] == '#' ? th.scaled(opaque(*rgb)) : th.text_3;
            // Keyed by id, so collections that share a name stay separate rows.
            if (row("collection:" + std::to_string(c.id), SidebarMark{"", std::nullopt, dot}, c.name,
                    c.sound_count))
                navigate(app, View::collection(c.id));
        }
        if (!app.library.new_collection_name) {
            // This key has none of the prefixes of an active key, so the row cannot become the
            // active one.
            if (row("new-collection", SidebarMark{"plus", std::nullopt, std::nullopt}, "New Collection", 0))
                app.library.new_collection_name = std::string();
        } else {
            // The rail has no room for labels, but a name still has to be
            // typed somewhere: the field spans the rail's width.
            new_collection_field(app);
        }
    }
    space(14);

    // Kept for the next frame's pill. Folding the section that holds the active row leaves no
    // rectangle, and the pill goes with it.
    if (active_rect) {
        const ImVec2 o = content_origin();
        app.library.sidebar_active_row = ImRect(active_rect->Min.x - o.x, active_rect->Min.y - o.y,
                                                active_rect->Max.x - o.x, active_rect->Max.y - o.y);
    } else {
        app.library.sidebar_active_row.reset();
    }
    (void)ui;
}

}  // namespace hm::app
