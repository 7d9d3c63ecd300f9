/*
 * Keeps the table of eight ready-made looks, applies them or a random one to the settings, and
 * draws the gallery where they are picked. A look is a small JSON object decoded once into an
 * AppSettings, from which the keys in appearance_keys are copied, so other settings stay as they
 * were. Which look is current is worked out by comparing values, not by the stored preset name.
 * Applying a look or a surprise first saves the whole settings for a single undo step. The gallery
 * draws everything first and then runs at most one action.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// Sections: the look table and its apply functions; the current-look test;
// "Surprise me"; the App actions; the gallery.
#include "app/settings_page/looks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/settings_page/palettes.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/widgets/icons.h"
#include "app/widgets/random.h"

namespace hm::app {

// ---------------------------------------------------------------- looks

const std::vector<std::string>& appearance_keys() {
    // This list sets the reach of a look. A setting missing here is neither reset nor copied, even
    // if a look's JSON names it. The preset name is not listed, so apply_look and surprise_look
    // set it themselves.
    static const std::vector<std::string> keys{
        "accentColor",     "accentSecondary",    "accentMode",
        "backgroundColor", "themeGradient",      "cardStyle",
        "cardArt",         "cardHoverEffect",    "waveformStyle",
        "waveformColor",   "fontFamily",         "layoutStyle",
        "density",         "headerStyle",        "visualizer",
        "colorIntensity",  "bgAnimationStyle",   "bgTexture",
        "bgDepth",         "cornerRadius",       "panelOpacity",
        "accentGlow",      "bgIntensity",        "bgSoftness",
        "bgSaturation",    "bgHueShift",         "spotlight",
        "tintedSurfaces",  "animatedBackground", "bgFollowAccent",
    };
    return keys;
}

namespace {

// The gallery tries every look against the settings at each frame it draws.
void copy_appearance(const AppSettings& source, AppSettings& target) {
    // The keys are resolved to copy functions once. After that a call just runs them, which
    // matters because current_look comes here once per look it tries.
    static const std::vector<SettingCopy> copies = setting_copies(appearance_keys());
    for (SettingCopy copy : copies) copy(source, target);
}

}  // namespace

// Sets the appearance keys to their defaults and leaves the rest of `s` alone.
void reset_appearance(AppSettings& s) {
    copy_appearance(default_settings(), s);
}

// Copies the full list of appearance keys, not just those the look's JSON mentions, so nothing of
// a previously applied look remains.
void Look::apply(AppSettings& s) const {
    copy_appearance(appearance, s);
}

namespace {

// The surface, background, accent and partner colours here serve the gallery card, separately from
// the settings in `values`. They may differ: Mono Pro shows #F5F5F7 on its card but sets the
// accent to #E5E5EA. The text arguments are kept as views, so they must outlive the table, as
// string literals do.
Look look(std::string_view id, std::string_view name, std::string_view description, std::string_view surface,
          std::string_view background, std::string_view accent, std::string_view partner, core::Json values) {
    Look l{id, name, description, surface, background, accent, partner, std::move(values), {}};
    // Decodes from l.values because `values` has already been moved from. If decoding fails, the
    // appearance stays as it was initialised.
    auto decoded = settings_from_json(l.values);
    if (decoded.ok()) l.appearance = std::move(decoded).value();
    return l;
}

}  // namespace

const std::array<Look, 8>& looks() {
    using core::Json;
    // Built on first use. The position in this array is the index that current_look returns and
    // apply_look takes, and also the order of the cards. Adding a look means changing the array
    // size and the row count in looks_gallery.
    static const std::array<Look, 8> table{
        look("studio", "Studio", "Clean graphite, blue to violet", "#14161c", "#08090b", "#0A84FF", "#BF5AF2",
             Json::object()),
        look("neon", "Midnight Neon", "Hot pink, cyan glow, live spectrum", "#1a0a2d", "#05060c", "#FF2D95",
             "#00E5FF",
             {{"accentColor", "#FF2D95"},
              {"accentSecondary", "#00E5FF"},
              {"backgroundColor", "midnight"},
              {"themeGradient", palette_css("Neon")},
              {"cardArt", "spectrum"},
              {"waveformStyle", "smooth"},
              {"waveformColor", "rainbow"},
              {"accentGlow", 95},
              {"cardHoverEffect", "glow"},
              {"visualizer", "bars"},
              {"animatedBackground", true},
              {"bgAnimationStyle", "spectrum"},
              {"bgTexture", "scanlines"},
              {"bgIntensity", 70}}),
        look("sunset", "Sunset Tape", "Warm amber, round and soft", "#2d1127", "#0a0505", "#FF9F0A",
             "#FF375F",
             {{"accentColor", "#FF9F0A"},
              {"accentSecondary", "#FF375F"},
              {"themeGradient", palette_css("Sunset")},
              {"cardArt", "accent"},
              {"waveformStyle", "mirror"},
              {"fontFamily", "rounded"},
              {"cornerRadius", 150},
              {"accentGlow", 60},
              {"animatedBackground", true},
              {"bgAnimationStyle", "horizon"},
              {"bgTexture", "grain"}}),
        look("arctic", "Arctic Glass", "Icy blues, see-through panels", "#0d2137", "#04070c", "#64D2FF",
             "#A5B4FC",
             {{"accentColor", "#64D2FF"},
              {"accentSecondary", "#A5B4FC"},
              {"backgroundColor", "midnight"},
              {"themeGradient", palette_css("Ocean")},
              {"cardStyle", "glass"},
              {"cardArt", "accent"},
              {"waveformStyle", "line"},
              {"cornerRadius", 120},
              {"panelOpacity", 55},
              {"animatedBackground", true},
              {"bgAnimationStyle", "aurora"},
              {"bgTexture", "none"},
              {"bgDepth", "immersive"}}),
        look("forest", "Forest Analog", "Serif type, green LED meters", "#0d2a12", "#050805", "#30D158",
             "#A3E635",
             {{"accentColor", "#30D158"},
              {"accentSecondary", "#A3E635"},
              {"themeGradient", palette_css("Forest")},
              {"fontFamily", "serif"},
              {"waveformStyle", "dots"},
              {"cornerRadius", 70},
              {"accentGlow", 35},
              {"animatedBackground", true},
              {"bgAnimationStyle", "waves"},
              {"bgTexture", "grain"}}),
        look("mono", "Mono Pro", "Monochrome, mono type, dense", "#1d2126", "#111316", "#F5F5F7", "#8E8E93",
             {{"accentColor", "#E5E5EA"},
              {"accentSecondary", "#8E8E93"},
              {"accentMode", "solid"},
              {"backgroundColor", "dark-gray"},
              {"cardArt", "mono"},
              {"fontFamily", "mono"},
              {"cornerRadius", 40},
              {"accentGlow", 0},
              {"density", "compact"},
              {"headerStyle", "compact"},
              {"layoutStyle", "classic"},
              {"spotlight", false},
              {"visualizer", "off"}}),
        look("vapor", "Vapor", "Violet haze, bubbly corners", "#1a0a3d", "#0a0a14", "#BF5AF2", "#64D2FF",
             {{"accentColor", "#BF5AF2"},
              {"accentSecondary", "#64D2FF"},
              {"themeGradient", palette_css("Cosmic")},
              {"cardArt", "spectrum"},
              {"waveformStyle", "dots"},
              {"waveformColor", "rainbow"},
              {"fontFamily", "rounded"},
              {"cornerRadius", 190},
              {"accentGlow", 80},
              {"density", "spacious"},
              {"animatedBackground", true},
              {"bgAnimationStyle", "orbit"}}),
        look("ember", "Ember", "Red-hot accents on black", "#2d1117", "#050303", "#FF453A", "#FF9F0A",
             {{"accentColor", "#FF453A"},
              {"accentSecondary", "#FF9F0A"},
              {"themeGradient", palette_css("Ember")},
              {"waveformStyle", "mirror"},
              {"waveformColor", "accent"},
              {"fontFamily", "compact"},
              {"cornerRadius", 90},
              {"accentGlow", 70},
              {"cardHoverEffect", "glow"},
              {"animatedBackground", true},
              {"bgAnimationStyle", "studio"},
              {"bgTexture", "none"}}),
    };
    return table;
}

// Tries each look on a copy of the settings and returns the first that changes nothing. Since
// apply touches appearance keys only, other settings cannot prevent a match. Moving one appearance
// setting away from the look's value makes the result empty, and moving it back restores the
// match.
std::optional<size_t> current_look(const AppSettings& settings) {
    for (size_t i = 0; i < looks().size(); ++i) {
        AppSettings probe = settings;
        looks()[i].apply(probe);
        // Keeps the stored preset name out of the comparison, so values alone decide.
        probe.look_preset = settings.look_preset;
        if (probe == settings) return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- surprise

namespace {

// A repeated entry raises its odds: "category" holds two of four places, so it comes up about half
// the time.
constexpr std::string_view kCardArtPool[] = {"category", "accent", "spectrum", "category"};
constexpr std::string_view kWaveformStylePool[] = {"bars", "mirror", "line", "dots", "smooth"};
constexpr std::string_view kWaveformColorPool[] = {"auto", "accent", "category", "rainbow"};
// "sf-pro" holds two of five places, about 40%. The monospaced face is not in the pool.
constexpr std::string_view kFontFamilyPool[] = {"sf-pro", "rounded", "serif", "compact", "sf-pro"};
constexpr std::string_view kCardStylePool[] = {"solid", "glass", "gradient"};
constexpr std::string_view kHoverPool[] = {"lift", "glow", "border"};
constexpr std::string_view kBackgroundPool[] = {"true-black", "dark-gray", "midnight"};
constexpr std::string_view kScenePool[] = {"studio", "aurora", "waves", "spectrum", "horizon", "orbit"};
constexpr std::string_view kTexturePool[] = {"none", "grid", "grain", "scanlines"};

// A stream of random numbers drawn from one shared state. The order of calls therefore matters:
// inserting or moving a draw changes the values that later settings receive.
struct Draws {
    uint64_t s;
    float next() { return random_uniform(s); }
    template <size_t K>
    std::string pick(const std::string_view (&pool)[K]) {
        const float u = next();
        // Maps a draw to an index: with four entries, 0.6 gives 2.4 and so index 2. The minimum
        // covers a draw of exactly 1.0, which would otherwise index one past the end.
        const size_t i = std::min(size_t(std::floor(float(K) * u)), K - 1);
        return std::string(pool[i]);
    }
};

// The buffer holds '#', six digits and the terminator. Red 10, green 132 and blue 255 give
// "#0A84FF", the same upper-case form as the table's colours.
std::string upper_hex(Rgb c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c.r, c.g, c.b);
    return buffer;
}

}  // namespace

// Overwrites the appearance with a random one seeded from `ui_time`. Settings that are not drawn
// below, such as density, end at their defaults because of the reset at the start.
void surprise_look(AppSettings& s, double ui_time) {
    reset_appearance(s);
    const double scaled = ui_time * 1000003.0;
    // Zero or negative times become 0, because converting a negative double to an unsigned integer
    // is undefined.
    const uint64_t base = scaled > 0 ? uint64_t(scaled) : 0;
    // Clearing the lowest bit and then combining with an odd constant makes the seed odd, so it
    // can never be zero, even at time 0. Neighbouring values such as 2000006 and 2000007 share a
    // seed.
    Draws d{(base & ~uint64_t(1)) ^ 0x9e3779b97f4a7c15ULL};
    const float hue = 360 * d.next();
    // Drawn here but used for the partner's hue further down; keep the sequence of draws when
    // editing.
    const float u2 = d.next();
    const float u3 = d.next();
    // Saturation stays between 0.7 and 0.95 at a fixed high value, so the accent is never washed
    // out or dark.
    s.accent_color = upper_hex(color_from_hsv(hue, 0.7f + 0.25f * u3, 0.95f));
    const float u4 = d.next();
    // Places the partner 40 to 150 degrees from the accent, so the two hues stay apart. Hue 200
    // with a draw of 0.5 gives 295. The sum can pass 360 and is not wrapped here, so
    // color_from_hsv has to accept such angles.
    s.accent_secondary = upper_hex(color_from_hsv(hue + 40 + 110 * u2, 0.6f + 0.3f * u4, 0.95f));
    s.card_art = d.pick(kCardArtPool);
    s.waveform_style = d.pick(kWaveformStylePool);
    s.waveform_color = d.pick(kWaveformColorPool);
    s.font_family = d.pick(kFontFamilyPool);
    s.card_style = d.pick(kCardStylePool);
    s.card_hover_effect = d.pick(kHoverPool);
    s.background_color = d.pick(kBackgroundPool);
    // Picks index 1 to 7, so entry 0 is never chosen and the palette array needs at least eight
    // entries. A draw of 0.5 gives 3 and so index 4; a draw of 1.0 wraps back to index 1.
    s.theme_gradient = std::string(kBackgroundPalettes[1 + size_t(std::floor(7 * d.next())) % 7].css);
    // Ranges from 40 to 190; a draw of 0.5 gives 115.
    s.corner_radius = round_half_away(150 * d.next() + 40);
    // Ranges from 20 to 100, so some glow always remains.
    s.accent_glow = round_half_away(80 * d.next() + 20);
    // Ranges from 55 to 95, so panels never become fully opaque or very thin.
    s.panel_opacity = round_half_away(40 * d.next() + 55);
    s.visualizer = std::floor(2 * d.next()) == 0 ? "pulse" : "bars";
    // True for roughly 65% of draws. The scene and texture below are drawn either way, so they
    // hold a value even when the animation is off.
    s.animated_background = d.next() > 0.35f;
    s.bg_animation_style = d.pick(kScenePool);
    s.bg_texture = d.pick(kTexturePool);
    // A random mix has no preset name, so the name of an earlier look must not linger.
    s.look_preset = "";
}

// ---------------------------------------------------------------- actions

namespace {

void celebrate(App& app) {
    // Centred on the pointer's window, as the look cards are where the click was.
    looks_celebration(app, *toolkit::current_context());
}

}  // namespace

// `index` must be a valid position in looks(), as it is not checked. The snapshot has to be taken
// before the look is applied, and it replaces an earlier one, so undo goes back a single step. The
// preset name is written separately because apply does not copy it.
void apply_look(App& app, size_t index) {
    app.settings_page.looks_undo = app.settings;
    looks()[index].apply(app.settings);
    app.settings.look_preset = std::string(looks()[index].id);
    apply_settings_change(app);
    celebrate(app);
}

// Takes the same snapshot as apply_look, so one Undo button serves both. The frame time is the
// seed, so presses at different times give different looks.
void surprise_me(App& app) {
    app.settings_page.looks_undo = app.settings;
    surprise_look(app.settings, app.frame_time);
    apply_settings_change(app);
    celebrate(app);
}

// Restores the complete saved settings, not just the appearance, so other settings changed since
// the snapshot go back with it. Clearing the snapshot makes a second call do nothing and hides the
// Undo button on the next draw.
void undo_look(App& app) {
    if (!app.settings_page.looks_undo) return;
    app.settings = *app.settings_page.looks_undo;
    app.settings_page.looks_undo.reset();
    apply_settings_change(app);
}

// ---------------------------------------------------------------- gallery

namespace {

Color parse_or(std::string_view text, Rgb fallback) {
    return opaque(parse_hex_color(text).value_or(fallback));
}

// Turns the hue and keeps saturation and value. The angle is passed on unwrapped.
Rgb turn_hue(Rgb c, float degrees) {
    Hsv h = color_to_hsv(c);
    return color_from_hsv(h.h + degrees, h.s, h.v);
}

// Distance in pixels between the first and second line of a description.
constexpr float kDescriptionLine = 14;

// Paints a tiny mock window inside P: a sidebar, a title bar with a button, and three cards with
// waveforms. The colours come from the look, but the corner radii follow the theme in use now, not
// the look's own cornerRadius.
void paint_miniature(ImDrawList* dl, const Theme& theme, const Look& look, const ImRect& P) {
    const Rgb accent = parse_hex_color(look.accent).value_or(kWhiteRgb);
    const Rgb partner = parse_hex_color(look.accent_partner).value_or(kWhiteRgb);
    const float Pw = P.GetWidth();
    // Scales a base radius by the theme's corner factor and holds it within 0 to 60. A factor of
    // 1.5 turns 12 into 18.
    auto radius = [&](float k) { return std::min(std::max(theme.corner_scale * k, 0.0f), 60.0f); };
    const float r12 = radius(12), r6 = std::round(radius(6)), r45 = radius(4.5f);
    // The glows are centred near the edges and reach beyond P, so drawing is clipped until the
    // matching PopClipRect at the end. A return added in between would leave the clip in force for
    // later drawing.
    dl->PushClipRect(P.Min, P.Max, true);
    fill_rounded_gradient(dl, P, parse_or(look.preview_surface, {}), parse_or(look.preview_background, {}),
                          r12, 160);
    paint_clipped_glow(dl, with_alpha(partner, 0.22f), P, ImVec2(P.Max.x - 0.2f * Pw, P.Min.y + 6), 0.6f * Pw,
                       r12);
    paint_clipped_glow(dl, with_alpha(accent, 0.18f), P, ImVec2(P.Min.x + 0.25f * Pw, P.Max.y), 0.5f * Pw,
                       r12);
    const ImRect side(P.Min.x + 6, P.Min.y + 6, P.Min.x + 6 + 0.22f * Pw, P.Max.y - 6);
    paint_rect(dl, side, white(0.06f), r6);
    const float sw = side.GetWidth();
    for (int j = 0; j < 4; ++j) {
        const float y = P.Min.y + 16 + 9 * float(j);
        // The first sidebar entry is shown as selected, so its rectangle extends 2 px past the
        // plain entries' on the left, top and bottom.
        if (j == 0)
            fill_rounded_gradient(dl, ImRect(side.Min.x + 3, y - 2, side.Min.x + 7 + 0.75f * sw, y + 6),
                                  with_alpha(accent, 0.6f), with_alpha(partner, 0.35f), 3, 90);
        else
            paint_rect(dl, ImRect(side.Min.x + 5, y, side.Min.x + 5 + 0.55f * sw, y + 4), white(0.16f), 2);
    }
    fill_rounded_gradient(dl, ImRect(P.Max.x - 32, P.Min.y + 8, P.Max.x - 6, P.Min.y + 17), opaque(accent),
                          opaque(partner), 4.5f, 90);
    // The content area lies between the sidebar and the right margin. With P 200 wide the sidebar
    // ends at 50, so this runs from 56 to 194, which is 138 wide.
    const float cl = side.Max.x + 6, cr = P.Max.x - 6, Wc = cr - cl;
    paint_rect(dl, ImRect(cl + 1, P.Min.y + 8, cl + 1 + 0.32f * Wc, P.Min.y + 16), white(0.55f), 3);
    // Three cards share the width left after two 4 px gaps.
    const float cw = (Wc - 8) / 3;
    // The middle card gets the accent turned by 40 degrees, so the three cards show related but
    // distinct colours.
    const Rgb colours[3] = {accent, turn_hue(accent, 40), partner};
    static constexpr float f[7] = {0.35f, 0.7f, 0.5f, 0.9f, 0.6f, 0.4f, 0.75f};
    for (int i = 0; i < 3; ++i) {
        const ImRect card(cl + float(i) * (cw + 4), P.Min.y + 24, cl + float(i) * (cw + 4) + cw, P.Max.y - 6);
        paint_rect(dl, card, white(0.05f), r6);
        const ImRect art(card.Min.x + 2.5f, card.Min.y + 2.5f, card.Max.x - 2.5f,
                         card.Min.y + 0.62f * card.GetHeight());
        fill_rounded_gradient(dl, art, with_alpha(colours[i], 0.55f),
                              with_alpha(turn_hue(colours[i], 30), 0.18f), r45, 160);
        const float aw = art.GetWidth(), ah = art.GetHeight(), acy = art.GetCenter().y;
        for (int j = 0; j < 7; ++j) {
            // Seven bars span the art with a 4 px inset at both ends, hence six steps.
            const float x = art.Min.x + 4 + float(j) * (aw - 8) / 6;
            const float hh = f[j] * 0.6f * ah / 2;
            paint_rect(dl, ImRect(x - 0.75f, acy - hh, x + 0.75f, acy + hh), white(0.7f), 1);
        }
        paint_rect(
            dl, ImRect(card.Min.x + 3, art.Max.y + 4, card.Min.x + 3 + 0.7f * card.GetWidth(), art.Max.y + 7),
            white(0.4f), 2);
    }
    dl->PopClipRect();
}

}  // namespace

// Lays out the grid of look cards, then the row with Surprise me, Undo and a note. Clicks are only
// recorded while drawing and acted on at the end, so a whole frame is drawn from one state of the
// settings.
void looks_gallery(App& app) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float W = ImGui::GetContentRegionAvail().x;
    const int columns = W >= 700 ? 4 : 2;
    // Relies on there being eight looks and on both column counts dividing eight; another table
    // size needs this changed.
    const int rows = 8 / columns;
    // Card width after the 12 px gaps: 736 px in four columns gives (736 - 36) / 4 = 175.
    const float w = (W - float(columns - 1) * 12) / float(columns);
    // A description too long for its card's line (a narrow card, a wide
    // typeface) goes on over a second line: the name and the description move
    // up into the card's bottom margin, so the grid keeps its size.
    const FontRef df = ui_font(FontFamily::Proportional, 11);
    const float card_h = 154;
    // Read before ItemSize moves the cursor on. The grid's space is reserved in one go, and the
    // cards are then placed by offset from this point.
    const ImVec2 origin = window->DC.CursorPos;
    ImGui::ItemSize(ImVec2(W, float(rows) * card_h + float(rows - 1) * 12));
    const std::optional<size_t> current = current_look(app.settings);
    std::optional<size_t> clicked;
    const float R = std::min(std::max(theme.corner_scale * 16, 0.0f), 60.0f);
    for (size_t i = 0; i < looks().size(); ++i) {
        const Look& look = looks()[i];
        const int col = int(i) % columns, row = int(i) / columns;
        const ImVec2 tl = origin + ImVec2(float(col) * (w + 12), float(row) * (card_h + 12));
        const ImRect area(tl, tl + ImVec2(w, card_h));
        // Built from the look's id rather than its grid position, so hover state survives a change
        // of column count.
        const ImGuiID id = window->GetID(("look" + std::string(look.id)).c_str());
        // The hit area stays still while the painted card rises by up to 2 px. If it moved too, a
        // pointer on the lower edge would lose the hover and make the card flicker.
        Response r = interact(area, id, Sense::Click);
        if (r.clicked) clicked = i;
        const float t = toolkit::animate_bool(child_id(id, "h"), r.hovered, fade_seconds(theme, 0.16));
        const ImRect card(area.Min - ImVec2(0, 2 * t), area.Max - ImVec2(0, 2 * t));
        const bool is_current = current == i;
        const Rgb accent = parse_hex_color(look.accent).value_or(kWhiteRgb);
        paint_shadow(dl, card,
                     Color{0, 0, 0, uint8_t(std::round(std::clamp(0.15f * t + 0.25f, 0.0f, 1.0f) * 255))}, R,
                     6 * t + 6, 14 * t + 18, 0);
        // The current look keeps a steady accent glow, while other cards fade theirs in with the
        // hover. The added 0.4 keeps it visible when the theme's glow is zero: 0.35 * 0.4 = 0.14.
        if (t > 0 || is_current)
            paint_shadow(dl, card, with_alpha(accent, (is_current ? 0.35f : 0.35f * t) * (theme.glow + 0.4f)),
                         R, 6, 26, 0);
        paint_rect(dl, card, lerp_color(white(0.035f), white(0.06f), std::clamp(t, 0.0f, 1.0f)),
                   std::round(R));
        // The miniature takes the top of the card with a 6 px margin, 98 px high, leaving 50 px
        // below it for the text.
        const ImRect P(card.Min.x + 6, card.Min.y + 6, card.Max.x - 6, card.Min.y + 104);
        paint_miniature(dl, theme, look, P);
        if (is_current)
            stroke_rect(dl, card, with_alpha(accent, 0.9f), std::round(R), 1.5f);
        else
            stroke_rect(dl, card, lerp_color(white(0.07f), white(0.15f), std::clamp(t, 0.0f, 1.0f)),
                        std::round(R), 1);
        float x = card.Min.x + 12;
        const std::vector<std::string> lines = two_line_text(look.description, df, card.GetWidth() - 20);
        const bool two = lines.size() > 1;
        // Centre line of the name. Measured from the miniature's bottom, a single description puts
        // name and text at 15 and 33; two lines put them at 11, 27 and 41, still within the 50 px
        // available.
        const float y = P.Max.y + (two ? 11 : 15);
        if (is_current) {
            paint_circle(dl, ImVec2(x + 7, y), 7, opaque(accent));
            paint_icon(dl, ImRect(x + 2.5f, y - 4.5f, x + 11.5f, y + 4.5f), "check", kWhite, 9);
            // Moves the name clear of the tick. The width passed to the name below is computed
            // from x, so it shrinks to match.
            x += 20;
        }
        paint_text_truncated(dl, look.name, ui_font(FontFamily::Semibold, 13), theme.text_1, x, y,
                             card.Max.x - x - 8);
        for (size_t k = 0; k < lines.size(); ++k)
            paint_text_truncated(dl, lines[k], df, theme.text_3, card.Min.x + 12,
                                 y + (two ? 16 : 18) + kDescriptionLine * float(k), card.GetWidth() - 20);
    }

    ImGui::Dummy(ImVec2(0, 14));
    const ImVec2 row = window->DC.CursorPos;
    ImGui::ItemSize(ImVec2(W, 32));
    ButtonSpec surprise{.label = "Surprise me", .kind = ButtonKind::Primary, .icon = "shuffle"};
    const float sw = button_size(surprise);
    const ImRect srect(row, row + ImVec2(sw, 32));
    bool do_surprise =
        paint_button(surprise, theme, srect, interact(srect, window->GetID("looks-surprise"), Sense::Click))
            .clicked;
    float right = srect.Max.x;
    bool do_undo = false;
    // Undo appears only while a snapshot exists. Moving `right` along makes the note start after
    // the last button drawn.
    if (app.settings_page.looks_undo) {
        ButtonSpec undo{.label = "Undo", .kind = ButtonKind::Secondary, .icon = "previous"};
        const float uw = button_size(undo);
        const ImRect urect(ImVec2(right + 8, row.y), ImVec2(right + 8 + uw, row.y + 32));
        do_undo = paint_button(undo, theme, urect, interact(urect, window->GetID("looks-undo"), Sense::Click))
                      .clicked;
        right = urect.Max.x;
    }
    const float nx = right + 14;
    paint_text_truncated(dl, "Looks change appearance only — your library and layout stay put.",
                         ui_font(FontFamily::Proportional, 11.5f), theme.text_4, nx, row.y + 16,
                         std::max(row.x + W - nx, 0.0f));
    ImGui::Dummy(ImVec2(0, 8));

    // At most one action runs per frame, with a card click taking precedence. It comes last
    // because these calls replace app.settings and the undo snapshot, which the drawing above
    // reads.
    if (clicked)
        apply_look(app, *clicked);
    else if (do_surprise)
        surprise_me(app);
    else if (do_undo)
        undo_look(app);
}

}  // namespace hm::app
