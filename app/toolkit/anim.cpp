/*
 * Keeps one Animation per id in the state of the current ImGui context and advances it only when
 * it is asked for. The time must be set with set_animation_time first, since every step is
 * measured against it. A value still off its target requests another frame, which is what keeps a
 * motion going. The easing functions at the end hold no state and only shape a 0..1 progress.
 */
#include "app/toolkit/anim.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/context.h"
#include "app/toolkit/context_state.h"

namespace hm::app::toolkit {

namespace {

void moving() {
    request_repaint();
}

}  // namespace

ImGuiID anim_id(const char* text, ImGuiID seed) {
    return ImHashStr(text, 0, seed);
}

void set_animation_time(double seconds) {
    if (ContextState* c = context_state()) c->animations.time = seconds;
}
double animation_time() {
    const ContextState* c = context_state();
    return c ? c->animations.time : 0.0;
}

float animate_bool(ImGuiID id, bool on, double seconds) {
    float target = on ? 1.0f : 0.0f;
    ContextState* c = context_state();
    if (!c) return target;
    AnimationState& s = c->animations;
    auto [it, inserted] = s.values.try_emplace(id);
    Animation& st = it->second;
    st.last_used = s.time;
    // Written as a negation so that a NaN duration jumps too.
    if (inserted || !(seconds > 0)) {
        st.value = st.from = st.target = target;
        st.start = s.time;
        return target;
    }
    // Measured from the previous call, so a switch turned back midway continues from the value
    // reached. With seconds at 0.2 and 0.05 s passed, the step is 0.25; a second call at the same
    // time moves nothing.
    double dt = std::max(0.0, s.time - st.start);
    float step = float(dt / seconds);
    if (st.value < target)
        st.value = std::min(target, st.value + step);
    else if (st.value > target)
        st.value = std::max(target, st.value - step);
    st.target = target;
    st.start = s.time;
    if (st.value != target) moving();
    return st.value;
}

float animate_value(ImGuiID id, float target, double seconds) {
    ContextState* c = context_state();
    if (!c) return target;
    AnimationState& s = c->animations;
    auto [it, inserted] = s.values.try_emplace(id);
    Animation& st = it->second;
    st.last_used = s.time;
    // A NaN target never equals the stored one, so without this check it would restart the move at
    // each call and request frames without end.
    if (inserted || !(seconds > 0) || !std::isfinite(target)) {
        st.value = st.from = st.target = target;
        st.start = s.time;
        return target;
    }
    // The full duration applies to what is left: a move from 0 to 10 sent back at 4 takes
    // `seconds` to get from 4 to 0.
    if (target != st.target) {
        st.from = st.value;
        st.target = target;
        st.start = s.time;
    }
    double t = std::clamp((s.time - st.start) / seconds, 0.0, 1.0);
    // Returns the exact target at the end, so rounding cannot leave a difference that keeps
    // requesting frames.
    st.value = t >= 1.0 ? st.target : float(st.from + (st.target - st.from) * t);
    if (st.value != st.target) moving();
    return st.value;
}

// Leaves last_used alone, so reading a value here does not keep it from being pruned.
float animation_value(ImGuiID id, float fallback) {
    const ContextState* c = context_state();
    if (!c) return fallback;
    auto it = c->animations.values.find(id);
    return it == c->animations.values.end() ? fallback : it->second.value;
}

void clear_animations() {
    if (ContextState* c = context_state()) c->animations.values.clear();
}

void prune_animations() {
    ContextState* c = context_state();
    if (!c) return;
    AnimationState& s = c->animations;
    if (s.time - s.last_prune < 10.0) return;
    s.last_prune = s.time;
    for (auto it = s.values.begin(); it != s.values.end();) {
        // A value at rest that nobody asked about for a minute looks the same
        // when it comes back: it starts at its target.
        if (s.time - it->second.last_used > 60.0)
            it = s.values.erase(it);
        else
            ++it;
    }
}

// Both coordinates depend on a parameter u, so the u whose x equals t is found by bisection, then
// y is taken there. This needs x to rise with u, which holds for x1 and x2 within 0..1. The 24
// halvings narrow u to about 6e-8.
float cubic_bezier_ease(float x1, float y1, float x2, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    if (t <= 0.0f || t >= 1.0f) return t;
    auto bez = [](float a, float b, float u) {
        const float v = 1.0f - u;
        return 3.0f * a * u * v * v + 3.0f * b * u * u * v + u * u * u;
    };
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 24; ++i) {
        const float u = (lo + hi) * 0.5f;
        if (bez(x1, x2, u) < t)
            lo = u;
        else
            hi = u;
    }
    const float u = (lo + hi) * 0.5f;
    return bez(y1, 1.0f, u);
}

float ease_out(float t) {
    return cubic_bezier_ease(0.16f, 1, 0.3f, t);
}

double short_fade_seconds(float speed) {
    return std::max(double(speed) * 0.18, 0.0001);
}

float short_fade_progress(double since, float speed) {
    return float(std::clamp(since / short_fade_seconds(speed), 0.0, 1.0));
}

}  // namespace hm::app::toolkit
