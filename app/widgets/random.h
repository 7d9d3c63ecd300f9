// The window side's one pseudo-random generator: xorshift64 (13, 7, 17) over
// a state its caller keeps, so every draw can be repeated from its seed.
#pragma once

#include <cstdint>

namespace hm::app {

// One draw. Xorshift never leaves zero, so a zero state counts as
// 0x9E3779B97F4A7C15.
inline uint64_t next_random(uint64_t& state) {
    uint64_t s = state == 0 ? 0x9E3779B97F4A7C15ull : state;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    state = s;
    return s;
}

// A uniform value in [0, 1): (draw mod 10000) / 10000.
inline float random_uniform(uint64_t& state) {
    return float(next_random(state) % 10000) / 10000.0f;
}

}  // namespace hm::app
