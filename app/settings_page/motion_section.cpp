/*
 * Draws the controls for the app's animation settings and two live demonstrations of them. The row
 * functions each bind a fixed list of id and label pairs to one field of app.settings and leave
 * the writing to a setter; the playground and the tiles read the same settings and the theme, so
 * they follow a change without being told. Painting is immediate: what must outlive a frame sits
 * in app.settings_page, in ImGui's state storage or in the animation helper, keyed by widget id.
 * The macro has to precede the first header that pulls in Dear ImGui, because it enables the
 * ImVec2 arithmetic used here.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Motion" section: speed and character rows, effects rows, the
// playground that replays the card entrance, and the hover preview tiles.
#include <algorithm>
#include <cmath>

#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/widgets/entrance.h"
#include "app/widgets/icons.h"

namespace hm::app {

void motion_rows(App& app) {
    // The option lists are static, so they are built on the first call and not again on each
    // redraw.
    static const std::vector<SettingOption> kSpeed{
        {"off", "Off"}, {"fast", "Fast"}, {"default", "Default"}, {"slow", "Slow"}};
    static const std::vector<SettingOption> kCharacter{
        {"quiet", "Quiet"}, {"fluid", "Fluid"}, {"expressive", "Expressive"}};
    static const std::vector<SettingOption> kTransition{{"none", "None"},   {"fade", "Fade"},
                                                        {"slide", "Slide"}, {"blur", "Blur"},
                                                        {"rise", "Rise"},   {"swing", "Swing"}};
    // motion_preview_tiles compares the setting with "lift", "glow" and "border" by spelling, so
    // an id renamed here must be renamed there. "none" has no branch of its own and ends in the
    // plain tile.
    static const std::vector<SettingOption> kHover{
        {"none", "None"}, {"lift", "Lift"}, {"glow", "Glow"}, {"border", "Border"}};
    AppSettings& s = app.settings;
    settings_segmented_row(app, true, "Speed", "Scales every transition and animation in the app.", "speed",
                           kSpeed, s.animation_speed, set_animation_speed);
    settings_segmented_row(app, false, "Character", "How far elements travel on hover and press.", "char",
                           kCharacter, s.motion_character, set_motion_character);
    settings_segmented_row(app, false, "View transition", std::nullopt, "pt", kTransition, s.page_transition,
                           set_page_transition);
    settings_segmented_row(app, false, "Card hover", std::nullopt, "ch", kHover, s.card_hover_effect,
                           set_card_hover_effect);
    settings_toggle_row(app, false, "Stagger card entrance",
                        "Fades cards in one after another, capped so large libraries stay instant.",
                        "stagger", s.card_stagger, set_card_stagger);
}

void effects_rows(App& app) {
    // The playground passes the setting on to entrance_timing and entrance_pose as text, so these
    // ids have to match what those two know.
    static const std::vector<SettingOption> kEntrance{
        {"rise", "Rise"}, {"pop", "Pop"}, {"cascade", "Cascade"}, {"drop", "Drop"}, {"flip", "Flip"}};
    static const std::vector<SettingOption> kClick{
        {"none", "None"}, {"ripple", "Ripple"}, {"sparkle", "Sparkle"}, {"confetti", "Confetti"}};
    static const std::vector<SettingOption> kPlaying{
        {"still", "Still"}, {"dance", "Dance"}, {"breathe", "Breathe"}};
    AppSettings& s = app.settings;
    settings_segmented_row(app, true, "Card entrance", "How cards arrive when you open a view.", "entrance",
                           kEntrance, s.entrance_style, set_entrance_style);
    settings_segmented_row(app, false, "Click effect", "A little feedback wherever you click.", "click",
                           kClick, s.click_effect, set_click_effect);
    settings_segmented_row(app, false, "Playing sound",
                           "Dance bounces the card's waveform to the music; Breathe pulses its glow.",
                           "playanim", kPlaying, s.playing_animation, set_playing_animation);
    settings_toggle_row(app, false, "Celebrations",
                        "Hearts for favourites, confetti for finished imports and new looks.", "celebrate",
                        s.celebrations, set_celebrations);
}

namespace {

// One category per card. The count of six is also written out in the playground's loop and in its
// width arithmetic, so the three change together.
constexpr std::string_view kPlaygroundCategories[6] = {"Cinematic", "UI / Digital", "Foley",
                                                       "Ambience",  "Vocals",       "Realistic"};
constexpr float kPlaygroundBars[9] = {0.3f, 0.6f, 0.45f, 0.9f, 0.7f, 0.5f, 0.8f, 0.4f, 0.25f};
// Full heights in points, unlike the fractions above; the tallest takes 24 of a tile's 62.
constexpr float kTileBars[6] = {9, 16, 24, 14, 20, 11};

Color times_channels(Color c, float k) {
    // Adding 0.5 before the truncating cast rounds to nearest, and the cap stops a wrap past 255:
    // 200 times 1.3 gives 255, not 4. There is no lower bound, so k must not be negative. Alpha is
    // scaled along with the colours.
    auto ch = [k](uint8_t v) { return uint8_t(std::min(float(v) * k + 0.5f, 255.0f)); };
    return Color{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

}  // namespace

// The animation keeps nothing but its start time. Each frame works out a card's pose from the
// seconds elapsed, so replaying means setting the start to now.
void effects_playground(App& app) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect block = take_block(150);
    const ImRect S(block.Min + ImVec2(12, 12), block.Max - ImVec2(12, 12));
    paint_rect(dl, S, Color{0, 0, 0, 0x38}, std::round(scaled_corner(theme, 12)));

    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID style_key = window->GetID("playground-style");
    const ImGuiID style_hash = ImHashStr(app.settings.entrance_style.c_str());
    // Starts on the first showing (start time 0) and again when the entrance style differs from
    // the one last played. ImGuiStorage has no strings, so the style is remembered by its hash as
    // an int.
    if (app.settings_page.playground_started_at == 0 || store->GetInt(style_key, 0) != int(style_hash)) {
        app.settings_page.playground_started_at = app.frame_time;
        store->SetInt(style_key, int(style_hash));
    }
    const double elapsed = app.frame_time - app.settings_page.playground_started_at;

    ButtonSpec replay{.label = "Replay", .kind = ButtonKind::Secondary, .small = true, .icon = "loop"};
    const float bw = button_size(replay);
    const ImRect brect(S.Max.x - 8 - bw, S.Min.y + 8, S.Max.x - 8, S.Min.y + 36);
    if (paint_button(replay, theme, brect, interact(brect, window->GetID("pg-replay"), Sense::Click)).clicked)
        app.settings_page.playground_started_at = app.frame_time;

    // Six cards, five gaps of 10 and a margin of 12 at either side. With S 674 wide a card gets
    // 100, and the row of 650 starts 12 in from the edge; from 794 on the cards stay at 120 and
    // the row is merely centred.
    const float v = std::min((S.GetWidth() - 24 - 50) / 6, 120.0f);
    const float first = S.GetCenter().x - (6 * v + 50) / 2;
    // S is 126 high, so its centre is at 63 and the cards run from 30 to 116, set low to leave
    // room above them.
    const float top = S.GetCenter().y - 33;
    const float f = theme.speed;
    for (int i = 0; i < 6; ++i) {
        const float left = first + float(i) * (v + 10);
        const ImRect card(left, top, left + v, top + 86);
        const EntranceTiming timing = entrance_timing(app.settings.entrance_style, 0, size_t(i), size_t(i));
        // Speed 0 shows the cards already arrived. Otherwise a card waits twice its stagger per
        // index and then runs for its duration in milliseconds times the speed: 400 at speed 0.5
        // takes 0.2 s. The speed does not shorten the wait, and the tiny minimum keeps a zero
        // duration from dividing by zero.
        const float t = f == 0
                            ? 1.0f
                            : std::clamp(float(elapsed - 2 * timing.stagger * double(timing.stagger_index)) /
                                             std::max(f * timing.duration / 1000, 0.0001f),
                                         0.0f, 1.0f);
        const EntrancePose pose = entrance_pose(app.settings.entrance_style, t, 10);
        // Both marks are taken before the card's first shape, because the fade counts vertices and
        // the transform counts shapes. Whatever is painted from here to the end of the loop body
        // moves with the card.
        const int mark = layer_shape_count(dl);
        const int vertex_mark = dl->VtxBuffer.Size;
        paint_rect(dl, card, theme.surface_2, std::round(scaled_corner(theme, 10)));
        stroke_rect(dl, card, white(0.08f), std::round(scaled_corner(theme, 10)));
        const ImRect panel(left + 4, top + 4, card.Max.x - 4, top + 53.32f);
        // The art may give no tints; the bars then stand directly on the card's surface.
        if (auto tints = card_art_tints(theme.accent_rgb, app.settings.card_art, kPlaygroundCategories[i],
                                        11 + 7919 * i, app.settings.category_colors, theme.brightness))
            fill_rounded_gradient(dl, panel, times_channels(tints->first, 1.3f),
                                  times_channels(tints->second, 1.2f), std::round(scaled_corner(theme, 8)),
                                  160);
        const float pcy = panel.GetCenter().y;
        for (int j = 0; j < 9; ++j) {
            // Eight steps between nine bars put the first and the last 10 points inside the card's
            // edges.
            const float x = left + 10 + (panel.GetWidth() - 12) / 8 * float(j);
            const float half = 0.5f * panel.GetHeight() * kPlaygroundBars[j] * 0.6f;
            paint_rect(dl, ImRect(x - 0.75f, pcy - half, x + 0.75f, pcy + half), white(0.7f), 1);
        }
        paint_rect(dl, ImRect(left + 6, top + 61.32f, left + 6 + 0.6f * v, top + 65.32f), white(0.35f), 2);
        const ImVec2 hc(card.Max.x - 13, top + 68.32f);
        const ImRect heart(hc - ImVec2(9, 9), hc + ImVec2(9, 9));
        // The hit area is 18 points square around a 12 point icon. It stays at the card's resting
        // place, since the pose below moves only what has been painted.
        Response hr = interact(heart, window->GetID(("pg-heart" + std::to_string(i)).c_str()), Sense::Click);
        paint_icon(dl, ImRect(hc - ImVec2(6, 6), hc + ImVec2(6, 6)), "heart",
                   hr.hovered ? hex(0xFF456C) : theme.text_4, 12);
        if (hr.clicked) sparkle_burst(app, hc);
        // The pose: opacity, then offset and scale about the card's centre.
        fade_vertices_since(dl, vertex_mark, std::clamp(pose.opacity, 0.0f, 1.0f));
        const ImVec2 centre = card.GetCenter();
        const ImVec2 offset(pose.x, pose.y);
        // Scaling works from the origin, so this offset brings the centre back: with the centre at
        // 200 and a scale of 0.9 it adds 20, and 180 + 20 is 200 again.
        transform_shapes_since(dl, mark, pose.scale, offset + centre * (1 - pose.scale));
    }
    // Keeps frames coming while the cards move, then lets the page go idle. An entrance whose last
    // card lands later than this needs a larger limit.
    if (elapsed < 1.6) toolkit::request_repaint();
}

void motion_preview_tiles(App& app) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect block = take_block(112);
    // Two margins of 12 and two gaps of 8 make the 40: a block 640 wide gives tiles of 200
    // starting at 12, 220 and 428.
    const float w = (block.GetWidth() - 40) / 3;
    const std::string& effect = app.settings.card_hover_effect;
    for (int i = 0; i < 3; ++i) {
        const float x = block.Min.x + 12 + (w + 8) * float(i);
        const ImRect area(x, block.Min.y + 12, x + w, block.Min.y + 74);
        const ImGuiID id = window->GetID(("motion-tile" + std::to_string(i)).c_str());
        // The pointer is tested against the resting area, not the lifted tile; otherwise a tile
        // could move out from under the pointer and flicker at its edge.
        Response r = interact(area, id, Sense::Click);
        const float h = toolkit::animate_bool(child_id(id, "h"), r.hovered, fade_seconds(theme, 0.16));
        ImRect tile = area;
        if (effect == "lift") {
            tile.Translate(ImVec2(0, h * theme.card_hover_lift));
            paint_shadow(dl, tile,
                         Color{0, 0, 0, uint8_t(std::lround(std::clamp(0.26f * h, 0.0f, 1.0f) * 255))}, 12, 4,
                         12, 0);
        } else if (effect == "glow") {
            paint_shadow(dl, tile, theme.scaled(with_alpha(theme.accent_rgb, 0.16f * h)), 12, 8, 30, 0);
        }
        if (r.held) {
            // Shrinks the tile about its centre: 200 by 62 at a press scale of 0.97 becomes 194 by
            // about 60. The shadow is already painted and keeps its unpressed size.
            const ImVec2 c = tile.GetCenter(), half = tile.GetSize() * (0.5f * theme.press_scale);
            tile = ImRect(c - half, c + half);
        }
        paint_rect(dl, tile, lerp_color(theme.surface_2, theme.surface_3, h), 12);
        // Only the colour at full hover depends on the effect; the others still get a slightly
        // brighter edge.
        const Color stroke_to =
            effect == "border" ? theme.scaled(with_alpha(theme.accent_rgb, 0.34f)) : white(0.115f);
        stroke_rect(dl, tile, lerp_color(white(0.062f), stroke_to, h), 12);
        const float cx = tile.GetCenter().x, cy = tile.GetCenter().y;
        for (int j = 0; j < 6; ++j) {
            // Six bars 3 wide, 6 apart, span 33 points, so starting 16.5 left of the centre
            // centres them.
            const float bx = cx - 16.5f + 6 * float(j);
            paint_rect(dl, ImRect(bx, cy - kTileBars[j] / 2, bx + 3, cy + kTileBars[j] / 2), theme.text_4, 2);
        }
    }
    paint_text(dl, "Hover a tile to feel the current settings.", ui_font(FontFamily::Proportional, 11.5f),
               theme.text_4, ImVec2(block.Min.x + 12, block.Min.y + 74 + 10));
}

}  // namespace hm::app
