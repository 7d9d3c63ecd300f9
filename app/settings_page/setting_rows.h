// The four row kinds of the settings page (switch, segmented, slider and a
// chooser of preview cells), their geometry, and the change protocol every
// settings edit follows.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_page/setters.h"
#include "app/widgets/widgets.h"

namespace hm::app {

class App;

struct SettingOption {
    std::string_view value;
    std::string_view label;
};

// ---- geometry (pure, so tests can hold it to its numbers)

// Height of a switch or segmented row whose help text is `help_height` high
// (nullopt: no help text).
float control_row_height(std::optional<float> help_height);
// Height of a slider row.
float slider_row_height(std::optional<float> help_height);
// Width of a segmented control whose labels measure these widths.
float segmented_width(const std::vector<float>& label_widths);

struct ChooserGeometry {
    float cell_width = 0;
    float cell_height = 0;
    int rows = 0;
    float block_height = 0;
    // Top-left of cell i relative to the block's top-left.
    ImVec2 cell_origin(int i, int columns) const {
        return ImVec2(12 + float(i % columns) * (cell_width + 8),
                      12 + float(i / columns) * (cell_height + 8));
    }
};
ChooserGeometry chooser_geometry(float available_width, int options, int columns, float preview_height);

// Scale of a chooser cell `q` of the way through its click pop.
float chooser_pop_scale(float q);

// ---- rows (drawn into the current ImGui window at its cursor)

void settings_toggle_row(App& app, bool first, std::string_view label, std::optional<std::string_view> help,
                         std::string_view id, bool value, SwitchSetter setter);
void settings_segmented_row(App& app, bool first, std::string_view label,
                            std::optional<std::string_view> help, std::string_view id,
                            const std::vector<SettingOption>& options, std::string_view current,
                            TextSetter setter);
void settings_slider_row(App& app, bool first, std::string_view label, std::optional<std::string_view> help,
                         std::string_view id, float value, float min, float max, float step,
                         Formatter formatter, NumberSetter setter);

using PreviewPainter = std::function<void(ImDrawList*, const ImRect&, std::string_view value)>;
// Returns the value of the cell clicked this frame; changes nothing itself.
std::optional<std::string> settings_choice_row(App& app, std::string_view id, int columns,
                                               const std::vector<SettingOption>& options,
                                               float preview_height, std::string_view current,
                                               const PreviewPainter& painter);

// The left column of a row with a control on its right (title, description
// under it); returns the row height. Used by the tool, browser and scene
// rows, which draw their own controls into the 32 px band centred on the row.
struct TitledRow {
    ImRect rect;
    float centre_y = 0;
};
TitledRow titled_row(const Theme& theme, bool first, std::string_view title, std::string_view description,
                     float control_width);

// A titled row with one button at its right end: true when the button was
// clicked while enabled and not busy.
bool titled_button_row(const Theme& theme, bool first, std::string_view title, std::string_view description,
                       const ButtonSpec& button, const char* id);

// A 1 px hairline across the top of a row.
void row_hairline(ImDrawList* painter, const ImRect& row);

}  // namespace hm::app

namespace hm::app {
// Takes a block of `height` (and `width`, else the rest of the line) from the
// layout; returns its rectangle.
ImRect take_block(float height, std::optional<float> width = std::nullopt);
// Multiplies the opacity of every vertex painted since `first_vertex`.
void fade_vertices_since(ImDrawList* painter, int first_vertex, float k);
}  // namespace hm::app
