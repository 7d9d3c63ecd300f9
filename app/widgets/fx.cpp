/*
 * Fills the caller's particle list with click rings, spark fans and confetti. The builders choose
 * starting values once and hand each record to one bounded append; no motion is computed here.
 * Random values come from the caller's seed, which is advanced after each particle, so a given
 * seed and the same order of calls repeat the same burst.
 */
#include "app/widgets/fx.h"

#include <cmath>
#include <numbers>

#include "app/widgets/theme.h"

namespace hm::app {

namespace {
constexpr float kPi = std::numbers::pi_v<float>;
}  // namespace

void push_particle(std::vector<Particle>& particles, const Particle& particle) {
    // Appends go to the back, so the front holds the earliest added. The test comes before the
    // append: the list can reach 601, and the next call cuts it to 501 and adds one. Trimming in
    // blocks avoids shifting the vector on every append.
    if (particles.size() > kParticleLimit) particles.erase(particles.begin(), particles.begin() + 100);
    particles.push_back(particle);
}

void click_ring(std::vector<Particle>& particles, double t, float x, float y, Color color) {
    Particle ring;
    ring.x = x, ring.y = y;
    ring.start = t;
    ring.life = 0.55f;
    ring.color = color;
    ring.size = 34.0f;
    ring.kind = ParticleKind::Ring;
    push_particle(particles, ring);
}

void sparkle_burst(std::vector<Particle>& particles, uint64_t& seed, double t, float x, float y) {
    const Color color = hex(0xFF456C);
    for (int k = 0; k < 7; ++k) {
        const int i = k - 3;
        uint64_t s = seed;
        // i runs from -3 to 3, so the seven sparks fan out evenly around -pi/2, towards smaller y,
        // 0.32 radians apart before the jitter. The draws stand in separate statements to fix
        // their order; moving one changes the look of all that follow.
        const float angle = float(i) * 0.32f - kPi / 2 + (random_uniform(s) - 0.5f) * 0.2f;
        const float speed = 50.0f + 60.0f * random_uniform(s);
        const float size = 5.0f + 4.0f * random_uniform(s);
        const float life = 0.9f + 0.3f * random_uniform(s);
        const float spin = (random_uniform(s) - 0.5f) * 2.0f;
        seed = s;
        Particle p;
        p.x = x, p.y = y;
        p.vx = std::cos(angle) * speed, p.vy = std::sin(angle) * speed;
        // Sparks leave 20 ms apart, the last one 0.12 s after t.
        p.start = t + 0.02 * k;
        p.gravity = -40.0f;
        p.life = life;
        p.color = color;
        p.size = size;
        p.spin = spin;
        p.kind = ParticleKind::Spark;
        push_particle(particles, p);
    }
    click_ring(particles, t, x, y, color);
}

void confetti(std::vector<Particle>& particles, uint64_t& seed, const std::vector<Color>& colors, int count,
              double t, float x, float y, float scale) {
    // Without colours the modulo below would divide by zero.
    if (colors.empty()) return;
    size_t c = 0;
    for (int n = 0; n < count; ++n) {
        uint64_t s = seed;
        const float angle = (random_uniform(s) - 0.5f) * 2.2f - kPi / 2;
        // scale stretches the launch speed and so the spread, but not the size of the pieces; the
        // number of pieces is the caller's choice.
        const float speed = scale * (160.0f + 260.0f * random_uniform(s));
        const Color color = colors[c];
        c = (c + 1) % colors.size();
        const float spin = (random_uniform(s) - 0.5f) * 18.0f;
        const float size = 4.0f + 4.0f * random_uniform(s);
        const double start = t + 0.05 * random_uniform(s);
        const float life = 1.1f + 0.6f * random_uniform(s);
        seed = s;
        Particle p;
        p.x = x, p.y = y;
        p.vx = std::cos(angle) * speed, p.vy = std::sin(angle) * speed;
        p.start = start;
        p.gravity = 520.0f;
        p.life = life;
        p.color = color;
        p.size = size;
        p.spin = spin;
        p.kind = ParticleKind::Confetti;
        push_particle(particles, p);
    }
}

std::vector<Color> celebration_palette(const Theme& theme) {
    // An accent that is not bright is left out, which leaves three colours, so the palette is
    // never empty.
    if (theme.accent_bright()) return {theme.accent, theme.accent_partner, kWhite, hex(0xFFD60A)};
    return {theme.accent_partner, kWhite, hex(0xFFD60A)};
}

void confetti_burst(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme, bool celebrations,
                    double frame_time, float x, float y, float scale) {
    if (!celebrations || theme.speed == 0.0f) return;
    // The count is truncated: a scale of 0.8 gives 28.8, so 28 pieces.
    confetti(particles, seed, celebration_palette(theme), int(scale * 36.0f), frame_time, x, y, scale);
}

void looks_celebration(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme,
                       bool celebrations, double frame_time, float x, float y, float diagonal) {
    if (theme.speed == 0.0f) return;
    Particle ring;
    ring.x = x, ring.y = y;
    ring.start = frame_time;
    ring.life = 0.95f;
    ring.size = diagonal;
    ring.color = theme.accent_bright() ? theme.accent : theme.accent_partner;
    ring.kind = ParticleKind::LargeRing;
    push_particle(particles, ring);
    // The ring above appears even with celebrations off; this call checks that setting itself and
    // then adds no confetti.
    confetti_burst(particles, seed, theme, celebrations, frame_time, x, y, 0.8f);
}

}  // namespace hm::app
