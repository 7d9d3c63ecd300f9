// The small functions every settings row is handed: a setter that writes one
// key of the record, and for sliders a formatter that labels the value.
// Setters do nothing else; the row runs the change protocol afterwards.
#pragma once

#include <string>

#include "app/widgets/preferences.h"

namespace hm::app {

using TextSetter = void (*)(AppSettings&, const std::string&);
using NumberSetter = void (*)(AppSettings&, float);
using SwitchSetter = void (*)(AppSettings&, bool);
using Formatter = std::string (*)(float);

// Nearest whole number, halves away from zero; never -0.
float round_half_away(float v);
// The shortest decimal text of a 32-bit value ("224", "1.5").
std::string shortest_decimal(float v);

// The lists are laid out by hand: clang-format reflows an X-macro list
// differently on every pass.
// clang-format off
#define HM_TEXT_SETTERS(X)                                                                                    \
    X(set_accent_mode, accent_mode) X(set_font_family, font_family) X(set_font_size, font_size)              \
    X(set_color_intensity, color_intensity) X(set_density, density) X(set_header_style, header_style)        \
    X(set_sidebar_position, sidebar_position) X(set_transport_position, transport_position)                  \
    X(set_visualizer, visualizer) X(set_waveform_color, waveform_color) X(set_card_size, card_size)          \
    X(set_card_style, card_style) X(set_animation_speed, animation_speed)                                    \
    X(set_motion_character, motion_character) X(set_page_transition, page_transition)                        \
    X(set_card_hover_effect, card_hover_effect) X(set_entrance_style, entrance_style)                        \
    X(set_click_effect, click_effect) X(set_playing_animation, playing_animation) X(set_bg_depth, bg_depth)  \
    X(set_bg_texture, bg_texture) X(set_bg_animation_speed, bg_animation_speed)

#define HM_ROUNDED_SETTERS(X)                                                                                 \
    X(set_corner_radius, corner_radius) X(set_panel_opacity, panel_opacity) X(set_accent_glow, accent_glow)  \
    X(set_sidebar_width, sidebar_width) X(set_bg_intensity, bg_intensity) X(set_bg_softness, bg_softness)    \
    X(set_bg_saturation, bg_saturation) X(set_bg_hue_shift, bg_hue_shift) X(set_resolve_track, resolve_track) \
    X(set_resolve_align_track, resolve_align_track)

#define HM_UNROUNDED_SETTERS(X) X(set_font_brightness, font_brightness) X(set_ui_brightness, ui_brightness)

#define HM_SWITCH_SETTERS(X)                                                                                  \
    X(set_tinted_surfaces, tinted_surfaces) X(set_spotlight, spotlight)                                      \
    X(set_show_tags_on_cards, show_tags_on_cards) X(set_show_category_badges, show_category_badges)          \
    X(set_category_colors, category_colors) X(set_hover_preview, hover_preview) X(set_card_stagger, card_stagger) \
    X(set_celebrations, celebrations) X(set_bg_follow_accent, bg_follow_accent)                              \
    X(set_bg_animate_in_background, bg_animate_in_background) X(set_resolve_mute_a1, resolve_mute_a1)
// clang-format on

#define HM_DECLARE_TEXT(name, field) void name(AppSettings& s, const std::string& v);
#define HM_DECLARE_NUMBER(name, field) void name(AppSettings& s, float v);
#define HM_DECLARE_SWITCH(name, field) void name(AppSettings& s, bool v);
HM_TEXT_SETTERS(HM_DECLARE_TEXT)
HM_ROUNDED_SETTERS(HM_DECLARE_NUMBER)
HM_UNROUNDED_SETTERS(HM_DECLARE_NUMBER)
HM_SWITCH_SETTERS(HM_DECLARE_SWITCH)
#undef HM_DECLARE_TEXT
#undef HM_DECLARE_NUMBER
#undef HM_DECLARE_SWITCH

std::string format_track_label(float v);     // "A3"
std::string format_pixels(float v);          // "224px"
std::string format_percent(float v);         // "45%"
std::string format_opacity(float v);         // "82% opaque"
std::string format_scaled_percent(float v);  // 1.2345 → "123%"
std::string format_degrees(float v);         // "-180°"

}  // namespace hm::app
