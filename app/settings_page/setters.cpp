/*
 * Generates one set_ function for each settings key that asks for one, by expanding the shared
 * field list, and builds the text of slider labels. The formatters round with the same function as
 * the ROUNDED setters, so a label shows the whole number such a setter would store.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/settings_page/setters.h"

#include <charconv>
#include <cmath>

namespace hm::app {

float round_half_away(float v) {
    const float r = std::round(v);  // std::round already rounds halves away from zero
    return r == 0.0f ? 0.0f : r;    // folds -0 into 0
}

std::string shortest_decimal(float v) {
    // Negative zero compares equal to zero, so this drops its sign and the text is "0", not "-0".
    if (v == 0.0f) v = 0.0f;
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

#define HM_DEFINE_SETTER_NONE(type, field)
#define HM_DEFINE_SETTER_PLAIN(type, field)                         \
    void set_##field(AppSettings& s, HM_SETTER_ARGUMENT_##type v) { \
        s.field = v;                                                \
    }
#define HM_DEFINE_SETTER_UNROUNDED HM_DEFINE_SETTER_PLAIN
#define HM_DEFINE_SETTER_ROUNDED(type, field)   \
    void set_##field(AppSettings& s, float v) { \
        s.field = round_half_away(v);           \
    }
#define HM_X(type, field, key, def, setter) HM_DEFINE_SETTER_##setter(type, field)
HM_APP_SETTINGS_FIELDS(HM_X)
#undef HM_X

namespace {
std::string rounded(float v) {
    return shortest_decimal(round_half_away(v));
}
}  // namespace

std::string format_track_label(float v) {
    std::string label = "A";
    label += rounded(v);
    return label;
}
std::string format_pixels(float v) {
    return rounded(v) + "px";
}
std::string format_percent(float v) {
    return rounded(v) + "%";
}
std::string format_opacity(float v) {
    return rounded(v) + "% opaque";
}
std::string format_scaled_percent(float v) {
    // Scaling comes before rounding: 0.456 becomes 45.6 and reads "46%", where rounding first
    // would give "0%".
    return rounded(v * 100.0f) + "%";
}
std::string format_degrees(float v) {
    return rounded(v) + "°";
}

}  // namespace hm::app
