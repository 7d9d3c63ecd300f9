// Constant colour tables the settings page shares between sections: the
// accent swatches, the background palettes and the surface tones.
#pragma once

#include <array>
#include <string_view>

namespace hm::app {

struct AccentSwatch {
    std::string_view name;
    std::string_view hex;
};
inline constexpr std::array<AccentSwatch, 8> kAccentSwatches{{
    {"Blue", "#0A84FF"},
    {"Purple", "#BF5AF2"},
    {"Pink", "#FF375F"},
    {"Orange", "#FF9F0A"},
    {"Green", "#30D158"},
    {"Red", "#FF453A"},
    {"Cyan", "#64D2FF"},
    {"Teal", "#40C8E0"},
}};

struct BackgroundPalette {
    std::string_view label;
    std::string_view css;  // the stored themeGradient value
};
inline constexpr std::array<BackgroundPalette, 8> kBackgroundPalettes{{
    {"None", "none"},
    {"Aurora", "linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)"},
    {"Ember", "linear-gradient(135deg, #0a0a0a 0%, #1a0a0a 40%, #2d1117 80%, #1a0505 100%)"},
    {"Ocean", "linear-gradient(135deg, #0a0a0a 0%, #0a1628 40%, #0d2137 70%, #0a0a0a 100%)"},
    {"Forest", "linear-gradient(135deg, #0a0a0a 0%, #0a1a0d 40%, #0d2a12 70%, #0a0a0a 100%)"},
    {"Sunset", "linear-gradient(135deg, #0a0a0a 0%, #1a0d1a 30%, #2d1127 60%, #1a0a05 100%)"},
    {"Cosmic", "linear-gradient(135deg, #0a0a14 0%, #14082a 40%, #1a0a3d 70%, #0a0a14 100%)"},
    {"Neon", "linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #1a0a2d 50%, #2d0a1a 75%, #0a0a0a 100%)"},
}};

// The css of the palette with this label ("none" when there is none).
constexpr std::string_view palette_css(std::string_view label) {
    for (const auto& p : kBackgroundPalettes)
        if (p.label == label) return p.css;
    return "none";
}

}  // namespace hm::app
