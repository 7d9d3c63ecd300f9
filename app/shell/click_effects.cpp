/*
 * Adds short-lived particles for clicks and celebrations, then ages and draws them once per frame.
 * A particle stores only its starting state; painting works out its position, size and opacity
 * from its age, so no step moves particles between frames. The list and random seed live in App,
 * shared by the click effect and the celebration functions. The frame pass adds, ages, paints, and
 * asks for another frame while particles remain.
 */
#include "app/shell/click_effects.h"

#include <algorithm>
#include <cmath>

#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

void add_click_effect(std::vector<Particle>& particles, uint64_t& seed, const Theme& theme,
                      const std::string& click_effect, double frame_time, ImVec2 p) {
    // Written as a negated test so that a NaN speed also counts as animation off.
    if (!(theme.speed > 0)) return;
    const Color c = theme.accent_bright() ? theme.accent : kWhite;
    if (click_effect == "ripple") {
        click_ring(particles, frame_time, p.x, p.y, c);
    } else if (click_effect == "sparkle") {
        const std::vector<Color> palette = celebration_palette(theme);
        for (int i = 0; i < 9; ++i) {
            const float u1 = random_uniform(seed), u2 = random_uniform(seed), u3 = random_uniform(seed),
                        u4 = random_uniform(seed);
            // Base angles lie 2π/9, about 0.70 radians, apart; with a draw between 0 and 1 the
            // jitter stays within 0.5, so neighbouring sparkles never swap places.
            const float angle = 2 * 3.14159265f * i / 9 + 0.5f * u1;
            const float speed = 70 + 90 * u2;
            Particle s;
            s.x = p.x;
            s.y = p.y;
            s.vx = speed * std::cos(angle);
            s.vy = speed * std::sin(angle);
            s.gravity = 60;
            s.start = frame_time;
            s.size = 3 + 3.5f * u3;
            s.life = 0.5f + 0.25f * u4;
            s.color = palette[size_t(i) % palette.size()];
            s.kind = ParticleKind::Sparkle;
            push_particle(particles, s);
        }
    } else if (click_effect == "confetti") {
        confetti(particles, seed, celebration_palette(theme), 12, frame_time, p.x, p.y, 0.45f);
    }
}

void age_particles(std::vector<Particle>& particles, double frame_time) {
    // A particle waiting for a later start has a negative age and stays. One exactly at its life
    // stays too: with start 10 and life 0.5 it survives at 10.5 and goes after that.
    particles.erase(std::remove_if(particles.begin(), particles.end(),
                                   [&](const Particle& p) { return frame_time - p.start > p.life; }),
                    particles.end());
}

