// The downloads panel's list: the caption row, the bulk bar of a selection
// and one card per file, collapsed or expanded.
#include <algorithm>
#include <array>
#include <cmath>

#include "app/converter/converter_page.h"
#include "app/platform/platform.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/cursor.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    return s;
}

float card_corner(const Theme& t) {
    return std::min(corner_radius(t, 12), 60.0f);
}

// Turns what was painted since `first` by `angle` radians about `centre`.
void rotate_vertices_since(ImDrawList* dl, int first, ImVec2 centre, float angle) {
    if (angle == 0) return;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImVec2& p = dl->VtxBuffer[i].pos;
        const float x = p.x - centre.x, y = p.y - centre.y;
        p = ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c);
    }
}

enum class CardAction { None, AddToLibrary, Resolve, Align, Convert, Reveal, Delete };

struct ActionButton {
    std::string label;
    ButtonSpec spec;
    CardAction action;
};

// The expanded card's buttons, left to right; Delete last, pushed right.
std::vector<ActionButton> card_buttons(const App& app, const DownloadFile& file, bool audio) {
    const auto& c = app.converter;
    bool busy = c.resolve_in_flight.count(file.name) > 0;
    std::string lower = file.format;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::vector<ActionButton> out;
    if (audio)
        out.push_back({"Add to library",
                       {.kind = ButtonKind::Primary, .small = true, .icon = "plus"},
                       CardAction::AddToLibrary});
    out.push_back({"Add to Resolve",
                   {.small = true,
                    .busy = busy,
                    .icon = "download",
                    .tooltip = "Audio track from Settings → Audio tools (default 3), at the playhead"},
                   CardAction::Resolve});
    out.push_back(
        {"Add & Auto-Align",
         {.small = true,
          .busy = busy,
          .icon = "wand",
          .tooltip = "Adds it (audio track 2 by default), auto-aligns it by waveform with the video under "
                     "the playhead, then mutes audio track 1"},
         CardAction::Align});
    if (lower != c.file_format)
        out.push_back({std::string("Convert to ") + (c.file_format == "mp3"   ? "MP3"
                                                     : c.file_format == "m4a" ? "M4A"
                                                                              : "WAV"),
                       {.small = true,
                        .icon = "loop",
                        .tooltip = "Make a clean copy (format from Converter → From files)"},
                       CardAction::Convert});
    out.push_back({"Show in file manager", {.small = true, .icon = "folder"}, CardAction::Reveal});
    out.push_back(
        {"Delete", {.kind = ButtonKind::Danger, .small = true, .icon = "trash"}, CardAction::Delete});
    for (auto& b : out) b.spec.label = b.label;
    return out;
}

// Lines the action row takes at this width: every button keeps its icon
// and its whole label, so a row wider than the card wraps rather than
// clipping or stripping a button.
int action_lines(const std::vector<ActionButton>& buttons, float width) {
    int lines = 1;
    float x = 0;
    for (const auto& b : buttons) {
        float w = button_size(b.spec);
        if (x > 0 && x + w > width) {
            ++lines;
            x = 0;
        }
        x += w + 8;
    }
    return lines;
}

CardAction download_card_actions(App& app, const std::vector<ActionButton>& buttons, float left, float y,
                                 float right) {
    CardAction action = CardAction::None;
    float x = left;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& b = buttons[i];
        float w = button_size(b.spec);
        if (x > left && x + w > right) {
            x = left;
            y += 34;
        }
        bool last = i + 1 == buttons.size();
        ImGui::SetCursorScreenPos(ImVec2(last ? std::max(x, right - w) : x, y));
        if (button(b.spec, app.theme).clicked) action = b.action;
        x += w + 8;
    }
    return action;
}

