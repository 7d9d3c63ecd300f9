// The length filters of the sound list: the one table that the library
// toolbar's menu shows and the list query filters by, so a key, its label
// and its clause are written once.
#pragma once

#include <array>
#include <string_view>

namespace hm::core {

struct DurationFilter {
    std::string_view key;    // the "duration" query value
    std::string_view label;  // the toolbar menu's label
    // The list's WHERE clause for it, "{}" standing for the table prefix of
    // a column; empty where it filters nothing.
    std::string_view clause;
};

inline constexpr std::array<DurationFilter, 6> kDurationFilters{{
    {"all", "Any length", ""},
    {"under_1s", "Under 1s", " AND {}duration < 1"},
    {"1_5s", "1–5s", " AND {}duration >= 1 AND {0}duration < 5"},
    {"5_15s", "5–15s", " AND {}duration >= 5 AND {0}duration < 15"},
    {"15_60s", "15–60s", " AND {}duration >= 15 AND {0}duration < 60"},
    {"over_60s", "Over 60s", " AND {}duration >= 60"},
}};

// Every length, the start value; never sent.
inline constexpr const DurationFilter& kAnyLength = kDurationFilters[0];

// The entry of `key`, or null for a key outside the table (which filters
// nothing).
constexpr const DurationFilter* find_duration_filter(std::string_view key) {
    for (const DurationFilter& entry : kDurationFilters)
        if (entry.key == key) return &entry;
    return nullptr;
}

}  // namespace hm::core
