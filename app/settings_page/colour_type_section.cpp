#define IMGUI_DEFINE_MATH_OPERATORS
// The "Colour & type" section: accent swatches with picker and hex field, the
// accent gradient partner, typeface, surface tone, palette and contrast rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>

#include "app/settings_page/palettes.h"
#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/widgets/icons.h"

namespace hm::app {

bool hex_text_applies(std::string_view text) {
    return text.size() == 7 && text[0] == '#' && parse_hex_color(text).has_value();
}

std::string lower_hex(uint8_t r, uint8_t g, uint8_t b) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", r, g, b);
    return buffer;
}

namespace {

bool same_hex(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One row of the eight swatches; returns the index clicked. `partner` paints
// each disc as a gradient from the accent.
std::optional<size_t> swatch_row(App& app, const ImRect& row, std::string_view id_prefix,
                                 std::string_view current, bool partner) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float c = row.GetCenter().y;
    std::optional<size_t> clicked;
    for (size_t i = 0; i < kAccentSwatches.size(); ++i) {
        const AccentSwatch& s = kAccentSwatches[i];
        const float x = row.Min.x + 12 + 38 * float(i);
        const ImRect square(x, c - 14, x + 28, c + 14);
        const ImGuiID id = window->GetID((std::string(id_prefix) + std::string(s.name)).c_str());
        Response r = interact(square, id, Sense::Click);
        attach_tooltip(r, s.name);
        const float hover = toolkit::animate_bool(child_id(id, "h"), r.hovered, fade_seconds(theme, 0.16));
        const Color colour = theme.scaled(opaque(parse_hex_color(s.hex).value_or(kWhiteRgb)));
        const ImVec2 centre = square.GetCenter();
        const bool is_current = same_hex(s.hex, current);
        if (is_current) stroke_circle(dl, centre, 17, colour, 2);
        const float radius = 14 * (1 + 0.1f * hover);
        if (partner)
            fill_circle_gradient(dl, theme.accent, colour, centre, radius);
        else
            paint_circle(dl, centre, radius, colour);
        if (is_current)
            paint_icon(dl, ImRect(centre.x - 6.5f, centre.y - 6.5f, centre.x + 6.5f, centre.y + 6.5f),
                       "check", kWhite, 13);
        if (r.clicked) clicked = i;
    }
    const float hx = row.Min.x + 12 + 8 * 38 + 0.5f;
    paint_line(dl, ImVec2(hx, c - 9), ImVec2(hx, c + 9), white(0.062f));
    return clicked;
}

// The colour-picker button; returns the picked colour when it changed.
// It starts from the stored colour, not the Theme's (which carries the
// brightness factor), so dragging never drifts.
std::optional<std::string> colour_picker(const Theme& theme, const char* id, ImVec2 pos,
                                         std::string_view stored, Rgb fallback, const char* tooltip) {
    const Rgb start = parse_hex_color(stored).value_or(fallback);
    float col[3] = {start.r / 255.0f, start.g / 255.0f, start.b / 255.0f};
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    window->DC.CursorPos = pos;
    const std::string popup = std::string(id) + "-popup";
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 14);
    const bool clicked =
        ImGui::ColorButton(id, ImVec4(col[0], col[1], col[2], 1),
                           ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoBorder, ImVec2(28, 28));
    ImGui::PopStyleVar();
    // A press outside the open picker closes it before the swatch sees the
    // press, so whether it was open is taken from the frame before the
    // press: a click on the swatch then closes the picker, not reopens it.
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID open_key = window->GetID((popup + "-open").c_str());
    const ImGuiID pressed_open_key = window->GetID((popup + "-pressed-open").c_str());
    if (GImGui->ActiveId == ImGui::GetItemID() && GImGui->ActiveIdIsJustActivated)
        store->SetBool(pressed_open_key, store->GetBool(open_key, false));
    if (clicked) {
        if (!store->GetBool(pressed_open_key, false)) ImGui::OpenPopup(popup.c_str());
        store->SetBool(pressed_open_key, false);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    const ImRect b(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    stroke_circle(ImGui::GetWindowDrawList(), b.GetCenter(), 14, white(0.2f), 1);
    std::optional<std::string> changed;
    if (ImGui::BeginPopup(popup.c_str())) {
        if (ImGui::ColorPicker3("##picker", col,
                                ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoAlpha |
                                    ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_DisplayHex)) {
            auto byte = [](float v) { return uint8_t(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); };
            std::string text = lower_hex(byte(col[0]), byte(col[1]), byte(col[2]));
            if (!same_hex(text, stored)) changed = std::move(text);
        }
        ImGui::EndPopup();
    }
    store->SetBool(open_key, ImGui::IsPopupOpen(popup.c_str()));
    (void)theme;
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    return changed;
}

}  // namespace

void accent_swatches(App& app) {
    const ImRect row = take_block(52);
    if (auto i = swatch_row(app, row, "swatch", app.settings.accent_color, false)) {
        app.settings.accent_color = std::string(kAccentSwatches[*i].hex);
        apply_settings_change(app);
    }
    const float px = row.Min.x + 12 + 8 * 38 + 11;
    const float c = row.GetCenter().y;
    if (auto picked =
            colour_picker(app.theme, "##accent-picker", ImVec2(px, c - 14), app.settings.accent_color,
                          app.theme.accent_rgb, "Custom accent colour")) {
        app.settings.accent_color = *picked;
        app.settings_page.custom_color_draft.reset();
        apply_settings_change(app);
    }
    // The hex field: a draft while typing; applied whenever it reads as a colour.
    std::string text = app.settings_page.custom_color_draft.value_or(app.settings.accent_color);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Tab leaves the field (Dear ImGui would hand it back to the page's only
    // text field, this one).
    if (GImGui->ActiveId == window->GetID("##accent-hex") &&
        toolkit::key_presses(toolkit::Key::Tab, true) > 0) {
        ImGui::ClearActiveID();
        ImGui::NavMoveRequestCancel();
    }
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    window->DC.CursorPos = ImVec2(px + 38, c - 14);
    Response r = text_field(app.theme, "accent-hex", text, "#0A84FF", 92, 28, 11.5f);
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    if (r.dragging) {
        if (hex_text_applies(text) && text != app.settings.accent_color) {
            app.settings.accent_color = text;
            apply_settings_change(app);
        }
        app.settings_page.custom_color_draft = text;
    } else if (GImGui->ActiveId != r.id) {
        // Left by any means (a click anywhere, Tab, Escape, a navigation
        // click): the field shows the stored accent again. Keyboard
        // navigation's focus stays on the field after it was left, so it
        // does not count.
        app.settings_page.custom_color_draft.reset();
    }
}

void accent_gradient_rows(App& app) {
    static const std::vector<SettingOption> kModes{{"solid", "Solid"}, {"gradient", "Gradient"}};
    settings_segmented_row(app, true, "Accent fill", std::nullopt, "amode", kModes, app.settings.accent_mode,
                           set_accent_mode);
    const ImRect row = take_block(52);
    row_hairline(ImGui::GetWindowDrawList(), row);
    if (auto i = swatch_row(app, row, "swatch2", app.settings.accent_secondary, true)) {
        app.settings.accent_secondary = std::string(kAccentSwatches[*i].hex);
        app.settings.accent_mode = "gradient";
        apply_settings_change(app);
    }
    const float px = row.Min.x + 12 + 8 * 38 + 11;
    if (auto picked =
            colour_picker(app.theme, "##partner-picker", ImVec2(px, row.GetCenter().y - 14),
                          app.settings.accent_secondary, app.theme.partner_rgb, "Custom gradient colour")) {
        app.settings.accent_secondary = *picked;
        app.settings.accent_mode = "gradient";
        apply_settings_change(app);
    }
}

namespace {

constexpr const char* kTypefaces[] = {"sf-pro", "rounded", "serif", "compact", "mono"};

// The name of the typeface a setting is drawn in here: the macOS system
// font's own name when its files are present, else the family that stands
// in for it (or for SF Pro, when even that is missing). Without `used` (not
// looked up yet) the setting's own name.
std::string typeface_name(std::string_view face, const std::optional<toolkit::TypefaceInUse>& used,
                          bool short_label) {
    struct Names {
        std::string_view face, label, full;
    };
    static constexpr Names kNames[] = {{"sf-pro", "SF Pro", "SF Pro"},
                                       {"rounded", "Rounded", "SF Pro Rounded"},
                                       {"serif", "New York", "New York"},
                                       {"compact", "Compact", "SF Compact"},
                                       {"mono", "Mono", "SF Mono"}};
    const std::string_view shown = used ? std::string_view(used->typeface) : face;
    if (used && !used->system_files) return std::string(toolkit::fallback_family_for_typeface(shown));
    for (const Names& n : kNames)
        if (n.face == shown) return std::string(short_label ? n.label : n.full);
    return std::string(shown);
}

struct TypefaceNames {
    std::vector<std::string> labels;  // one per entry of kTypefaces
    std::string note;
};

TypefaceNames typeface_names_from(
    const std::optional<toolkit::TypefaceInUse> (&used)[std::size(kTypefaces)]) {
    TypefaceNames names;
    std::vector<std::string> full;
    for (size_t i = 0; i < std::size(kTypefaces); ++i) {
        names.labels.push_back(typeface_name(kTypefaces[i], used[i], true));
        std::string name = typeface_name(kTypefaces[i], used[i], false);
        if (std::find(full.begin(), full.end(), name) == full.end()) full.push_back(std::move(name));
    }
    std::string list;
    for (size_t i = 0; i < full.size(); ++i) {
        if (i) list += i + 1 == full.size() ? " and " : ", ";
        list += full[i];
    }
    names.note = "Set in " + list + " from this computer's fonts, so they look crisp at every size.";
    return names;
}

// Finding which files stand in for each typeface asks fontconfig and reads
// font files, so it runs on a thread of its own the first time the page is
// drawn; until it answers, the options carry the settings' own names.
const TypefaceNames& typeface_names() {
    static const TypefaceNames kUntold = [] {
        const std::optional<toolkit::TypefaceInUse> none[std::size(kTypefaces)];
        return typeface_names_from(none);
    }();
    static std::shared_future<TypefaceNames> found =
        std::async(std::launch::async, [] {
            std::optional<toolkit::TypefaceInUse> used[std::size(kTypefaces)];
            for (size_t i = 0; i < std::size(kTypefaces); ++i)
                used[i] = toolkit::typeface_in_use(kTypefaces[i]);
            TypefaceNames names = typeface_names_from(used);
            toolkit::request_repaint();
            return names;
        }).share();
    if (found.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return found.get();
    return kUntold;
}

}  // namespace

const std::string& typeface_note() {
    return typeface_names().note;
}

void typeface_row(App& app) {
    // The stored values stay the settings' own; the labels name what is drawn.
    const TypefaceNames& names = typeface_names();
    std::vector<SettingOption> options;
    for (size_t i = 0; i < std::size(kTypefaces); ++i) options.push_back({kTypefaces[i], names.labels[i]});
    settings_segmented_row(app, true, "Font", std::nullopt, "font", options, app.settings.font_family,
                           set_font_family);
}

void surface_tone_chooser(App& app) {
    static const std::vector<SettingOption> kTones{
        {"true-black", "Charcoal"}, {"dark-gray", "Graphite"}, {"midnight", "Midnight"}};
    const Theme theme = app.theme;
    auto painter = [&theme](ImDrawList* dl, const ImRect& r, std::string_view value) {
        uint32_t base = 0x08090b, raised = 0x14181c;
        if (value == "midnight")
            base = 0x080b12, raised = 0x141a24;
        else if (value == "dark-gray")
            base = 0x111316, raised = 0x1d2126;
        paint_rect(dl, r, theme.scaled(hex(base)), 0);
        paint_rect(dl, ImRect(r.Min + ImVec2(10, 10), r.Max - ImVec2(10, 10)), theme.scaled(hex(raised)), 5);
    };
    if (auto v = settings_choice_row(app, "tone", 3, kTones, 44, app.settings.background_color, painter)) {
        app.settings.background_color = *v;
        apply_settings_change(app);
    }
}

void palette_chooser(App& app) {
    std::vector<SettingOption> options;
    for (const auto& p : kBackgroundPalettes) options.push_back({p.css, p.label});
    auto painter = [](ImDrawList* dl, const ImRect& r, std::string_view value) {
        const std::string_view css =
            value == "none" ? std::string_view("linear-gradient(135deg, #0b0d10 0%, #171a20 100%)") : value;
        if (auto g = parse_linear_gradient(css)) paint_linear_gradient(dl, r, g->stops, g->angle);
    };
    if (auto v = settings_choice_row(app, "palette", 4, options, 44, app.settings.theme_gradient, painter)) {
        app.settings.theme_gradient = *v;
        apply_settings_change(app);
    }
}

void text_contrast_rows(App& app) {
    static const std::vector<SettingOption> kSizes{
        {"compact", "Compact"}, {"default", "Default"}, {"large", "Large"}};
    static const std::vector<SettingOption> kPresence{
        {"subtle", "Subtle"}, {"balanced", "Balanced"}, {"vivid", "Vivid"}};
    AppSettings& s = app.settings;
    settings_segmented_row(app, true, "Text size", std::nullopt, "fontSize", kSizes, s.font_size,
                           set_font_size);
    settings_slider_row(app, false, "Text brightness",
                        "Lifts dimmer labels without flattening the hierarchy.", "fb", s.font_brightness,
                        0.2f, 2.0f, 0.05f, format_scaled_percent, set_font_brightness);
    settings_slider_row(app, false, "Interface brightness", std::nullopt, "ub", s.ui_brightness, 0.2f, 2.0f,
                        0.05f, format_scaled_percent, set_ui_brightness);
    settings_segmented_row(app, false, "Colour presence", "How strongly the accent tints surfaces.", "ci",
                           kPresence, s.color_intensity, set_color_intensity);
    settings_toggle_row(app, false, "Tint interface surfaces",
                        "Blends a trace of the accent colour into panels.", "tint", s.tinted_surfaces,
                        set_tinted_surfaces);
}

}  // namespace hm::app
