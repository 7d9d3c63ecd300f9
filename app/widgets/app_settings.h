// The persisted settings record (`AppSettings`): its keys in their stored
// order, their defaults, the JSON form sent with PATCH /api/settings, and the
// load of the stored object laid over the defaults.
#pragma once

#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::app {

// X(type, field, "jsonKey", default, setter), in serialised order: the one
// list of the record's keys. Types: TEXT is a std::string, NUMBER a float,
// BOOL a bool. The setter column says how the settings page's set_<field>
// writes the key (settings_page/setters.h): PLAIN stores the value, ROUNDED
// rounds a number halves away from zero, UNROUNDED stores it as it is, NONE
// has no setter (the key is written by its own control).
#define HM_APP_SETTINGS_FIELDS(X)                                            \
    X(TEXT, accent_color, "accentColor", "#0A84FF", NONE)                    \
    X(TEXT, background_color, "backgroundColor", "true-black", NONE)         \
    X(TEXT, sidebar_position, "sidebarPosition", "left", PLAIN)              \
    X(TEXT, card_size, "cardSize", "medium", PLAIN)                          \
    X(TEXT, waveform_style, "waveformStyle", "bars", NONE)                   \
    X(BOOL, show_tags_on_cards, "showTagsOnCards", true, PLAIN)              \
    X(BOOL, show_category_badges, "showCategoryBadges", true, PLAIN)         \
    X(TEXT, transport_position, "transportPosition", "bottom", PLAIN)        \
    X(TEXT, font_size, "fontSize", "default", PLAIN)                         \
    X(NUMBER, sidebar_width, "sidebarWidth", 224.0f, ROUNDED)                \
    X(TEXT, animation_speed, "animationSpeed", "default", PLAIN)             \
    X(TEXT, page_transition, "pageTransition", "blur", PLAIN)                \
    X(BOOL, card_stagger, "cardStagger", true, PLAIN)                        \
    X(TEXT, card_hover_effect, "cardHoverEffect", "lift", PLAIN)             \
    X(TEXT, theme_gradient, "themeGradient", "none", NONE)                   \
    X(TEXT, card_style, "cardStyle", "solid", PLAIN)                         \
    X(BOOL, animated_background, "animatedBackground", false, NONE)          \
    X(TEXT, bg_animation_style, "bgAnimationStyle", "studio", NONE)          \
    X(TEXT, bg_animation_speed, "bgAnimationSpeed", "default", PLAIN)        \
    X(BOOL, bg_animate_in_background, "bgAnimateInBackground", false, PLAIN) \
    X(NUMBER, bg_intensity, "bgIntensity", 55.0f, ROUNDED)                   \
    X(NUMBER, bg_softness, "bgSoftness", 58.0f, ROUNDED)                     \
    X(NUMBER, bg_saturation, "bgSaturation", 110.0f, ROUNDED)                \
    X(NUMBER, bg_hue_shift, "bgHueShift", 0.0f, ROUNDED)                     \
    X(TEXT, bg_depth, "bgDepth", "layered", PLAIN)                           \
    X(TEXT, bg_texture, "bgTexture", "grid", PLAIN)                          \
    X(BOOL, bg_follow_accent, "bgFollowAccent", false, PLAIN)                \
    X(TEXT, view_mode, "viewMode", "grid", NONE)                             \
    X(BOOL, hover_preview, "hoverPreview", true, PLAIN)                      \
    X(BOOL, category_colors, "categoryColors", true, PLAIN)                  \
    X(NUMBER, font_brightness, "fontBrightness", 1.0f, UNROUNDED)            \
    X(NUMBER, ui_brightness, "uiBrightness", 1.0f, UNROUNDED)                \
    X(TEXT, color_intensity, "colorIntensity", "subtle", PLAIN)              \
    X(BOOL, tinted_surfaces, "tintedSurfaces", false, PLAIN)                 \
    X(TEXT, motion_character, "motionCharacter", "fluid", PLAIN)             \
    X(TEXT, layout_style, "layoutStyle", "floating", NONE)                   \
    X(NUMBER, corner_radius, "cornerRadius", 100.0f, ROUNDED)                \
    X(TEXT, density, "density", "comfortable", PLAIN)                        \
    X(NUMBER, panel_opacity, "panelOpacity", 82.0f, ROUNDED)                 \
    X(NUMBER, accent_glow, "accentGlow", 45.0f, ROUNDED)                     \
    X(TEXT, accent_secondary, "accentSecondary", "#BF5AF2", NONE)            \
    X(TEXT, accent_mode, "accentMode", "gradient", PLAIN)                    \
    X(TEXT, card_art, "cardArt", "category", NONE)                           \
    X(TEXT, waveform_color, "waveformColor", "auto", PLAIN)                  \
    X(TEXT, font_family, "fontFamily", "sf-pro", PLAIN)                      \
    X(TEXT, header_style, "headerStyle", "large", PLAIN)                     \
    X(BOOL, spotlight, "spotlight", true, PLAIN)                             \
    X(TEXT, visualizer, "visualizer", "pulse", PLAIN)                        \
    X(TEXT, look_preset, "lookPreset", "", NONE)                             \
    X(TEXT, entrance_style, "entranceStyle", "pop", PLAIN)                   \
    X(TEXT, click_effect, "clickEffect", "ripple", PLAIN)                    \
    X(TEXT, playing_animation, "playingAnimation", "dance", PLAIN)           \
    X(BOOL, celebrations, "celebrations", true, PLAIN)                       \
    X(NUMBER, resolve_track, "resolveTrack", 3.0f, ROUNDED)                  \
    X(NUMBER, resolve_align_track, "resolveAlignTrack", 2.0f, ROUNDED)       \
    X(BOOL, resolve_mute_a1, "resolveMuteA1", true, PLAIN)                   \
    X(TEXT, download_browser, "downloadBrowser", "", NONE)

#define HM_SETTINGS_TYPE_TEXT std::string
#define HM_SETTINGS_TYPE_NUMBER float
#define HM_SETTINGS_TYPE_BOOL bool

struct AppSettings {
#define HM_X(type, field, key, def, setter) HM_SETTINGS_TYPE_##type field = def;
    HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
    bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// The record as a JSON object with every key in order; numbers are written
// as the 32-bit value widened exactly to a double (224 as 224.0), a number
// that is not finite as null.
core::Json serialize_settings(const AppSettings& settings);

// Decodes an object of record keys: absent keys take their defaults, unknown
// keys are ignored, a value of another type fails the whole decode.
core::Result<AppSettings> settings_from_json(const core::Json& object);

// The stored settings (the body of GET /api/settings) laid over the defaults:
// only record keys whose stored value has the default's JSON kind are taken.
// Never fails.
AppSettings load_settings_reply(const core::Json& body);

// The keys (JSON names) whose values differ between two records.
std::vector<std::string> changed_setting_keys(const AppSettings& from, const AppSettings& to);
// Copies the named keys from `source` into `target`.
void copy_setting_keys(const AppSettings& source, AppSettings& target, const std::vector<std::string>& keys);
// The copy of one field from a record into another.
using SettingCopy = void (*)(const AppSettings& source, AppSettings& target);
// The copies of the fields the keys name, in their order, for a set of keys
// copied often: looked up once, each then costs an assignment.
std::vector<SettingCopy> setting_copies(const std::vector<std::string>& keys);

// "invalid type: string \"x\", expected a number" style kind words.
std::string json_kind_description(const core::Json& value);

}  // namespace hm::app
