// The pointer's click effect and the particle pass at the end of every frame:
// a press adds a ripple, sparkles or confetti as the user chose; every live
// particle is aged and painted above everything else.
#pragma once

#include <imgui.h>

#include <vector>

#include "app/widgets/fx.h"

namespace hm::app {

struct Theme;

// Adds the effect of `click_effect` at `p` (nothing while animation is off).
void add_click_effect(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme,
                      const std::string& click_effect, double frame_time, ImVec2 p);
// Drops particles older than their lifetime, keeping the order of the rest.
void age_particles(std::vector<Particle>& particles, double frame_time);
void paint_particles(ImDrawList* painter, const std::vector<Particle>& particles, double frame_time);

}  // namespace hm::app
