/*
 * Draws the library part of the settings page and writes the user's choices back to app.settings.
 * The two picture choosers hand a painter to settings_choice_row, which returns a value when one
 * is picked; the chooser stores it and then calls apply_settings_change. The remaining rows are
 * segmented controls and toggles that pass a set_ function instead of storing the value here.
 * Previews are painted from the live theme and settings, so they follow accent and brightness
 * changes on later draws.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Library" section: card artwork, waveform style and colour, card size
// and surface, card details.
#include <algorithm>
#include <cmath>

#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"
#include "app/widgets/waveform.h"

namespace hm::app {

namespace {

constexpr std::string_view kSampleCategories[3] = {"Cinematic", "UI / Digital", "Foley"};
// Bar heights as fractions, shared by the three sample cards of a card art preview.
constexpr float kSampleBars[6] = {0.4f, 0.8f, 0.55f, 0.95f, 0.5f, 0.3f};

// Scales the four channels by k, alpha included, so a translucent tint also becomes more opaque.
// Adding 0.5 rounds to nearest and the cap keeps the cast within a byte: 100 at 1.3 gives 130,
// while 200 at 1.4 stops at 255. k must not be negative, since there is no lower bound.
Color brighten(Color c, float k) {
    auto ch = [k](uint8_t v) { return uint8_t(std::min(float(v) * k + 0.5f, 255.0f)); };
    return Color{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// The colours of the style previews follow the waveformColor text and the
// accent, as the cards do; the painting itself is the shared waveform painter.
void paint_settings_waveform_preview(ImDrawList* dl, const Theme& theme, const ImRect& rect,
                                     std::string_view style, std::string_view colour,
                                     const std::vector<float>& peaks) {
    // This flag gates three things below: the played colour, the gradient end and the "accent"
    // option. When it is false the played part turns white and "accent" falls through to the
    // neutral grey.
    const bool bright = theme.accent_bright();
    const bool gradient = bright && theme.gradient_accent;
    const Color neutral = white(float(0x78) / 255);
    WaveformParams p;
    p.style = style;
    p.peaks = peaks;
    // A fixed position of 35% puts both the played and the unplayed colour on show in the small
    // preview.
    p.progress = 0.35f;
    p.bar_width = 2;
    p.bar_gap = 1.5f;
    p.playhead = false;
    p.played = bright ? theme.accent : kWhite;
    if (gradient) p.played_end = theme.accent_partner;
    if (colour == "category") {
        // The preview stands for no particular sound, so one fixed colour represents the category
        // option.
        p.unplayed = theme.scaled(with_alpha(hex(0xFF453A), 0.8f));
    } else if (colour == "rainbow") {
        // These two colours are fixed and skip theme.scaled, unlike the category and accent ones.
        p.unplayed = with_alpha(hex(0x5EEAFF), 0.8f);
        p.unplayed_end = with_alpha(hex(0xEC4899), 0.8f);
    } else if (colour == "accent" && bright) {
        p.unplayed = theme.scaled(with_alpha(theme.accent_rgb, 0.7f));
        if (gradient) p.unplayed_end = theme.scaled(with_alpha(theme.partner_rgb, 0.7f));
    } else {
        // Reached for "auto", for "accent" without a bright accent, and for a stored value that
        // none of the branches knows.
        p.unplayed = neutral;
    }
    paint_waveform(dl, rect, p);
}

}  // namespace

// Builds 90 synthetic peaks from two rectified sines under an envelope that rises from 0.5 at the
// left edge to 1 in the middle. The weights 0.6 and 0.4 add up to 1, so results stay within 0 to
// 1. For example, i = 45 gives b = 0.5 and a peak of about 0.49, while i = 0 gives 0.
std::vector<float> waveform_preview_peaks() {
    std::vector<float> peaks(90);
    for (int i = 0; i < 90; ++i) {
        const float b = float(i) / 90.0f;
        peaks[size_t(i)] = (1 - std::fabs(b - 0.5f)) *
                           (0.6f * std::fabs(std::sin(18 * b)) + 0.4f * std::fabs(std::sin(5 * b)));
    }
    return peaks;
}

void card_art_chooser(App& app) {
    static const std::vector<SettingOption> kArt{{"category", "Category colours"},
                                                 {"accent", "Accent"},
                                                 {"spectrum", "Spectrum"},
                                                 {"mono", "Minimal"}};
    const Theme theme = app.theme;
    const bool category_colors = app.settings.category_colors;
    // Captures locals by reference, so the painter is valid only during this call and must not be
    // stored.
    auto painter = [&](ImDrawList* dl, const ImRect& R, std::string_view value) {
        paint_rect(dl, R, Color{0, 0, 0, 0x33}, 0);
        // Takes off 8 px of margin on both sides and two 4 px gaps. A preview 174 wide gives cards
        // of 50, starting at 8, 62 and 116 and ending at 166.
        const float w = (R.GetWidth() - 16 - 8) / 3;
        const float corner = std::round(scaled_corner(theme, 6));
        for (int i = 0; i < 3; ++i) {
            const float x = R.Min.x + 8 + (w + 4) * float(i);
            const ImRect card(x, R.Min.y + 8, x + w, R.Max.y - 8);
            // The number passed for a card depends on its index alone (23757, 31676, 39595), so
            // the inputs differ between cards but repeat from frame to frame.
            const auto tints = card_art_tints(theme.accent_rgb, value, kSampleCategories[i], 23757 + 7919 * i,
                                              category_colors, theme.brightness);
            if (tints)
                fill_rounded_gradient(dl, card, brighten(tints->first, 1.4f), brighten(tints->second, 1.3f),
                                      corner, 160);
            else
                paint_rect(dl, card, white(0.05f), corner);
            const float cy = card.GetCenter().y, ch = card.GetHeight();
            for (int j = 0; j < 6; ++j) {
                const float bx = card.Min.x + 5 + (w - 10) / 5 * float(j);
                // Half the bar's height, measured from the card's centre line. The tallest sample,
                // 0.95, covers about 52% of the card.
                const float half = ch * kSampleBars[j] * 0.55f * 0.5f;
                paint_rect(dl, ImRect(bx - 0.75f, cy - half, bx + 0.75f, cy + half), white(0.65f), 1);
            }
        }
    };
    // Four options fill one row of four or two rows of two, so neither layout leaves a gap.
    const int columns = ImGui::GetContentRegionAvail().x >= 560 ? 4 : 2;
    if (auto v = settings_choice_row(app, "card-art", columns, kArt, 58, app.settings.card_art, painter)) {
        app.settings.card_art = *v;
        apply_settings_change(app);
    }
}

void waveform_rows(App& app) {
    static const std::vector<SettingOption> kStyles{
        {"bars", "Bars"}, {"mirror", "Mirror"}, {"line", "Line"}, {"dots", "LED dots"}, {"smooth", "Smooth"}};
    static const std::vector<SettingOption> kColours{
        {"auto", "Auto"}, {"accent", "Accent"}, {"category", "Category"}, {"rainbow", "Rainbow"}};
    const Theme theme = app.theme;
    const std::string colour = app.settings.waveform_color;
    // Computed on the first call and kept, since the peaks depend on no setting.
    static const std::vector<float> peaks = waveform_preview_peaks();
    auto painter = [&](ImDrawList* dl, const ImRect& R, std::string_view value) {
        paint_rect(dl, R, Color{0, 0, 0, 0x33}, 0);
        paint_settings_waveform_preview(
            dl, theme, ImRect(R.Min.x + 10, R.Min.y + 8, R.Max.x - 10, R.Max.y - 8), value, colour, peaks);
    };
    // Five options fit one row when wide; otherwise they wrap as three and two.
    const int columns = ImGui::GetContentRegionAvail().x >= 560 ? 5 : 3;
    if (auto v = settings_choice_row(app, "wave-style", columns, kStyles, 48, app.settings.waveform_style,
                                     painter)) {
        app.settings.waveform_style = *v;
        apply_settings_change(app);
    }
    // Handled after the previews are painted, so a colour picked here reaches them on the next
    // draw.
    settings_segmented_row(app, false, "Waveform colour", std::nullopt, "wcol", kColours,
                           app.settings.waveform_color, set_waveform_color);
}

// The second argument is true for the row that opens a group and false for those that follow; keep
// that when reordering rows.
void card_size_rows(App& app) {
    static const std::vector<SettingOption> kSizes{
        {"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
    static const std::vector<SettingOption> kSurfaces{
        {"solid", "Solid"}, {"glass", "Glass"}, {"gradient", "Gradient"}};
    settings_segmented_row(app, true, "Card size", std::nullopt, "cs", kSizes, app.settings.card_size,
                           set_card_size);
    settings_segmented_row(app, false, "Card surface", std::nullopt, "cst", kSurfaces,
                           app.settings.card_style, set_card_style);
}

void card_details_rows(App& app) {
    AppSettings& s = app.settings;
    settings_toggle_row(app, true, "Show tags on cards", std::nullopt, "tags", s.show_tags_on_cards,
                        set_show_tags_on_cards);
    settings_toggle_row(app, false, "Show category on cards", std::nullopt, "badges", s.show_category_badges,
                        set_show_category_badges);
    settings_toggle_row(app, false, "Colour-code categories",
                        "Applies each category's colour to its dot in the sidebar and on cards.", "catc",
                        s.category_colors, set_category_colors);
    settings_toggle_row(app, false, "Preview on hover",
                        "Plays two seconds of a sound after hovering it for half a second.", "hover",
                        s.hover_preview, set_hover_preview);
}

}  // namespace hm::app
