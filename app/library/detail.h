// The detail panel: one sound shown and edited (name, category, tags,
// description), its source link, file facts, trim and delete.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/waveform.h"

namespace hm::app {

class App;
struct DetailEdit;
struct Sound;
struct Theme;

// The fixed category taxonomy, plus `current` when it is none of them.
std::vector<std::string> detail_category_choices(const std::string& current);
// Adds the trimmed tag text unless it is empty or already a tag; true when
// added (the field is then emptied).
bool add_detail_tag(DetailEdit& edit, std::string& field);
// Sends the panel's save (PATCH /api/sounds/{id}).
void save_detail(App& app);
// The panel's rectangle in its column at open progress e (0..1).
ImRect detail_panel_rect(const ImRect& column, bool floating, float e);

// The painter's parameters for a sound's waveform: its peaks, the style
// setting and its category's colours, the unplayed ones' channels scaled.
// The peaks are borrowed from the sound.
WaveformParams sound_waveform_params(const App& app, const Sound& sound, float unplayed_factor);

// The icon tile and the section header of the panel's cards.
void detail_icon_tile(ImDrawList* dl, const Theme& theme, const ImRect& rect, const char* icon, bool danger,
                      float icon_size);

// The trim section (trim.cpp), drawn inside the panel body at width w.
void show_trim_section(App& app, DetailEdit& edit, const Sound& sound, float w);
// Selection clamps of the Start and End sliders.
double clamp_trim_start(double v, double trim_end);
double clamp_trim_end(double v, double trim_start, double duration);
bool trim_edited(double start, double end, double duration);

}  // namespace hm::app