void paint_particles(ImDrawList* painter, const std::vector<Particle>& particles, double frame_time) {
    for (const Particle& p : particles) {
        const float age = float(frame_time - p.start);
        if (age < 0) continue;
        // A zero life counts as finished instead of dividing by zero.
        const float t = std::clamp(p.life > 0 ? age / p.life : 1.0f, 0.0f, 1.0f);
        // Closed-form motion, with y growing downwards: vy -100 and gravity 60 at age 0.5 give -50
        // + 7.5, so 42.5 points above the start. Both ring kinds ignore it and stay where they
        // began.
        const ImVec2 q(p.x + p.vx * age, p.y + p.vy * age + 0.5f * p.gravity * age * age);
        const ImVec2 start(p.x, p.y);
        switch (p.kind) {
            case ParticleKind::Ring: {
                const float r = toolkit::ease_out(t) * p.size + 6;
                painter->AddCircleFilled(start, r, to_imgui(times(p.color, 0.1f * (1 - t))), 48);
                painter->AddCircle(start, r, to_imgui(times(p.color, 0.75f * (1 - t))), 48,
                                   2 * (1 - t) + 0.5f);
                break;
            }
            case ParticleKind::Sparkle: {
                const float s = p.size * (1 - 0.6f * t);
                const ImU32 col = to_imgui(times(p.color, 1 - t));
                painter->AddLine(ImVec2(q.x - s, q.y), ImVec2(q.x + s, q.y), col, 1.4f);
                painter->AddLine(ImVec2(q.x, q.y - s), ImVec2(q.x, q.y + s), col, 1.4f);
                painter->AddCircleFilled(q, 0.32f * s, to_imgui(with_alpha(kWhiteRgb, 1 - t)), 12);
                break;
            }
            case ParticleKind::LargeRing: {
                const float r = toolkit::ease_out(t) * p.size + 10;
                paint_radial_glow(painter, times(p.color, 0.18f * (1 - t) * (1 - t)), start, 0.9f * r);
                painter->AddCircle(start, r, to_imgui(times(p.color, 0.2f * (1 - t))), 96, 26 * (1 - t) + 1);
                painter->AddCircle(start, r, to_imgui(times(p.color, 0.8f * (1 - t))), 96, 2);
                break;
            }
            case ParticleKind::Confetti: {
                // Full opacity for the first 70% of life, then a linear fade: t of 0.85 gives 0.5.
                const float f = t <= 0.7f ? 1 : (1 - t) / 0.3f;
                const float th = p.spin * age;
                // The half-width swings between 35% and 100% of the size, which looks like
                // tumbling, and the floor keeps a piece from thinning to a line.
                const float n = p.size * (0.35f + 0.65f * std::fabs(std::cos(1.3f * th)));
                const float k = 0.55f * p.size;
                const ImVec2 a(std::cos(th), std::sin(th)), b(-std::sin(th), std::cos(th));
                const ImVec2 c1(q.x + a.x * n + b.x * k, q.y + a.y * n + b.y * k);
                const ImVec2 c2(q.x - a.x * n + b.x * k, q.y - a.y * n + b.y * k);
                const ImVec2 c3(q.x - a.x * n - b.x * k, q.y - a.y * n - b.y * k);
                const ImVec2 c4(q.x + a.x * n - b.x * k, q.y + a.y * n - b.y * k);
                painter->AddQuadFilled(c1, c2, c3, c4, to_imgui(times(p.color, f)));
                break;
            }
            case ParticleKind::Spark: {
                // Drawn as a small heart that pops in and sways as it rises.
                const float g = std::clamp(3 * t, 0.0f, 1.0f) - 1;
                // g climbs from -1 to 0 over the first third of life, taking b from 0 past 1, to
                // about 1.1 near g = -0.42, and back to 1. The heart thus grows from 0.6 of its
                // size, overshoots to 1.04 and settles.
                const float b = 1 + 2.70158f * g * g * g + 1.70158f * g * g;
                const float s = (0.6f + 0.4f * b) * p.size;
                // Here spin is a phase, not a turning rate as for confetti, so hearts with
                // different values sway out of step.
                const float hx = q.x + 4 * std::sin(p.spin + 6 * age);
                const ImU32 col = to_imgui(times(p.color, 1 - t * t));
                painter->AddCircleFilled(ImVec2(hx - 0.48f * s, q.y - 0.25f * s), 0.55f * s, col, 16);
                painter->AddCircleFilled(ImVec2(hx + 0.48f * s, q.y - 0.25f * s), 0.55f * s, col, 16);
                painter->AddTriangleFilled(ImVec2(hx - s, q.y - 0.05f * s), ImVec2(hx + s, q.y - 0.05f * s),
                                           ImVec2(hx, q.y + 1.05f * s), col);
                break;
            }
        }
    }
}

void paint_click_effects_and_particles(App& app, toolkit::UiContext& ui, toolkit::Frame&) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseClicked[0] && ImGui::IsMousePosValid(&io.MousePos))
        add_click_effect(app.particles, app.particle_seed, app.theme, app.settings.click_effect,
                         app.frame_time, io.MousePos);
    // Ageing comes before the empty test, so the frame that drops the last particle requests no
    // further one.
    age_particles(app.particles, app.frame_time);
    if (app.particles.empty()) return;
    paint_particles(toolkit::layer_draw_list(toolkit::Layer::Particles), app.particles, app.frame_time);
    ui.request_repaint();
}

void confetti_burst(App& app, ImVec2 origin, float scale) {
    confetti_burst(app.particles, app.particle_seed, app.theme, app.settings.celebrations, app.frame_time,
                   origin.x, origin.y, scale);
}

void sparkle_burst(App& app, ImVec2 centre) {
    // The overload called below receives neither the setting nor the theme, so both are checked
    // here.
    if (!app.settings.celebrations || app.theme.speed <= 0) return;
    sparkle_burst(app.particles, app.particle_seed, app.frame_time, centre.x, centre.y);
}

void looks_celebration(App& app, toolkit::UiContext& ui) {
    ImVec2 point(0, 0);
    if (!app.content_rect.empty())
        point = ImVec2((app.content_rect.left + app.content_rect.right) / 2,
                       (app.content_rect.top + app.content_rect.bottom) / 2);
    float diagonal = 0;
    // A valid pointer position wins over the content centre. GetIO needs an ImGui context; without
    // one the point stays as it is and the diagonal is 0.
    if (ImGui::GetCurrentContext()) {
        const ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsMousePosValid(&io.MousePos)) point = io.MousePos;
        diagonal = std::sqrt(io.DisplaySize.x * io.DisplaySize.x + io.DisplaySize.y * io.DisplaySize.y);
    }
    looks_celebration(app.particles, app.particle_seed, app.theme, app.settings.celebrations, app.frame_time,
                      point.x, point.y, diagonal);
    if (!app.particles.empty()) ui.request_repaint();
}

}  // namespace hm::app
