// Celebration particles: plain records appended to one bounded list, with all
// randomness drawn from one state (app/widgets/random.h) kept beside the list. The frame
// update ages, removes and paints them.
#pragma once

#include <cstdint>
#include <vector>

#include "app/widgets/colors.h"
#include "app/widgets/random.h"

namespace hm::app {

struct Theme;

enum class ParticleKind : uint8_t { Ring = 0, Sparkle = 1, Confetti = 2, Spark = 3, LargeRing = 4 };

struct Particle {
    float x = 0, y = 0;
    float vx = 0, vy = 0;
    double start = 0;
    float gravity = 0;
    float life = 0;
    Color color;
    float size = 0;
    float spin = 0;
    ParticleKind kind = ParticleKind::Ring;
};

// The most particles kept before an append trims the oldest 100.
constexpr size_t kParticleLimit = 600;

void push_particle(std::vector<Particle>& particles, const Particle& particle);
// The 34-point ring that widens from a press and fades in 0.55 s.
void click_ring(std::vector<Particle>& particles, double t, float x, float y, Color color);
void sparkle_burst(std::vector<Particle>& particles, uint64_t& seed, double t, float x, float y);
// `colors` must not be empty.
void confetti(std::vector<Particle>& particles, uint64_t& seed, const std::vector<Color>& colors, int count,
              double t, float x, float y, float scale);
std::vector<Color> celebration_palette(const Theme& theme);
// Nothing unless celebrations are on and animation is not off.
void confetti_burst(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme, bool celebrations,
                    double frame_time, float x, float y, float scale);
// The ring and confetti of an applied look, at `point`; `diagonal` is the
// window's diagonal (the ring's size).
void looks_celebration(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme,
                       bool celebrations, double frame_time, float x, float y, float diagonal);

}  // namespace hm::app
