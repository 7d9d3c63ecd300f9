// The persisted preferences record: 57 keys in their stored order, their
// defaults, the JSON form sent with PATCH /api/settings, and the load of the
// stored object laid over the defaults.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace hm::app {

// X(type, field, "jsonKey", default), in serialised order. Types: TEXT is a
// std::string, NUMBER a float, BOOL a bool.
#define HM_APP_SETTINGS_FIELDS(X)                                     \
    X(TEXT, accent_color, "accentColor", "#0A84FF")                   \
    X(TEXT, background_color, "backgroundColor", "true-black")        \
    X(TEXT, sidebar_position, "sidebarPosition", "left")              \
    X(TEXT, card_size, "cardSize", "medium")                          \
    X(TEXT, waveform_style, "waveformStyle", "bars")                  \
    X(BOOL, show_tags_on_cards, "showTagsOnCards", true)              \
    X(BOOL, show_category_badges, "showCategoryBadges", true)         \
    X(TEXT, transport_position, "transportPosition", "bottom")        \
    X(TEXT, font_size, "fontSize", "default")                         \
    X(NUMBER, sidebar_width, "sidebarWidth", 224.0f)                  \
    X(TEXT, animation_speed, "animationSpeed", "default")             \
    X(TEXT, page_transition, "pageTransition", "blur")                \
    X(BOOL, card_stagger, "cardStagger", true)                        \
    X(TEXT, card_hover_effect, "cardHoverEffect", "lift")             \
    X(TEXT, theme_gradient, "themeGradient", "none")                  \
    X(TEXT, card_style, "cardStyle", "solid")                         \
    X(BOOL, animated_background, "animatedBackground", false)         \
    X(TEXT, bg_animation_style, "bgAnimationStyle", "studio")         \
    X(TEXT, bg_animation_speed, "bgAnimationSpeed", "default")        \
    X(BOOL, bg_animate_in_background, "bgAnimateInBackground", false) \
    X(NUMBER, bg_intensity, "bgIntensity", 55.0f)                     \
    X(NUMBER, bg_softness, "bgSoftness", 58.0f)                       \
    X(NUMBER, bg_saturation, "bgSaturation", 110.0f)                  \
    X(NUMBER, bg_hue_shift, "bgHueShift", 0.0f)                       \
    X(TEXT, bg_depth, "bgDepth", "layered")                           \
    X(TEXT, bg_texture, "bgTexture", "grid")                          \
    X(BOOL, bg_follow_accent, "bgFollowAccent", false)                \
    X(TEXT, view_mode, "viewMode", "grid")                            \
    X(BOOL, hover_preview, "hoverPreview", true)                      \
    X(BOOL, category_colors, "categoryColors", true)                  \
    X(NUMBER, font_brightness, "fontBrightness", 1.0f)                \
    X(NUMBER, ui_brightness, "uiBrightness", 1.0f)                    \
    X(TEXT, color_intensity, "colorIntensity", "subtle")              \
    X(BOOL, tinted_surfaces, "tintedSurfaces", false)                 \
    X(TEXT, motion_character, "motionCharacter", "fluid")             \
    X(TEXT, layout_style, "layoutStyle", "floating")                  \
    X(NUMBER, corner_radius, "cornerRadius", 100.0f)                  \
    X(TEXT, density, "density", "comfortable")                        \
    X(NUMBER, panel_opacity, "panelOpacity", 82.0f)                   \
    X(NUMBER, accent_glow, "accentGlow", 45.0f)                       \
    X(TEXT, accent_secondary, "accentSecondary", "#BF5AF2")           \
    X(TEXT, accent_mode, "accentMode", "gradient")                    \
    X(TEXT, card_art, "cardArt", "category")                          \
    X(TEXT, waveform_color, "waveformColor", "auto")                  \
    X(TEXT, font_family, "fontFamily", "sf-pro")                      \
    X(TEXT, header_style, "headerStyle", "large")                     \
    X(BOOL, spotlight, "spotlight", true)                             \
    X(TEXT, visualizer, "visualizer", "pulse")                        \
    X(TEXT, look_preset, "lookPreset", "")                            \
    X(TEXT, entrance_style, "entranceStyle", "pop")                   \
    X(TEXT, click_effect, "clickEffect", "ripple")                    \
    X(TEXT, playing_animation, "playingAnimation", "dance")           \
    X(BOOL, celebrations, "celebrations", true)                       \
    X(NUMBER, resolve_track, "resolveTrack", 3.0f)                    \
    X(NUMBER, resolve_align_track, "resolveAlignTrack", 2.0f)         \
    X(BOOL, resolve_mute_a1, "resolveMuteA1", true)                   \
    X(TEXT, download_browser, "downloadBrowser", "")

#define HM_SETTINGS_TYPE_TEXT std::string
#define HM_SETTINGS_TYPE_NUMBER float
#define HM_SETTINGS_TYPE_BOOL bool

struct AppSettings {
#define HM_X(type, field, key, def) HM_SETTINGS_TYPE_##type field = def;
    HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X
    bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// The record as a JSON object with the 57 keys in order; numbers are written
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

// "invalid type: string \"x\", expected a number" style kind words.
std::string json_kind_description(const core::Json& value);

}  // namespace hm::app