// Where the parts of one card go, and what the card is showing. A narrow
// card keeps enough of the name to be read: it gives up first the inline
// Resolve sends (the open card still offers both), then the format badge
// (the format then leads the size and date), then the chevron (the row
// still opens the card).
struct CardLayout {
    bool audio = false, selecting = false, selected = false, expanded = false;
    bool resolve_inline = false, badge_shown = true, chevron_shown = true;
    ImRect card, row, grip, tile, chevron, resolve_area, badge;
    float name_x = 0, name_w = 0;
    std::vector<std::string> name;  // one line, or two
    int fact_columns = 3;
    std::vector<ActionButton> buttons;  // of an expanded card
};

// Enough of a name to be read (some ten letters).
constexpr float kReadableName = 96;

// A name that does not fit its line goes on over a second one, cut there.
constexpr float kNameLine = 16;

FontRef name_font() {
    return ui_font(FontFamily::Semibold, 13);
}

// The open card's three facts: caption and value.
std::array<std::pair<const char*, std::string>, 3> fact_texts(const DownloadFile& file) {
    std::string fmt = upper(file.format);
    std::string format_value = file.bitrate ? fmt + " · " + *file.bitrate + "k" : fmt;
    return {{{"FORMAT", format_value},
             {"SIZE", format_size(file.size)},
             {"DOWNLOADED", format_date(file.created_at)}}};
}

// The facts go three abreast while each caption and value reads whole in
// its tile, else two or one to a row.
int fact_columns(const DownloadFile& file, float width) {
    float needed = 0;
    for (const auto& [caption, value] : fact_texts(file))
        needed = std::max({needed, text_width(caption, ui_font(FontFamily::Semibold, 9.5f)),
                           text_width(value, ui_font(FontFamily::Semibold, 12))});
    for (int n = 3; n > 1; --n)
        if ((width - 8 * float(n - 1)) / float(n) - 20 >= needed) return n;
    return 1;
}

float fact_tiles_height(int columns) {
    const int rows = (3 + columns - 1) / columns;
    return float(rows) * 52 + float(rows - 1) * 8;
}

CardLayout card_layout(const App& app, const DownloadFile& file, ImVec2 origin, float width) {
    const auto& c = app.converter;
    CardLayout l;
    l.audio = is_audio_extension(file.format);
    l.selecting = c.selection_mode;
    l.selected = c.selected_downloads.count(file.name) > 0;
    l.expanded = !l.selecting && c.expanded_download == file.name;
    float x0 = origin.x + 10, x1 = origin.x + width - 10;
    l.row = ImRect(ImVec2(x0, origin.y), ImVec2(x1, origin.y + 58));
    const ImRect& row = l.row;
    l.grip =
        ImRect(ImVec2(row.Min.x + 6, row.GetCenter().y - 12), ImVec2(row.Min.x + 26, row.GetCenter().y + 12));
    l.tile = ImRect(ImVec2(l.grip.Max.x + 6, row.GetCenter().y - 19),
                    ImVec2(l.grip.Max.x + 44, row.GetCenter().y + 19));
    l.chevron = ImRect(ImVec2(row.Max.x - 30, row.Min.y), ImVec2(row.Max.x - 6, row.Max.y));
    l.name_x = l.tile.Max.x + 10;
    l.resolve_inline = l.audio && !l.selecting;
    const float badge_w = text_width(upper(file.format), ui_font(FontFamily::Semibold, 10)) + 12;
    auto place = [&] {
        const float right = l.chevron_shown ? l.chevron.Min.x : row.Max.x - 12;
        const float resolve_w = l.resolve_inline ? 28 * 2 + 4 + 8 : 0;
        l.resolve_area = ImRect(ImVec2(right - resolve_w, row.Min.y), ImVec2(right, row.Max.y));
        const float badge_right = l.resolve_area.Min.x - 8;
        l.badge = ImRect(ImVec2(badge_right - badge_w, row.GetCenter().y - 9),
                         ImVec2(badge_right, row.GetCenter().y + 9));
        const float name_right = l.badge_shown ? l.badge.Min.x - 8 : l.resolve_area.Min.x - 8;
        l.name_w = std::max(name_right - l.name_x, 20.0f);
    };
    place();
    for (bool* part : {&l.resolve_inline, &l.badge_shown, &l.chevron_shown}) {
        if (l.name_w >= kReadableName) break;
        *part = false;
        place();
    }
    l.name = two_line_text(file.name, name_font(), l.name_w);
    const float row_height = 58 + kNameLine * float(l.name.size() - 1);
    // The row's parts stay centred on it.
    const float shift = (row_height - 58) / 2;
    l.row.Max.y = l.row.Min.y + row_height;
    for (ImRect* r : {&l.grip, &l.tile, &l.badge}) r->Translate(ImVec2(0, shift));
    l.chevron.Max.y = l.resolve_area.Max.y = l.row.Max.y;
    float height = row_height;
    if (l.expanded) {
        l.buttons = card_buttons(app, file, l.audio);
        l.fact_columns = fact_columns(file, x1 - x0 - 24);
        height += 46 + 8 + fact_tiles_height(l.fact_columns) + 12 + 28 +
                  34 * (action_lines(l.buttons, x1 - x0 - 24) - 1) + 12;
    }
    l.card = ImRect(ImVec2(x0, origin.y), ImVec2(x1, origin.y + height));
    return l;
}

