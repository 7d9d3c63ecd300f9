// The entrance of cards and rows when the library shows a new list: timing
// per style, the pose at a point of the entrance, and the per-item driver
// that remembers when each sound's entrance started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace hm::app {

class App;

struct EntranceTiming {
    double stagger = 0.022;      // seconds between consecutive items
    unsigned stagger_index = 0;  // at most 12
    float duration = 440;        // milliseconds
};

// Applied to what an item painted: opacity, offset (points) and scale about
// the item's centre. The identity is (1, 0, 0, 1).
struct EntrancePose {
    float opacity = 1;
    float x = 0;
    float y = 0;
    float scale = 1;
    bool operator==(const EntrancePose&) const = default;
};

EntranceTiming entrance_timing(std::string_view style, size_t row, size_t column, size_t position);
// t may be negative (not started yet); t ≥ 1 is the identity. `distance` is
// the travel in points (10 for cards, 4 for list rows).
EntrancePose entrance_pose(std::string_view style, float t, float distance);
// The clock of one page's entrance: when it started, whether the page still
// waits for its list (every item then holds its start pose) and when each
// sound's entrance began.
struct EntranceClock {
    double now = 0;
    double start = 0;
    bool waiting = false;
    std::map<int64_t, double>* seen = nullptr;
};
// The pose of one item this frame; asks for the next frame while it moves.
// `position` counts from the first item on screen. `stagger` off or `speed`
// 0 turns the entrance off.
EntrancePose card_entrance(bool stagger, std::string_view style, float speed, EntranceClock clock,
                           int64_t sound_id, size_t position, size_t columns, float distance);

}  // namespace hm::app
