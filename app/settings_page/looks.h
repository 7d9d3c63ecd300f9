// The eight one-click looks, "Surprise me" and its Undo, and the gallery
// that shows them as the first section of the settings page.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/app_settings.h"

namespace hm::app {

class App;

struct Look {
    std::string_view id, name, description;
    std::string_view preview_surface, preview_background, accent, accent_partner;
    // The look's own values, by key, as the table writes them; `appearance`
    // is the defaults with them laid over.
    core::Json values;
    AppSettings appearance;
    // Writes the look's 30 appearance keys into `settings`; the rest stay.
    void apply(AppSettings& settings) const;
};

// Writes the 30 appearance keys with their defaults; nothing else.
void reset_appearance(AppSettings& settings);

// The keys (JSON names) that a look writes.
const std::vector<std::string>& appearance_keys();

const std::array<Look, 8>& looks();

// Index of the look whose values the record holds (lookPreset ignored).
std::optional<size_t> current_look(const AppSettings& settings);

// The random look drawn at `ui_time`, applied to `settings` (the appearance
// keys are reset first; lookPreset becomes "").
void surprise_look(AppSettings& settings, double ui_time);

// The App-level actions (snapshot, change protocol, celebration).
void apply_look(App& app, size_t index);
void surprise_me(App& app);
void undo_look(App& app);

// The section body.
void looks_gallery(App& app);

}  // namespace hm::app
