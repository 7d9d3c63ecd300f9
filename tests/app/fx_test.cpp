/*
 * Checks the celebration particles: the random generator, the bounded list they live in, and the
 * bursts that fill it. A burst appends to the caller's list and advances the caller's seed in
 * place, so the tests can replay the same draws on a second seed and compare the two. The theme
 * supplies the colours and the speed, and a speed of 0 stops the bursts.
 */
#include "app/widgets/fx.h"

#include <gtest/gtest.h>

#include "app/widgets/app_settings.h"
#include "app/widgets/theme.h"

using namespace hm::app;

TEST(Particles, GeneratorTreatsZeroAsTheGoldenSeed) {
    uint64_t a = 0, b = 0x9E3779B97F4A7C15ull;
    // Zero needs a substitute because shifts and xors of zero stay zero, which would repeat the
    // same draw forever.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(next_random(a), next_random(b));
    // The first draw from the golden seed, worked by hand.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    uint64_t z = 0;
    // A draw returns the new state itself, so three shift steps on the seed predict it.
    EXPECT_EQ(next_random(z), s);
    uint64_t u = 12345;
    for (int i = 0; i < 1000; ++i) {
        const float v = random_uniform(u);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(Particles, ListIsBoundedAndTrimsTheOldest) {
    std::vector<Particle> list;
    for (int i = 0; i < 601; ++i) {
        Particle p;
        p.x = float(i);
        push_particle(list, p);
    }
    EXPECT_EQ(list.size(), 601u);
    Particle p;
    p.x = 601;
    push_particle(list, p);
    // The 602nd particle triggers a trim of the 100 oldest: 602 - 100 = 502, and the front is now
    // x = 100.
    EXPECT_EQ(list.size(), 502u);
    EXPECT_EQ(list.front().x, 100);
    EXPECT_EQ(list.back().x, 601);
    for (int i = 0; i < 5000; ++i) push_particle(list, p);
    EXPECT_LE(list.size(), 601u);
}

TEST(Particles, SparkleBurstIsSevenSparksAndARing) {
    std::vector<Particle> list;
    uint64_t seed = 0, again = 0;
    sparkle_burst(list, seed, 10.0, 50, 60);
    ASSERT_EQ(list.size(), 8u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(list[k].kind, ParticleKind::Spark);
        EXPECT_DOUBLE_EQ(list[k].start, 10.0 + 0.02 * k);
        EXPECT_LT(list[k].vy, 0);  // upward fan
        EXPECT_EQ(list[k].gravity, -40);
        EXPECT_GE(list[k].size, 5);
        EXPECT_LE(list[k].size, 9);
    }
    EXPECT_EQ(list[7].kind, ParticleKind::Ring);
    EXPECT_EQ(list[7].size, 34);
    EXPECT_EQ(list[7].color, hex(0xFF456C));
    // Five draws per spark.
    for (int i = 0; i < 35; ++i) next_random(again);
    // Equal seeds mean exactly 7 × 5 = 35 draws were made, so the ring takes none.
    EXPECT_EQ(seed, again);
    // The first spark's speed comes from the second draw.
    uint64_t s = 0;
    // The first draw is discarded only to reach the second, which puts the speed between 50 and
    // 110.
    random_uniform(s);
    const float speed = 50 + 60 * random_uniform(s);
    EXPECT_NEAR(std::hypot(list[0].vx, list[0].vy), speed, 1e-3);
}

TEST(Particles, ConfettiCyclesColoursAndDrawsSixPerPiece) {
    std::vector<Particle> list;
    uint64_t seed = 7, again = 7;
    const std::vector<Color> colors = {hex(0x111111), hex(0x222222), hex(0x333333)};
    confetti(list, seed, colors, 28, 1.0, 0, 0, 0.8f);
    ASSERT_EQ(list.size(), 28u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].color, colors[i % 3]);
        EXPECT_EQ(list[i].kind, ParticleKind::Confetti);
        EXPECT_GE(list[i].start, 1.0);
        EXPECT_LT(list[i].start, 1.05);
        EXPECT_EQ(list[i].gravity, 520);
    }
    for (int i = 0; i < 28 * 6; ++i) next_random(again);
    EXPECT_EQ(seed, again);
}

TEST(Particles, BurstsRespectCelebrationsAndAnimationOff) {
    Theme t = theme_from_settings(default_settings());
    std::vector<Particle> list;
    uint64_t seed = 0;
    confetti_burst(list, seed, t, false, 0, 0, 0, 1);
    EXPECT_TRUE(list.empty());
    confetti_burst(list, seed, t, true, 0, 0, 0, 1);
    EXPECT_EQ(list.size(), 36u);
    // Bursts append, so the list is emptied before each new count.
    list.clear();
    looks_celebration(list, seed, t, true, 0, 5, 5, 1000);
    ASSERT_EQ(list.size(), 29u);  // ring and 28 pieces
    EXPECT_EQ(list[0].kind, ParticleKind::LargeRing);
    EXPECT_EQ(list[0].color, t.accent);
    t.speed = 0;
    list.clear();
    confetti_burst(list, seed, t, true, 0, 0, 0, 1);
    looks_celebration(list, seed, t, true, 0, 5, 5, 1000);
    EXPECT_TRUE(list.empty());
}

TEST(Particles, PaletteDropsADarkAccent) {
    Theme t = theme_from_settings(default_settings());
    EXPECT_EQ(celebration_palette(t).size(), 4u);
    // Only accent_rgb changes, so the accent's place in the palette depends on that field and not
    // on t.accent.
    t.accent_rgb = Rgb{20, 10, 10};
    const auto p = celebration_palette(t);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], t.accent_partner);
}
