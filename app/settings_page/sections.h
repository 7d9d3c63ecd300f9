// The card bodies of the settings page's sections. Each draws into the
// current ImGui window at its cursor, across the available width, and edits
// the App's settings through the rows and the change protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm::app {

class App;

// Colour & type
void accent_swatches(App& app);
void accent_gradient_rows(App& app);
void typeface_row(App& app);
void surface_tone_chooser(App& app);
void palette_chooser(App& app);
void text_contrast_rows(App& app);
// The note under the typeface card, naming the files the fonts module bakes.
const std::string& typeface_note();
// Whether a hex field text is a colour to apply ("#" and six hex digits).
bool hex_text_applies(std::string_view text);
// "#" and the three bytes as lower-case hexadecimal digits.
std::string lower_hex(uint8_t r, uint8_t g, uint8_t b);

// Shape & glass, Layout
void layout_style_chooser(App& app);
void shape_glass_rows(App& app);
void workspace_rows(App& app);

// Library
void card_art_chooser(App& app);
void waveform_rows(App& app);
void card_size_rows(App& app);
void card_details_rows(App& app);
// The 90 sample peaks of the waveform previews.
std::vector<float> waveform_preview_peaks();

// Motion
void motion_rows(App& app);
void effects_rows(App& app);
void effects_playground(App& app);
void motion_preview_tiles(App& app);

// Ambient scene
void ambient_scene_card(App& app);
// `off_amount` moves towards 1 while the scene is off.
void scene_preview_card(App& app, float off_amount, bool scene_on);
struct SceneSurprise {
    std::string style, gradient, texture, depth;
    float intensity = 0, softness = 0, saturation = 0, hue_shift = 0;
};
SceneSurprise scene_surprise(double ui_time);

// A press on one of the library-wide tools: its result is shown under the
// card it was pressed on.
enum class SettingsTool : uint8_t;
void note_tool_pressed(App& app, SettingsTool tool);

// Audio tools
void resolve_rows(App& app);
void download_browser_rows(App& app);
void audio_tools_card(App& app);
std::string_view browser_description(std::string_view browser);
struct BrowserOption {
    std::string_view value, label;
};
// The browsers offered here; a stored value not among them is added as it
// stands so the dropdown still shows it.
std::vector<BrowserOption> browser_options(std::string_view current);

// Import & backup
void import_backup_card(App& app);
void archive_import_card(App& app);

}  // namespace hm::app
