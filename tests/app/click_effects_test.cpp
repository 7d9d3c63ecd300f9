/*
 * Follows click particles from creation through ageing to painting. The first two tests work on a
 * plain particle vector with times passed in by hand, so they need no frame. The last one places a
 * particle in the app's list, runs frames and looks for its colour among the vertices ImGui
 * produced. Together they show that turning animation off stops new particles but not those
 * already in the list.
 */
#include "app/shell/click_effects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/widgets/app_settings.h"
#include "app/widgets/theme.h"
#include "tests/app/app_frame_fixture.h"

using namespace hm::app;

TEST(ClickEffects, EachChoiceAddsItsParticlesAndNothingWhileAnimationIsOff) {
    struct Case {
        const char* effect;
        const char* speed;
        size_t count;
        ParticleKind kind;
    };
    // Where the count is 0 the kind is never compared, since the loop over the particles does not
    // run; Ring merely fills the field.
    const Case cases[] = {
        {"ripple", "default", 1, ParticleKind::Ring},
        {"sparkle", "default", 9, ParticleKind::Sparkle},
        {"confetti", "default", 12, ParticleKind::Confetti},
        {"none", "default", 0, ParticleKind::Ring},
        {"ripple", "off", 0, ParticleKind::Ring},
        {"confetti", "off", 0, ParticleKind::Ring},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.speed);
        AppSettings s = default_settings();
        s.animation_speed = c.speed;
        const Theme theme = theme_from_settings(s);
        std::vector<Particle> particles;
        // A fixed starting seed keeps the scattered values the same from run to run.
        uint64_t seed = 7;
        add_click_effect(particles, seed, theme, c.effect, 10.0, ImVec2(700, 450));
        ASSERT_EQ(particles.size(), c.count);
        for (const Particle& p : particles) {
            EXPECT_EQ(p.kind, c.kind);
            EXPECT_FLOAT_EQ(p.x, 700);
            EXPECT_FLOAT_EQ(p.y, 450);
            // Confetti pieces set off a little apart.
            if (c.kind == ParticleKind::Confetti)
                EXPECT_GE(p.start, 10.0);
            else
                EXPECT_DOUBLE_EQ(p.start, 10.0);
        }
        // Only the default-speed ripple has a count of one, so these are the measures of its
        // single ring.
        if (c.count == 1) {
            EXPECT_FLOAT_EQ(particles[0].size, 34);
            EXPECT_FLOAT_EQ(particles[0].life, 0.55f);
            EXPECT_EQ(particles[0].color, theme.accent);
        }
        if (c.kind == ParticleKind::Sparkle) {
            const auto palette = celebration_palette(theme);
            for (size_t i = 0; i < particles.size(); ++i) {
                // Colours are dealt out in turn and start again at the first once the palette is
                // used up.
                EXPECT_EQ(particles[i].color, palette[i % palette.size()]);
                EXPECT_FLOAT_EQ(particles[i].gravity, 60);
                EXPECT_GE(particles[i].life, 0.5f);
                EXPECT_LE(particles[i].life, 0.75f);
            }
        }
    }
}

TEST(ClickEffects, ParticlesAgeOutInOrder) {
    std::vector<Particle> particles(3);
    particles[0].start = 10.0;
    particles[0].life = 0.55f;
    particles[1].start = 9.0;
    particles[1].life = 0.5f;
    particles[2].start = 10.2;
    particles[2].life = 1.0f;
    particles[2].size = 5;
    // The lifetimes end at 10.55, 9.5 and 11.2, so only the middle particle goes and the others
    // keep their order. The first is at the very end of its life; 0.55f is a hair above 0.55, so
    // its age is still within it. By 10.56 it has passed.
    age_particles(particles, 10.55);
    ASSERT_EQ(particles.size(), 2u);
    EXPECT_DOUBLE_EQ(particles[0].start, 10.0);
    EXPECT_DOUBLE_EQ(particles[1].start, 10.2);
    age_particles(particles, 10.56);
    ASSERT_EQ(particles.size(), 1u);
    EXPECT_DOUBLE_EQ(particles[0].start, 10.2);
}

namespace {

class ParticlesInAFrame : public hm::app::testing::AppFrames {};

// Vertices of a red shape within `radius` of p in the frame just drawn.
int red_vertices_near(ImVec2 p, float radius) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (const ImDrawVert& v : dl->VtxBuffer) {
            const int r = (v.col >> IM_COL32_R_SHIFT) & 0xFF, g = (v.col >> IM_COL32_G_SHIFT) & 0xFF,
                      b = (v.col >> IM_COL32_B_SHIFT) & 0xFF, a = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
            // Fully transparent vertices are left out, as ImGui gives the outer edge of an
            // anti-aliased shape the same red at zero alpha.
            if (a > 0 && r > 200 && g < 30 && b < 30 && std::hypot(v.pos.x - p.x, v.pos.y - p.y) <= radius)
                ++n;
        }
    }
    return n;
}

}  // namespace

// A celebration's particles that are already in the list age and paint
// while animation is off, although a click then adds none.
TEST_F(ParticlesInAFrame, ParticlesStillPaintWhileAnimationIsOff) {
    app.settings.animation_speed = "off";
    app.settings.click_effect = "ripple";
    app.theme = theme_from_settings(app.settings);
    frame();
    Particle ring;
    ring.x = 700;
    ring.y = 450;
    ring.start = time;
    ring.life = 0.55f;
    ring.size = 34;
    ring.color = Color{255, 0, 0, 255};
    // Put straight into the list, because add_click_effect would add nothing at this speed.
    app.particles = {ring};
    const ImVec2 elsewhere(300, 700);
    using hm::app::toolkit::RawEvent;
    // The press lands about 472 points from the ring, so red found near it could not belong to the
    // ring.
    frame({RawEvent::pointer_moved(elsewhere),
           RawEvent::pointer_button(hm::app::toolkit::PointerButton::Primary, true, elsewhere)});
    ASSERT_EQ(app.particles.size(), 1u);  // the click added nothing
    // The radius of 44 is the ring's size of 34 with 10 points to spare for its stroke and growth.
    EXPECT_GT(red_vertices_near(ImVec2(700, 450), 34 + 6 + 4), 0);
    EXPECT_EQ(red_vertices_near(elsewhere, 60), 0);
    // Aged out after its lifetime: nothing is left to paint.
    for (int i = 0; i < 40; ++i) frame();
    // Emptying the list takes more than 0.55 s of frame time, so the forty frames must advance the
    // clock by roughly 0.014 s each or more.
    EXPECT_TRUE(app.particles.empty());
    EXPECT_EQ(red_vertices_near(ImVec2(700, 450), 60), 0);
}