// In selection mode: a filled check when selected, else a ring that
// brightens with the hover.
void selection_check(ImDrawList* dl, const Theme& t, ImVec2 centre, bool selected, float hover) {
    const ImRect check(ImVec2(centre.x - 6, centre.y - 6), ImVec2(centre.x + 6, centre.y + 6));
    if (!selected) {
        stroke_circle(dl, centre, 8.25f, with_alpha(kWhiteRgb, 0.25f + 0.25f * hover), 1.5f);
    } else if (t.accent_bright()) {
        paint_accent_dot(dl, t, centre, 9);
        paint_icon(dl, check, "check", kWhite, 10);
    } else {
        paint_circle(dl, centre, 9, t.text_1);
        paint_icon(dl, check, "check", t.surface_base, 10);
    }
}

// The handle a file is dragged out of the window by; true while hovered.
bool drag_grip(App& app, ImDrawList* dl, const ImRect& grip, const DownloadFile& file) {
    Response g = interact(grip, ImGui::GetID("grip"), Sense::ClickAndDrag);
    attach_tooltip(g, "Drag to file manager, Resolve, Premiere…");
    if (g.hovered) toolkit::set_pointer_shape(toolkit::PointerShape::OpenHand);
    paint_icon(dl, grip, "grip", with_alpha(kWhiteRgb, g.hovered ? 0.7f : 0.4f), 11);
    if (g.drag_started) arm_drag_out(app, file.path);
    return g.hovered;
}

