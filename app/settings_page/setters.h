// The small functions every settings row is handed: a setter that writes one
// key of the record, and for sliders a formatter that labels the value.
// Setters do nothing else; the row runs the change protocol afterwards.
#pragma once

#include <string>

#include "app/widgets/app_settings.h"

namespace hm::app {

using TextSetter = void (*)(AppSettings&, const std::string&);
using NumberSetter = void (*)(AppSettings&, float);
using SwitchSetter = void (*)(AppSettings&, bool);
using Formatter = std::string (*)(float);

// Nearest whole number, halves away from zero; never -0.
float round_half_away(float v);
// The shortest decimal text of a 32-bit value ("224", "1.5").
std::string shortest_decimal(float v);

// set_<field> for every key whose setter column (app_settings.h) is not NONE:
// its argument is the key's type.
#define HM_SETTER_ARGUMENT_TEXT const std::string&
#define HM_SETTER_ARGUMENT_NUMBER float
#define HM_SETTER_ARGUMENT_BOOL bool
#define HM_DECLARE_SETTER_NONE(type, field)
#define HM_DECLARE_SETTER_PLAIN(type, field) void set_##field(AppSettings& s, HM_SETTER_ARGUMENT_##type v);
#define HM_DECLARE_SETTER_ROUNDED HM_DECLARE_SETTER_PLAIN
#define HM_DECLARE_SETTER_UNROUNDED HM_DECLARE_SETTER_PLAIN
#define HM_X(type, field, key, def, setter) HM_DECLARE_SETTER_##setter(type, field)
HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X

std::string format_track_label(float v);     // "A3"
std::string format_pixels(float v);          // "224px"
std::string format_percent(float v);         // "45%"
std::string format_opacity(float v);         // "82% opaque"
std::string format_scaled_percent(float v);  // 1.2345 → "123%"
std::string format_degrees(float v);         // "-180°"

}  // namespace hm::app
