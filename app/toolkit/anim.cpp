#include "app/toolkit/anim.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/toolkit/context.h"

namespace hm::app::toolkit {

namespace {

struct AnimState {
    float value = 0;    // value at `start`
    float from = 0;     // value when the target last changed (value animations)
    float target = 0;
    double start = 0;   // time of `value` (bool) or of the target change (value)
    double last_used = 0;
};

struct Store {
    std::unordered_map<ImGuiID, AnimState> states;
    double time = 0;
    double last_prune = 0;
};

Store& store() {
    static Store s;
    return s;
}

void moving() { request_repaint(); }

}  // namespace

ImGuiID anim_id(const char* text, ImGuiID seed) { return ImHashStr(text, 0, seed); }

void set_animation_time(double seconds) { store().time = seconds; }
double animation_time() { return store().time; }

float animate_bool(ImGuiID id, bool on, double seconds) {
    Store& s = store();
    float target = on ? 1.0f : 0.0f;
    auto [it, inserted] = s.states.try_emplace(id);
    AnimState& st = it->second;
    st.last_used = s.time;
    if (inserted || !(seconds > 0)) {
        st.value = st.from = st.target = target;
        st.start = s.time;
        return target;
    }
    double dt = std::max(0.0, s.time - st.start);
    float step = float(dt / seconds);
    if (st.value < target) st.value = std::min(target, st.value + step);
    else if (st.value > target) st.value = std::max(target, st.value - step);
    st.target = target;
    st.start = s.time;
    if (st.value != target) moving();
    return st.value;
}

float animate_value(ImGuiID id, float target, double seconds) {
    Store& s = store();
    auto [it, inserted] = s.states.try_emplace(id);
    AnimState& st = it->second;
    st.last_used = s.time;
    if (inserted || !(seconds > 0) || !std::isfinite(target)) {
        st.value = st.from = st.target = target;
        st.start = s.time;
        return target;
    }
    if (target != st.target) {
        st.from = st.value;
        st.target = target;
        st.start = s.time;
    }
    double t = std::clamp((s.time - st.start) / seconds, 0.0, 1.0);
    st.value = t >= 1.0 ? st.target : float(st.from + (st.target - st.from) * t);
    if (st.value != st.target) moving();
    return st.value;
}

float animation_value(ImGuiID id, float fallback) {
    auto& states = store().states;
    auto it = states.find(id);
    return it == states.end() ? fallback : it->second.value;
}

void forget_animation(ImGuiID id) { store().states.erase(id); }
void clear_animations() { store().states.clear(); }

void prune_animations() {
    Store& s = store();
    if (s.time - s.last_prune < 10.0) return;
    s.last_prune = s.time;
    for (auto it = s.states.begin(); it != s.states.end();) {
        // A value at rest that nobody asked about for a minute looks the same
        // when it comes back: it starts at its target.
        if (s.time - it->second.last_used > 60.0) it = s.states.erase(it);
        else ++it;
    }
}

}  // namespace hm::app::toolkit