// The tile: play / pause for audio, a plain mark for video. A video's tile
// does nothing, and a click on it does not open the card. True while hovered.
bool play_tile(App& app, ImDrawList* dl, const ImRect& tile, const DownloadFile& file, bool audio) {
    const Theme& t = app.theme;
    Response tr = interact(tile, ImGui::GetID("tile"), audio ? Sense::Click : Sense::Hover);
    float th = fade(t, child_id(tr.id, "h"), tr.hovered);
    bool playing = audio && download_is_playing(app, file);
    ImRect tl = tile;
    if (tr.held) tl.Expand(ImVec2(-tile.GetWidth() * 0.035f, -tile.GetHeight() * 0.035f));
    float tc = std::min(corner_radius(t, 10), 19.0f);
    auto tints = card_art_tints(t.accent_rgb, app.settings.card_art, "", utf16_string_hash(file.name), false,
                                t.brightness);
    if (!audio) {
        if (tints)
            fill_rounded_gradient(dl, tl, scale_brightness(tints->first, 0.8f),
                                  scale_brightness(tints->second, 0.8f), tc, 135);
        else
            paint_rect(dl, tl, with_alpha(kWhiteRgb, 0.04f), tc);
        stroke_rect(dl, tl, with_alpha(kWhiteRgb, 0.07f), tc);
        paint_icon(dl, tl, "external", with_alpha(kWhiteRgb, 0.7f), 13);
        return tr.hovered;
    }
    if (playing && t.accent_bright()) {
        paint_accent_glow(dl, t, tl, tc, 0.7f);
        fill_accent(dl, t, tl, tc, 1);
    } else {
        if (tints)
            fill_rounded_gradient(dl, tl, scale_brightness(tints->first, 1.3f + 0.5f * th),
                                  scale_brightness(tints->second, 1.3f), tc, 135);
        else
            paint_rect(dl, tl, with_alpha(kWhiteRgb, 0.06f + 0.05f * th), tc);
        if (playing) paint_rect(dl, tl, with_alpha(kWhiteRgb, 0.25f), tc);
    }
    stroke_rect(dl, tl, with_alpha(kWhiteRgb, 0.08f + 0.06f * th), tc);
    paint_icon(dl, tl, playing ? "pause" : "play", with_alpha(kWhiteRgb, 0.82f + 0.18f * th), 13);
    attach_tooltip(tr, playing ? "Pause" : "Play");
    if (tr.clicked) play_download(app, file);
    return tr.hovered;
}

// An audio card's two sends to Resolve, at the playhead and aligned; busy
// rings while one is on its way. True while either is hovered.
bool resolve_buttons(App& app, ImDrawList* dl, const ImRect& area, const DownloadFile& file) {
    const Theme& t = app.theme;
    bool busy = app.converter.resolve_in_flight.count(file.name) > 0;
    int64_t track = resolve_track_number(app.settings.resolve_track);
    int64_t align = resolve_track_number(app.settings.resolve_align_track);
    std::string tip1 = "Add to DaVinci Resolve — audio track " + std::to_string(track) + ", at the playhead";
    std::string tip2 = "Add to DaVinci Resolve on audio track " + std::to_string(align) +
                       ", auto-align it with the video under the playhead" +
                       (app.settings.resolve_mute_a1 ? ", then mute audio track 1" : "");
    bool hovered = false;
    float bx = area.Min.x;
    const float cy = area.GetCenter().y;
    for (int i = 0; i < 2; ++i) {
        ImRect b(ImVec2(bx, cy - 14), ImVec2(bx + 28, cy + 14));
        ImGuiID id = ImGui::GetID(i == 0 ? "rs" : "ra");
        if (busy) {
            Response r = interact(b, id, Sense::Hover);
            hovered |= r.hovered;
            paint_busy_ring(dl, t, b.GetCenter(), 13);
        } else {
            Response r = icon_button(
                IconButtonSpec{
                    .icon = i == 0 ? "download" : "wand", .tooltip = i == 0 ? tip1 : tip2, .small = true},
                t, b, id);
            hovered |= r.hovered;
            if (r.clicked) send_to_resolve(app, file, i == 1);
        }
        bx += 32;
    }
    return hovered;
}

// The format badge right of the name, the name, and its size and date (the
// format leads them where the badge gave way).
void name_and_badge(ImDrawList* dl, const Theme& t, const CardLayout& l, const DownloadFile& file) {
    const ImRect& row = l.row;
    std::string fmt = upper(file.format);
    if (l.badge_shown) {
        const ImRect& badge = l.badge;
        FontRef bf = ui_font(FontFamily::Semibold, 10);
        if (l.audio) {
            paint_rect(dl, badge, tint_or_white(t.accent_rgb, t.brightness, 0.13f), 9);
            stroke_rect(dl, badge, tint_or_white(t.accent_rgb, t.brightness, 0.3f), 9);
        } else {
            paint_rect(dl, badge, with_alpha(kWhiteRgb, 0.05f), 9);
            stroke_rect(dl, badge, with_alpha(kWhiteRgb, 0.06f), 9);
        }
        paint_text(dl, fmt, bf, t.text_2, ImVec2(badge.Min.x + 6, badge.Min.y + 3));
    }
    float y = row.Min.y + 21;
    for (const std::string& line : l.name) {
        paint_text_truncated(dl, line, name_font(), t.text_1, l.name_x, y, l.name_w);
        y += kNameLine;
    }
    std::string facts = format_size(file.size) + " · " + format_date(file.created_at);
    if (!l.badge_shown) facts = fmt + " · " + facts;
    paint_text_truncated(dl, facts, ui_font(FontFamily::Proportional, 11), t.text_4, l.name_x, y + 2,
                         l.name_w);
}

