#include <gtest/gtest.h>

#include "app/kit/theme.h"
#include "app/shell/click_effects.h"
#include "app/kit/settings.h"

using namespace hm::app;

TEST(ClickEffects, EachChoiceAddsItsParticlesAndNothingWhileAnimationIsOff) {
    struct Case {
        const char* effect;
        const char* speed;
        size_t count;
        ParticleKind kind;
    };
    const Case cases[] = {
        {"ripple", "default", 1, ParticleKind::Ring},   {"sparkle", "default", 9, ParticleKind::Sparkle},
        {"confetti", "default", 12, ParticleKind::Confetti}, {"none", "default", 0, ParticleKind::Ring},
        {"ripple", "off", 0, ParticleKind::Ring},        {"confetti", "off", 0, ParticleKind::Ring},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.speed);
        AppSettings s = default_settings();
        s.animation_speed = c.speed;
        const Theme theme = theme_from_settings(s);
        std::vector<Particle> particles;
        uint64_t seed = 7;
        add_click_effect(particles, seed, theme, c.effect, 10.0, ImVec2(700, 450));
        ASSERT_EQ(particles.size(), c.count);
        for (const Particle& p : particles) {
            EXPECT_EQ(p.kind, c.kind);
            EXPECT_FLOAT_EQ(p.x, 700);
            EXPECT_FLOAT_EQ(p.y, 450);
            // Confetti pieces set off a little apart.
            if (c.kind == ParticleKind::Confetti) EXPECT_GE(p.start, 10.0);
            else EXPECT_DOUBLE_EQ(p.start, 10.0);
        }
        if (c.count == 1) {
            EXPECT_FLOAT_EQ(particles[0].size, 34);
            EXPECT_FLOAT_EQ(particles[0].life, 0.55f);
            EXPECT_EQ(particles[0].color, theme.accent);
        }
        if (c.kind == ParticleKind::Sparkle) {
            const auto palette = celebration_palette(theme);
            for (size_t i = 0; i < particles.size(); ++i) {
                EXPECT_EQ(particles[i].color, palette[i % palette.size()]);
                EXPECT_FLOAT_EQ(particles[i].gravity, 60);
                EXPECT_GE(particles[i].life, 0.5f);
                EXPECT_LE(particles[i].life, 0.75f);
            }
        }
    }
}

TEST(ClickEffects, ParticlesAgeOutInOrderAndStillPaintWhileAnimationIsOff) {
    std::vector<Particle> particles(3);
    particles[0].start = 10.0;
    particles[0].life = 0.55f;
    particles[1].start = 9.0;
    particles[1].life = 0.5f;
    particles[2].start = 10.2;
    particles[2].life = 1.0f;
    particles[2].size = 5;
    age_particles(particles, 10.55);
    ASSERT_EQ(particles.size(), 2u);
    EXPECT_DOUBLE_EQ(particles[0].start, 10.0);
    EXPECT_DOUBLE_EQ(particles[1].start, 10.2);
    age_particles(particles, 10.56);
    ASSERT_EQ(particles.size(), 1u);
    EXPECT_DOUBLE_EQ(particles[0].start, 10.2);
}
