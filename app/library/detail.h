// The detail panel: one sound shown and edited (name, category, tags,
// description), its source link, file facts, trim and delete.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace hm::core {
struct Sound;
}

namespace hm::app {

class App;
struct DetailEdit;
using Sound = core::Sound;
struct Theme;
namespace toolkit {
class UiContext;
struct Frame;
}  // namespace toolkit

// ---- entry points

// One sound's panel, as cards, rows, the menu and the keyboard open it.
void open_detail(App& app, const Sound& sound);
// Closes the panel (unsaved edits are dropped; a trim preview stops).
void close_detail(App& app);
// A newer copy of the panel's sound (a favourite toggle, a trim): the
// buffers follow it unless the user has edits of their own.
void refresh_detail_sound(App& app, const Sound& sound, bool forced);
// The reply to the panel's own save: the saved sound, or the error text.
// False when no save of the panel was waiting for it (the panel closed).
bool finish_detail_save(App& app, const Sound* saved, const std::string& error);
// The frame phase that draws the panel in its column.
void paint_detail_panel(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);

// ---- rules and parts

// The fixed category taxonomy, plus `current` when it is none of them.
std::vector<std::string> detail_category_choices(const std::string& current);
// Adds the trimmed tag text unless it is empty or already a tag; true when
// added (the field is then emptied).
bool add_detail_tag(DetailEdit& edit, std::string& field);
// Sends the panel's save (PATCH /api/sounds/{id}).
void save_detail(App& app);
// The panel's rectangle in its column at open progress e (0..1).
ImRect detail_panel_rect(const ImRect& column, bool floating, float e);

// The icon tile and the section header of the panel's cards.
void detail_icon_tile(ImDrawList* dl, const Theme& theme, const ImRect& rect, const char* icon, bool danger,
                      float icon_size);

// The background of the panel's cards (details, file, trim): the faint
// overlay fill and outline, and in the floating layout a highlight along the
// top.
void paint_detail_card(ImDrawList* dl, const Theme& theme, const ImRect& rect);

// The trim section (trim.cpp), drawn inside the panel body at width w.
void show_trim_section(App& app, DetailEdit& edit, const Sound& sound, float w);
// Selection clamps of the Start and End sliders.
double clamp_trim_start(double v, double trim_end);
double clamp_trim_end(double v, double trim_start, double duration);
bool trim_edited(double start, double end, double duration);

}  // namespace hm::app