// The chevron turns half a turn as the card opens (`open` from 0 to 1).
void turning_chevron(ImDrawList* dl, const Theme& t, const ImRect& chevron, float open) {
    ImVec2 cc = chevron.GetCenter();
    const int first = dl->VtxBuffer.Size;
    paint_icon(dl, ImRect(ImVec2(cc.x - 7, cc.y - 7), ImVec2(cc.x + 7, cc.y + 7)), "chevron-down", t.text_3,
               12);
    rotate_vertices_since(dl, first, cc, open * float(M_PI));
}

// The card's fill, under everything on it; a hairline closes a classic card.
void card_background(ImDrawList* dl, const Theme& t, const CardLayout& l, float hover) {
    float corner = t.floating_layout ? card_corner(t) : 0;
    Color fill = l.selected   ? tint_or_white(t.accent_rgb, t.brightness, 0.12f)
                 : l.expanded ? with_alpha(kWhiteRgb, 0.07f)
                              : with_alpha(kWhiteRgb, 0.04f * hover);
    paint_rect(dl, l.card, fill, corner);
    if (!t.floating_layout)
        paint_line(dl, ImVec2(l.card.Min.x, l.card.Max.y - 0.5f), ImVec2(l.card.Max.x, l.card.Max.y - 0.5f),
                   with_alpha(kWhiteRgb, 0.062f));
}

// A click on the card itself: ticks or unticks it in selection mode, else
// opens it or closes it when it is the open one.
void click_card(ConverterPageState& c, const CardLayout& l, const DownloadFile& file) {
    if (l.selecting) {
        if (l.selected)
            c.selected_downloads.erase(file.name);
        else
            c.selected_downloads.insert(file.name);
    } else if (c.expanded_download == file.name) {
        c.expanded_download.reset();
    } else {
        c.expanded_download = file.name;
    }
}

// The open card's first row: its source link (a click opens it), or where
// it was converted from. Returns the row's bottom.
float source_row(ImDrawList* dl, const Theme& t, float x, float y, float right, const DownloadFile& file) {
    ImRect src(ImVec2(x, y), ImVec2(right, y + 46));
    if (file.source_url) {
        Response sr = interact(src, ImGui::GetID("src"), Sense::Click);
        if (sr.hovered)
            paint_rect(dl, src, with_alpha(kWhiteRgb, 0.04f), std::min(corner_radius(t, 10), 60.0f));
        paint_icon_tile(dl, t, ImRect(ImVec2(x + 6, y + 9), ImVec2(x + 34, y + 37)), "link", 13);
        paint_text_truncated(dl, *file.source_url, ui_font(FontFamily::Medium, 11.5f), t.text_2, x + 42,
                             y + 23, right - x - 70);
        paint_icon(dl, ImRect(ImVec2(right - 22, y + 16), ImVec2(right - 8, y + 30)), "external", t.text_3,
                   12);
        if (sr.clicked) platform::open_link(*file.source_url);
    } else {
        std::string text =
            file.source_file ? "Converted from " + *file.source_file : "No source link recorded";
        paint_text_truncated(dl, text, ui_font(FontFamily::Proportional, 11.5f), t.text_3, x + 4, y + 23,
                             right - x - 8);
    }
    return y + 46;
}

