/*
 * Runs the settings page as one scrolled column of sections, with a fixed header above it and,
 * where there is room, a navigation list beside it. The scroll body records section tops, scroll
 * offset and visible height in app.settings_page, and the next frame reads them to jump to a
 * section, to start reveals and to keep a card still when a notice moves. The order within a frame
 * matters: the scroll position is settled before the child window opens, the measurements are
 * stored after it closes, and the navigation comes last so that it shows the section just chosen.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// Sections: the section table and the pure geometry of the frame; where the
// tools' notice goes; one section's header and cards; the scroll body; the
// page frame itself (header, scroll area, scroll-spy, navigation).
#include "app/settings_page/page.h"

#include <algorithm>
#include <cmath>

#include "app/settings_page/looks.h"
#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/settings_page/settings_state.h"
#include "app/shell/app.h"
#include "app/shell/page_frame.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/widgets/icons.h"
#include "app/widgets/selection.h"

namespace hm::app {

// ---------------------------------------------------------------- pure parts

bool is_settings_section(std::string_view id) {
    return std::any_of(kSettingsSections.begin(), kSettingsSections.end(),
                       [&](const SettingsSection& s) { return s.id == id; });
}

// An unknown id gets the last section's subtitle, so the result is usable for any input.
std::string_view section_subtitle(std::string_view id) {
    for (const SettingsSection& s : kSettingsSections)
        if (s.id == id) return s.subtitle;
    return kSettingsSections.back().subtitle;
}

// A page 1200 wide gives the full column of 932, starting 134 in, with 208 for the navigation and
// 724 for content. At 700 the column is 652 and the navigation is dropped, so the content takes it
// whole. From 760 on the navigation appears.
SettingsColumn settings_column(float page_left, float page_width) {
    SettingsColumn c;
    c.column_width = std::min(page_width - 48, 932.0f);
    c.column_left = page_left + (page_width - c.column_width) / 2;
    c.nav_width = page_width >= 760 ? 208 : 0;
    c.content_left = c.column_left + c.nav_width;
    c.content_width = c.column_width - c.nav_width;
    return c;
}

ScrollTargetStep scroll_target_step(const SectionTops& tops, const std::string& target) {
    // Leaves 24 points above the section, the same margin the body starts with: a top of 500
    // scrolls to 476, and the first section's 24 scrolls to 0.
    for (const auto& [id, top] : tops)
        if (id == target) return {std::max(top - 24, 0.0f), true};
    // A real section that has not been measured yet keeps its target, so the jump waits for a
    // frame with tops; an id that names no section is dropped, or it would wait for good.
    return {std::nullopt, !is_settings_section(target)};
}

std::optional<std::string> scroll_spy(const SectionTops& tops, float offset, float content_height,
                                      float viewport_height) {
    const float max = std::max(content_height - viewport_height, 0.0f);
    const std::string first(kSettingsSections.front().id), last(kSettingsSections.back().id);
    std::string choice;
    // The last 24 points of the scroll belong to the last section, which may be too short for its
    // top ever to reach the line.
    if (max > 0 && max - offset < 24) {
        choice = last;
    } else {
        choice = first;
        for (const auto& [id, top] : tops)
            if (top <= offset + 120) choice = id;
    }
    // At the very top a later section can win when the page barely scrolls or the first section is
    // short. That says nothing about what the user chose, so no answer is given.
    if (offset == 0 && choice != first) return std::nullopt;
    return choice;
}

float reveal_progress(std::optional<double> revealed_at, double now, float speed) {
    // No start time is recorded at speed 0, so a missing one then means fully shown; at other
    // speeds it means not yet revealed.
    if (!revealed_at) return speed == 0 ? 1.0f : 0.0f;
    // The reveal takes 520 ms times the speed: at 0.5 it lasts 0.26 s and is half done after 0.13
    // s. The minimum prevents a division by zero.
    const double span = std::max(double(speed) * 520 / 1000, 0.0001);
    return float(std::clamp((now - *revealed_at) / span, 0.0, 1.0));
}

// ---------------------------------------------------------------- notice

namespace {

// Maps a tool to the card its result belongs under. Adding files and exporting share one card, and
// with no tool pressed the notice goes to the top of the page.
NoticeSpot spot_of(SettingsTool tool) {
    switch (tool) {
        case SettingsTool::Normalize:
        case SettingsTool::Scan:
            return NoticeSpot::AudioTools;
        case SettingsTool::AddFiles:
        case SettingsTool::Export:
            return NoticeSpot::ImportBackup;
        case SettingsTool::ArchiveImport:
            return NoticeSpot::ArchiveImport;
        case SettingsTool::None:
            break;
    }
    return NoticeSpot::PageTop;
}

bool tool_busy(const App& app, SettingsTool tool) {
    switch (tool) {
        case SettingsTool::Normalize:
            return app.settings_page.normalizing;
        case SettingsTool::Scan:
            return app.settings_page.scanning_duplicates;
        case SettingsTool::AddFiles:
        // Both imports share one flag, so the flag alone cannot tell which is running; the pressed
        // tool recorded in the placement does.
        case SettingsTool::ArchiveImport:
            return app.settings_page.importing_archive;
        case SettingsTool::Export:
            return app.settings_page.exporting;
        case SettingsTool::None:
            break;
    }
    return false;
}

// Decides, before the scroll area, where this frame's notice goes, and
// returns how far the scroll must move so that the card the user pressed
// stays where it is when the notice it replaces stood above it.
float settle_notice(App& app) {
    NoticePlacement& n = app.settings_page.notice;
    const std::optional<Toast>& notice = app.settings_page.library_tools_notice;
    // A result that reads like the one shown is known by its tool's busy
    // state falling.
    if (n.awaiting) {
        // The tool has to be seen busy before being idle counts as finished, because it may not
        // have started yet in the frames right after the press.
        if (tool_busy(app, n.pressed))
            n.saw_busy = true;
        else if (n.saw_busy)
            n.spot = spot_of(n.pressed), n.awaiting = false;
    }
    if (notice) {
        const uint8_t kind = uint8_t(notice->kind);
        // A different kind or text means a new result, and only then does the notice move. Until
        // then an old notice stays under its old card even if another tool has been pressed.
        if (!n.seen || n.seen_kind != kind || n.seen_text != notice->text) {
            n.spot = spot_of(n.pressed);
            n.awaiting = false;
            n.seen = true, n.seen_kind = kind, n.seen_text = notice->text;
        }
    } else {
        // Forgetting the notice once it is gone lets the same words count as new when they return.
        n.seen = false;
    }
    // The drawn values still describe the previous frame here. If the notice moves down the page,
    // the space it took above vanishes, so the scroll goes back by that height: 80 points at
    // offset 900 gives 820. A notice moving up needs no shift, as it stood below the pressed card.
    // The comparison relies on NoticeSpot's values rising in page order.
    if (notice && n.drawn && n.spot > n.drawn_spot) return -n.drawn_height;
    return 0;
}

void space(float h) {
    // Advances by exactly h only while ItemSpacing is zero, as settings_body sets it; ItemSize
    // adds the vertical spacing otherwise.
    ImGui::ItemSize(ImVec2(0, h));
}

// The notice, when it belongs under the card just drawn.
void notice_slot(App& app, NoticeSpot spot) {
    NoticePlacement& n = app.settings_page.notice;
    // The slots are visited on each frame in page order, and only the one matching the chosen spot
    // paints.
    if (!app.settings_page.library_tools_notice || n.spot != spot) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float before = window->DC.CursorPos.y;
    const Toast notice = *app.settings_page.library_tools_notice;
    // A dismissed notice is still painted and measured in this frame; its space closes up in the
    // next.
    if (toast(app.theme, "settings-notice", notice.kind, notice.text))
        app.settings_page.library_tools_notice.reset();
    // Under a card the gap matches the one between cards.
    space(spot == NoticeSpot::PageTop ? 32 : 16);
    n.drawn = true;
    n.drawn_spot = spot;
    // Includes the gap below the notice, because settle_notice has to undo the whole displacement
    // of the cards underneath.
    n.drawn_height = window->DC.CursorPos.y - before;
}

}  // namespace

// Records which tool the next result belongs to. The spot is left alone, so a notice on screen
// does not jump at the press but when the result arrives.
void note_tool_pressed(App& app, SettingsTool tool) {
    NoticePlacement& n = app.settings_page.notice;
    n.pressed = tool;
    n.awaiting = true;
    n.saw_busy = false;
}

// ---------------------------------------------------------------- sections

namespace {

// The frame's height is known only once the body has been laid out, yet it must lie behind it. So
// the body is painted into channel 1 first, the frame into channel 0 afterwards, and the merge
// puts them in order. The body must not split the window's draw list itself, since ImDrawList's
// channels do not nest.
template <typename Body>
void framed_card(App& app, std::optional<std::string_view> caption, std::optional<std::string_view> note,
                 Body&& body) {
    // A copy, so that caption, frame and note agree even if the body changes app.theme while it
    // runs.
    const Theme theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    if (caption) {
        const ImRect strip = take_block(14, w);
        std::string upper(*caption);
        // Works byte by byte, so it suits plain ASCII captions. The unsigned parameter matters:
        // toupper is undefined for negative values other than EOF.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        paint_text_truncated(dl, upper, ui_font(FontFamily::Bold, 10), theme.text_4, strip.Min.x + 2,
                             strip.GetCenter().y, w - 4);
        space(8);
    }
    const ImVec2 top = window->DC.CursorPos;
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    body();
    const float bottom = window->DC.CursorPos.y;
    dl->ChannelsSetCurrent(0);
    const float radius = std::min(std::round(scaled_corner(theme, 16)), 255.0f);
    const ImRect frame(top, ImVec2(top.x + w, bottom));
    paint_rect(dl, frame, white(0.032f), radius);
    stroke_rect(dl, frame, white(0.07f), radius);
    // The highlight starts and ends beyond the rounded corners, where a straight line would stick
    // out of the frame.
    const float inset = std::max(radius, 6.0f);
    paint_line(dl, ImVec2(frame.Min.x + inset, frame.Min.y + 1), ImVec2(frame.Max.x - inset, frame.Min.y + 1),
               white(0.06f));
    dl->ChannelsMerge();
    if (note) {
        space(6);
        const Galley g =
            layout_text(*note, ui_font(FontFamily::Proportional, 11.5f), theme.text_4, w, 18.6875f);
        const ImRect block = take_block(g.size.y, w);
        if (!g.lines.empty()) paint_galley(dl, g, block.Min);
    }
    space(16);
}

void section_header(App& app, const SettingsSection& section, float reveal) {
    const Theme& theme = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect block = take_block(44, ImGui::GetContentRegionAvail().x);
    const float x0 = block.Min.x, y0 = block.Min.y;
    // The icon tile waits for the first tenth of the reveal, then uses the rest for its own run
    // from 0 to 1.
    const float t = std::clamp((reveal - 0.1f) / 0.9f, 0.0f, 1.0f);
    const float u = t - 1;
    // An ease that overshoots and settles: s is 0 at the start, about 1.09 halfway and 1 at the
    // end. The tile thus grows from 15.2 points past its final size, to about 40, and back to 38.
    const float s = 1 + 2.70158f * u * u * u + 1.70158f * u * u;
    const float side = (0.4f + 0.6f * s) * 38;
    const ImVec2 c(x0 + 19, y0 + 21);
    const ImRect tile(c - ImVec2(side / 2, side / 2), c + ImVec2(side / 2, side / 2));
    const float k = std::min(std::max(theme.corner_scale * 11, 0.0f), 60.0f);
    paint_accent_glow(dl, theme, tile, k, 0.6f);
    if (!theme.accent_bright())
        paint_rect(dl, tile, white(0.08f), std::round(k));
    else
        fill_rounded_gradient(dl, tile, theme.scaled(with_alpha(theme.accent_rgb, 0.30f)),
                              theme.scaled(with_alpha(theme.partner_rgb, 0.18f)), std::round(k), 135);
    stroke_rect(dl, tile, white(0.12f), std::round(k));
    paint_icon(dl, tile, section.icon, theme.text_1, 17);
    // Placed from the tile's right edge, so the text moves along with the growing tile and rests
    // 52 points from the left.
    paint_text(dl, section.title, ui_font(FontFamily::Bold, 18), theme.text_1,
               ImVec2(tile.Max.x + 14, y0 + 2));
    paint_text(dl, section.subtitle, ui_font(FontFamily::Proportional, 12), theme.text_3,
               ImVec2(tile.Max.x + 14, y0 + 26));
    space(18);
}

using std::nullopt;

void looks_cards(App& app) {
    looks_gallery(app);
}

void colour_type_cards(App& app) {
    // framed_card runs the body before it returns, so the lambdas here and below can capture app
    // by reference.
    framed_card(app, "Accent colour", "Used for primary actions, playback progress, focus and selection.",
                [&] { accent_swatches(app); });
    framed_card(
        app, "Accent gradient",
        "Primary buttons, the play button, progress and the selection pill blend from the accent into "
        "this partner colour.",
        [&] { accent_gradient_rows(app); });
    framed_card(app, "Typeface", std::string_view(typeface_note()), [&] { typeface_row(app); });
    framed_card(app, "Surface tone", nullopt, [&] { surface_tone_chooser(app); });
    framed_card(app, "Palette", "Tints the window background. “None” keeps the neutral surface tone.",
                [&] { palette_chooser(app); });
    framed_card(app, nullopt, nullopt, [&] { text_contrast_rows(app); });
}

void shape_glass_cards(App& app) {
    framed_card(app, "Workspace", nullopt, [&] { layout_style_chooser(app); });
    framed_card(app, nullopt, nullopt, [&] { shape_glass_rows(app); });
}

void library_cards(App& app) {
    framed_card(app, "Card artwork", "The tinted panel behind each card's waveform.",
                [&] { card_art_chooser(app); });
    framed_card(app, "Waveform", nullopt, [&] { waveform_rows(app); });
    framed_card(app, nullopt, nullopt, [&] { card_size_rows(app); });
    framed_card(app, "Card details", nullopt, [&] { card_details_rows(app); });
}

void layout_cards(App& app) {
    framed_card(app, nullopt, nullopt, [&] { workspace_rows(app); });
}

void motion_cards(App& app) {
    framed_card(app, nullopt, nullopt, [&] { motion_rows(app); });
    framed_card(app, "Effects", nullopt, [&] { effects_rows(app); });
    framed_card(app, "Playground",
                "Replays the card entrance. Click inside to try the click effect; click a heart for a "
                "celebration.",
                [&] { effects_playground(app); });
    framed_card(app, "Preview", nullopt, [&] { motion_preview_tiles(app); });
}

void scene_cards(App& app) {
    framed_card(app, nullopt, nullopt, [&] { ambient_scene_card(app); });
    // Read after the card above has run, so a change made there in this frame already reaches the
    // preview.
    const bool on = app.settings.animated_background;
    // Runs to 1 as the scene is switched off and back to 0 as it is switched on. The 0.2 s are
    // fixed and do not follow the theme's speed.
    const float off = toolkit::animate_bool(ImGui::GetID("scene-off"), !on, 0.2);
    scene_preview_card(app, off, on);
}

void tools_cards(App& app) {
    framed_card(app, "DaVinci Resolve",
                "Link Converter downloads can be sent straight to the open Resolve timeline at the playhead. "
                "Needs Resolve open with Preferences → System → General → External scripting using: Local.",
                [&] { resolve_rows(app); });
    framed_card(
        app, "Downloads",
        "Some TikTok, Instagram and YouTube posts are only shown to signed-in viewers. Hollowmere can "
        "borrow your sign-in from a browser for those links. Nothing is saved or sent anywhere else.",
        [&] { download_browser_rows(app); });
    framed_card(app, nullopt, nullopt, [&] { audio_tools_card(app); });
    // Must directly follow its card: the notice appears wherever the cursor stands, and
    // settle_notice counts on this order.
    notice_slot(app, NoticeSpot::AudioTools);
}

void import_backup_cards(App& app) {
    framed_card(app, nullopt, nullopt, [&] { import_backup_card(app); });
    notice_slot(app, NoticeSpot::ImportBackup);
    framed_card(app, "Import a library archive", nullopt, [&] { archive_import_card(app); });
    notice_slot(app, NoticeSpot::ArchiveImport);
}

// Each section's cards, in kSettingsSections' order.
constexpr std::array<void (*)(App&), kSettingsSections.size()> kSectionCards{
    looks_cards,  colour_type_cards, shape_glass_cards, library_cards,       layout_cards,
    motion_cards, scene_cards,       tools_cards,       import_backup_cards,
};

// One section: its reveal fade over everything it paints, header and cards.
void settings_page_transition(App& app, float reveal, size_t index) {
    const SettingsSection& section = kSettingsSections[index];
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Taken before the header, so the fade at the end covers the header and the cards alike.
    const int mark = dl->VtxBuffer.Size;
    // Gives each section its own id scope, so cards in different sections may reuse a widget name.
    // The id is a string_view without a promised terminator, hence the pair of pointers.
    ImGui::PushID(section.id.data(), section.id.data() + section.id.size());
    section_header(app, section, reveal);
    kSectionCards[index](app);
    ImGui::PopID();
    const float e = toolkit::ease_out(reveal);
    // A NaN would pass through clamp unchanged and spoil the vertices' alpha; the section is then
    // left at full strength.
    if (std::isfinite(e)) fade_vertices_since(dl, mark, std::clamp(e, 0.0f, 1.0f));
}

}  // namespace

void settings_scroll_body(App& app, float content_left, float content_width, SectionTops& tops,
                          float content_top) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The column: every new line starts at its left edge and the available
    // width ends at its right edge.
    const float saved_indent = window->DC.Indent.x;
    const float saved_region = window->ContentRegionRect.Max.x, saved_work = window->WorkRect.Max.x;
    // The indent counts from the window's left edge, while content_left is a screen position: 400
    // in a window at 100 gives an indent of 300.
    window->DC.Indent.x = content_left - window->Pos.x;
    window->ContentRegionRect.Max.x = window->WorkRect.Max.x = content_left + content_width;
    window->DC.CursorPos = ImVec2(content_left, content_top + 24);

    // Cleared only now, because settle_notice needed the previous frame's value. Whichever slot
    // paints the notice sets it again.
    app.settings_page.notice.drawn = false;
    notice_slot(app, NoticeSpot::PageTop);
    const float speed = app.theme.speed;
    const SectionTops& previous = app.settings_page.section_tops;
    for (size_t index = 0; index < kSettingsSections.size(); ++index) {
        const SettingsSection& s = kSettingsSections[index];
        const float top = window->DC.CursorPos.y - content_top;
        tops.emplace_back(std::string(s.id), top);
        // The stored offset and extent come from the previous frame, so the section's top from
        // that frame is preferred; this frame's top serves when there is none.
        float test_top = top;
        for (const auto& [pid, ptop] : previous)
            if (pid == s.id) test_top = ptop;
        // A section counts once more than 40 points of it are above the lower edge: at offset 0
        // with 600 visible, a top of 559 does and 560 does not. Only the lower edge is tested, so
        // sections that a jump passes over are revealed too. Before the first measurement the
        // extent is 0 and each section counts.
        const bool visible =
            app.settings_page.scroll_extent <= 0 ||
            test_top < app.settings_page.scroll_offset + app.settings_page.scroll_extent - 40;
        const std::string key(s.id);
        // The start time is written once per section, so scrolling away and back does not play the
        // reveal again.
        if (visible && speed > 0 && !app.settings_page.section_reveal.count(key))
            app.settings_page.section_reveal[key] = app.frame_time;
        std::optional<double> at;
        const auto& reveal = app.settings_page.section_reveal;
        if (auto it = reveal.find(key); it != reveal.end()) at = it->second;
        const float R = reveal_progress(at, app.frame_time, speed);
        if (R < 1) toolkit::request_repaint();
        settings_page_transition(app, R, index);
        space(32);
    }
    // Footer.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect footer = take_block(80, content_width);
    paint_line(dl, ImVec2(footer.Min.x, footer.Min.y + 0.5f), ImVec2(footer.Max.x, footer.Min.y + 0.5f),
               white(0.062f));
    auto centred = [&](std::string_view text, FontRef font, Color colour, float y) {
        paint_text(dl, text, font, colour,
                   ImVec2(footer.GetCenter().x - text_width(text, font) / 2, y - font.size / 2));
    };
    centred("Hollowmere 2.0.0", ui_font(FontFamily::Medium, 12.5f), app.theme.text_3, footer.Min.y + 28);
    centred("Personal SFX library manager", ui_font(FontFamily::Proportional, 11.5f), app.theme.text_4,
            footer.Min.y + 46);
    space(40);

    // The column's edges were set on the window itself, so they are put back for whatever uses it
    // after the body.
    window->DC.Indent.x = saved_indent;
    window->ContentRegionRect.Max.x = saved_region;
    window->WorkRect.Max.x = saved_work;
}

// ---------------------------------------------------------------- the page

void show_settings_section(App& app, std::string_view id) {
    // Marks the section at once and leaves the scrolling to settings_body, which may need several
    // frames if the section has not been measured.
    app.settings_page.active_section = std::string(id);
    app.settings_page.scroll_target = std::string(id);
}

namespace {

constexpr float kHeaderHeight = 76;

// The header: title, subtitle and the close button; true when it was
// clicked.
bool settings_header(App& app, const ImRect& page) {
    const Theme& theme = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float inset = theme.floating_layout ? 20 : 0;
    const ImRect header(page.Min, ImVec2(page.Max.x, page.Min.y + kHeaderHeight));
    paint_line(dl, ImVec2(page.Min.x + inset, header.Max.y - 0.5f),
               ImVec2(page.Max.x - inset, header.Max.y - 0.5f), white(0.038f));
    const float title_x = page.Min.x + page_title_inset(app);
    const float mid = page.Min.y + 38;
    paint_text_truncated(dl, "Settings", ui_font(FontFamily::Bold, 24), theme.text_1, title_x, mid - 9, 300);
    paint_text_truncated(dl, "Make Hollowmere yours — looks, layout, motion and library tools",
                         ui_font(FontFamily::Proportional, 12), theme.text_3, title_x, mid + 15, 520);
    IconButtonSpec close{.icon = "close", .tooltip = "Close settings"};
    const ImRect close_rect(page.Max.x - 20 - 30, mid - 15, page.Max.x - 20, mid + 15);
    const bool closed = icon_button(close, theme, close_rect, ImGui::GetID("settings-close")).clicked;
    // After the button, which then keeps the pointer the strip would take.
    window_drag_strip(header, "settings-drag");
    return closed;
}

// The scroll area that stacks the sections, then the scroll-spy's choice of
// the current one.
void settings_body(App& app, const ImRect& body, const SettingsColumn& column) {
    // Has to run before the child window opens, since the scroll can only be set ahead for the
    // next window begun.
    const float notice_shift = settle_notice(app);
    // Remembered because the target may be cleared just below, and the end of this function must
    // still know that this was the frame of the jump.
    const bool target_pending = app.settings_page.scroll_target.has_value();
    if (app.settings_page.scroll_target) {
        const ScrollTargetStep step =
            scroll_target_step(app.settings_page.section_tops, *app.settings_page.scroll_target);
        // A negative x leaves the horizontal scroll alone. A jump takes precedence over the
        // notice's shift, which would otherwise overwrite its position.
        if (step.scroll_to) ImGui::SetNextWindowScroll(ImVec2(-1, *step.scroll_to));
        if (step.clear) app.settings_page.scroll_target.reset();
    } else if (notice_shift != 0) {
        ImGui::SetNextWindowScroll(
            ImVec2(-1, std::max(app.settings_page.scroll_offset + notice_shift, 0.0f)));
    }
    ImGui::SetCursorScreenPos(body.Min);
    // Zero spacing makes the heights given to space and take_block add up to the real layout, on
    // which the stored tops depend.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, to_imgui(white(0.12f)));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, to_imgui(white(0.2f)));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, to_imgui(white(0.26f)));
    SectionTops tops;
    float offset = 0, viewport = 0, content_height = 0;
    if (ImGui::BeginChild("settings-scroll", body.GetSize(), false, ImGuiWindowFlags_NoBackground)) {
        ImGuiWindow* scroll = ImGui::GetCurrentWindow();
        // Whole points, like every block of the body: Dear ImGui rounds line
        // tops toward zero, so a fraction would lay the page out differently
        // above the window's top than on screen.
        const float content_top = std::floor(scroll->Pos.y - scroll->Scroll.y);
        settings_scroll_body(app, column.content_left, column.content_width, tops, content_top);
        viewport = scroll->InnerRect.GetHeight();
        // The scroll area's own extent, so that its end is exactly where the
        // scroll stops.
        const float max_scroll = std::max(ImGui::GetScrollMaxY(), 0.0f);
        offset = std::clamp(ImGui::GetScrollY(), 0.0f, max_scroll);
        content_height = max_scroll + viewport;
    }
    // Dear ImGui wants EndChild even when BeginChild returned false. The counts below must match
    // the four colours and three style variables pushed above.
    ImGui::EndChild();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(3);
    // Stored only now, because the body was still reading the old tops. If the child was not
    // drawn, the tops are empty and the extent is 0, which the next frame treats as not yet
    // measured.
    app.settings_page.section_tops = std::move(tops);
    app.settings_page.scroll_offset = offset;
    app.settings_page.scroll_extent = viewport;

    std::optional<float>& marked = app.settings_page.marked_offset;
    if (app.settings_page.scroll_target) return;  // the clicked row stays marked until the jump lands
    if (target_pending) {
        // The jump to the chosen section landed in this frame.
        marked = offset;
        return;
    }
    // While the page rests within half a point of the mark, the section chosen by a click stays,
    // even if the scroll-spy would name another.
    if (marked && std::fabs(offset - *marked) <= 0.5f) return;
    // The page's own moves keep the mark: the scroll that keeps the card
    // under a notice in place, and the stop at a new end when the page grew
    // shorter. Any other move is the user's.
    const bool own =
        marked && (notice_shift != 0 || (offset < *marked && offset >= content_height - viewport - 0.5f));
    // Suppose the page shrinks and its end moves from 900 to 850: the offset drops below the mark
    // but sits at the new end, so the move is the page's own and the section stays. A scroll by
    // the user asks the scroll-spy, whose empty answer also leaves the section as it is.
    if (!own)
        if (auto choice = scroll_spy(app.settings_page.section_tops, offset, content_height, viewport))
            app.settings_page.active_section = *choice;
    // Updated after the page's own moves as well, so that the next frame compares with where the
    // page now stands.
    marked = offset;
}

// The navigation beside the column: one row per section, the current one
// marked.
void settings_navigation(App& app, const ImRect& body, const SettingsColumn& column) {
    const Theme& theme = app.theme;
    const ImVec2 nav_pos(column.column_left, body.Min.y + 24);
    ImGui::SetCursorScreenPos(nav_pos);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // Rows are 33 apart, so 297 holds nine of them. Scrolling is switched off, so a further
    // section needs a taller window here. The width of 176 leaves 32 of the 208 as a gap before
    // the content.
    if (ImGui::BeginChild("settings-nav", ImVec2(176, 297), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
        ImDrawList* nl = ImGui::GetWindowDrawList();
        ImGuiWindow* nav = ImGui::GetCurrentWindow();
        for (size_t i = 0; i < kSettingsSections.size(); ++i) {
            const SettingsSection& s = kSettingsSections[i];
            const float top = nav_pos.y + 33 * float(i);
            const ImRect row(nav_pos.x, top, nav_pos.x + 176, top + 31);
            const ImGuiID id = nav->GetID(("snav" + std::string(s.id)).c_str());
            Response r = interact(row, id, Sense::Click);
            const float h = fade(theme, child_id(id, "h"), r.hovered);
            // The scroll body has already run in this frame, so this is its latest choice.
            const bool active = s.id == app.settings_page.active_section;
            Color icon_colour, label_colour;
            FontRef font;
            if (active) {
                // The accent marks the active row on its icon; its label keeps
                // the primary text colour.
                paint_active_row(nl, theme, row, 1);
                icon_colour = theme.accent_bright() ? theme.accent : theme.text_1;
                label_colour = theme.text_1;
                font = ui_font(FontFamily::Semibold, 12.5f);
            } else {
                paint_rect(nl, row, white(h * 0.05f), std::min(std::round(scaled_corner(theme, 10)), 255.0f));
                icon_colour = label_colour =
                    lerp_color(theme.text_3, theme.text_1, std::clamp(h, 0.0f, 1.0f));
                font = ui_font(FontFamily::Medium, 12.5f);
            }
            const float cy = row.GetCenter().y;
            paint_icon(nl, ImRect(row.Min.x + 10, cy - 7, row.Min.x + 24, cy + 7), s.icon, icon_colour, 14);
            paint_text_truncated(nl, s.title, font, label_colour, row.Min.x + 34, cy, 120);
            if (r.clicked) {
                // The body is already drawn, so the jump starts with the next frame.
                show_settings_section(app, s.id);
            }
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace

void settings_page(App& app, toolkit::UiContext&, const Rect& area) {
    if (area.empty()) return;
    // An empty section name doubles as the sign that the page has not been set up, so clearing it
    // elsewhere would also reset the import mode to "merge".
    if (app.settings_page.active_section.empty()) {
        app.settings_page.active_section = kSettingsSections.front().id;
        app.settings_page.archive_import_mode = "merge";
    }
    const ImRect page(area.left, area.top, area.right, area.bottom);
    if (!app.theme.floating_layout) paint_rect(ImGui::GetWindowDrawList(), page, app.theme.surface_1, 0);
    // Once the close button has navigated away, nothing more of the page is drawn, and the stored
    // scroll values stay as the last full frame left them.
    if (settings_header(app, page)) {
        navigate(app, View::all());
        return;
    }
    const ImRect body(ImVec2(page.Min.x, page.Min.y + kHeaderHeight), page.Max);
    const SettingsColumn column = settings_column(page.Min.x, page.GetWidth());
    settings_body(app, body, column);
    // Narrow pages have a navigation width of 0 and show the column alone.
    if (column.nav_width > 0) settings_navigation(app, body, column);
}

}  // namespace hm::app