// Format, size and date in equal tiles, `columns` to a row. Returns their bottom.
float fact_tiles(ImDrawList* dl, const Theme& t, float x, float y, float right, const DownloadFile& file,
                 int columns) {
    const float tw = (right - x - 8 * float(columns - 1)) / float(columns);
    const auto tiles = fact_texts(file);
    for (int i = 0; i < 3; ++i) {
        const float tx = x + float(i % columns) * (tw + 8), ty = y + float(i / columns) * 60;
        ImRect tile_r(ImVec2(tx, ty), ImVec2(tx + tw, ty + 52));
        paint_rect(dl, tile_r, with_alpha(kWhiteRgb, 0.04f), std::min(corner_radius(t, 10), 60.0f));
        paint_text_truncated(dl, tiles[i].first, ui_font(FontFamily::Semibold, 9.5f), t.text_4,
                             tile_r.Min.x + 10, tile_r.Min.y + 16, tw - 20);
        paint_text_truncated(dl, tiles[i].second, ui_font(FontFamily::Semibold, 12), t.text_1,
                             tile_r.Min.x + 10, tile_r.Min.y + 35, tw - 20);
    }
    return y + fact_tiles_height(columns);
}

void carry_out(App& app, CardAction action, const DownloadFile& file) {
    switch (action) {
        case CardAction::AddToLibrary:
            import_local_download(app, file, true);
            break;
        case CardAction::Resolve:
            send_to_resolve(app, file, false);
            break;
        case CardAction::Align:
            send_to_resolve(app, file, true);
            break;
        case CardAction::Convert:
            convert_files(app, {download_path_bytes(file)});
            break;
        case CardAction::Reveal:
            reveal_in_file_manager(download_path_bytes(file));
            break;
        case CardAction::Delete:
            confirm_delete_download(app, file.name);
            break;
        case CardAction::None:
            break;
    }
}

// Below the open card's row: the source, the facts and the actions.
void expanded_part(App& app, ImDrawList* dl, const CardLayout& l, const DownloadFile& file) {
    const Theme& t = app.theme;
    float x = l.card.Min.x + 12, right = l.card.Max.x - 12;
    float y = source_row(dl, t, x, l.row.Max.y, right, file) + 8;
    y = fact_tiles(dl, t, x, y, right, file, l.fact_columns) + 12;
    carry_out(app, download_card_actions(app, l.buttons, x, y, right), file);
}

void download_card(App& app, toolkit::UiContext& ui, const DownloadFile& file, float width) {
    const Theme& t = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::PushID(file.name.c_str());
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const CardLayout l = card_layout(app, file, o, width);

    // The card's own click is claimed after its inner controls (the first
    // claim wins), and its fill is painted under them afterwards.
    const ImGuiID card_id = ImGui::GetID("card");
    bool card_hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(l.row.Min, l.row.Max);
    float hover = fade(t, child_id(card_id, "h"), card_hovered);
    float open = fade(t, child_id(card_id, "x"), l.expanded, 0.15);
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);

    bool over_inner = false;
    if (l.selecting)
        selection_check(dl, t, l.grip.GetCenter(), l.selected, hover);
    else
        over_inner |= drag_grip(app, dl, l.grip, file);
    over_inner |= play_tile(app, dl, l.tile, file, l.audio);
    if (l.resolve_inline) over_inner |= resolve_buttons(app, dl, l.resolve_area, file);
    name_and_badge(dl, t, l, file);
    if (l.chevron_shown) turning_chevron(dl, t, l.chevron, open);
    Response card_r = interact(l.row, card_id, Sense::Click);
    dl->ChannelsSetCurrent(0);
    card_background(dl, t, l, hover);
    dl->ChannelsSetCurrent(1);
    if (card_r.clicked && !over_inner) click_card(app.converter, l, file);

    if (l.expanded) expanded_part(app, dl, l, file);
    dl->ChannelsMerge();
    (void)ui;
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(o.x, l.card.Max.y + 4));
    ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

void downloads_panel(App& app, toolkit::UiContext& ui, const std::vector<DownloadFile>& downloads) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float width = ImGui::GetContentRegionAvail().x;
    ImVec2 o = ImGui::GetCursorScreenPos();
    float left = o.x + 16, right = o.x + width - 16;
    // Caption row.
    paint_text_truncated(dl, c.selection_mode ? "SELECT FILES" : "FILES",
                         ui_font(FontFamily::Semibold, 10.5f), t.text_4, left, o.y + 21, 160);
    if (!c.selection_mode) {
        ButtonSpec sel{.label = "Select", .kind = ButtonKind::Ghost, .small = true, .icon = "check"};
        ImGui::SetCursorScreenPos(ImVec2(right - button_size(sel), o.y + 7));
        if (button(sel, t).clicked) c.selection_mode = true;
    } else {
        ButtonSpec done{.label = "Done", .kind = ButtonKind::Ghost, .small = true};
        ButtonSpec all{.label = "All", .kind = ButtonKind::Ghost, .small = true};
        float dx = right - button_size(done);
        ImGui::SetCursorScreenPos(ImVec2(dx, o.y + 7));
        if (button(done, t).clicked) {
            c.selection_mode = false;
            c.selected_downloads.clear();
        }
        ImGui::SetCursorScreenPos(ImVec2(dx - 4 - button_size(all), o.y + 7));
        if (button(all, t).clicked)
            for (const auto& d : downloads) c.selected_downloads.insert(d.name);
    }
    float y = o.y + 42;
    // The bulk bar's place is kept for the whole of selection mode: the
    // first tick brings the bar in without moving the rows under the
    // pointer, so a second tick lands on the row it aims at.
    const bool bar_place = c.selection_mode || !c.selected_downloads.empty();
    if (!c.selected_downloads.empty()) {
        size_t n = c.selected_downloads.size();
        size_t audio = size_t(std::count_if(downloads.begin(), downloads.end(), [&](const DownloadFile& d) {
            return c.selected_downloads.count(d.name) && is_audio_extension(d.format);
        }));
        ImRect bar(ImVec2(o.x + 10, y), ImVec2(o.x + width - 10, y + 50));
        float corner = std::min(corner_radius(t, 12), 60.0f);
        paint_rect(dl, bar, tint_or_white(t.accent_rgb, t.brightness, 0.12f), corner);
        stroke_rect(dl, bar, tint_or_white(t.accent_rgb, t.brightness, 0.3f), corner);
        paint_text_truncated(dl, std::to_string(n) + " selected", ui_font(FontFamily::Semibold, 12.5f),
                             t.accent_bright() ? t.accent : t.text_1, bar.Min.x + 14, bar.GetCenter().y, 120);
        std::string del_label = "Delete " + std::to_string(n);
        std::string add_label = "Add " + std::to_string(audio) + " to library";
        ButtonSpec del{.label = del_label, .kind = ButtonKind::Danger, .small = true, .icon = "trash"};
        float dx = bar.Max.x - 11 - button_size(del);
        ImGui::SetCursorScreenPos(ImVec2(dx, bar.GetCenter().y - 14));
        if (button(del, t).clicked) confirm_delete_selected_downloads(app);
        if (audio > 0) {
            ButtonSpec add{.label = add_label, .small = true, .icon = "plus"};
            ImGui::SetCursorScreenPos(ImVec2(dx - 8 - button_size(add), bar.GetCenter().y - 14));
            if (button(add, t).clicked) {
                auto it = downloads.cbegin();
                while (auto d = next_selected_audio_download(app, it, downloads.cend()))
                    import_local_download(app, *d, false);
                c.selected_downloads.clear();
                c.selection_mode = false;
            }
        }
    }
    if (bar_place) y += 50 + 6;
    ImGui::SetCursorScreenPos(ImVec2(o.x, y));
    for (const auto& d : downloads) download_card(app, ui, d, width);
    ImGui::Dummy(ImVec2(width, 6));
}

}  // namespace hm::app
