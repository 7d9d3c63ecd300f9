// The sort keys of the sound list: the one table that the library toolbar's
// menu shows and the list query orders by, so a key, its label and its order
// are written once.
#pragma once

#include <array>
#include <string_view>

namespace hm::core {

struct SortKey {
    std::string_view key;    // the "sort" query value
    std::string_view label;  // the toolbar menu's label
    // The label in the Recent view, where the date orders go by the last
    // play; empty when it is `label`.
    std::string_view recent_label;
    // The ORDER BY clause, "{}" standing for the table prefix of a column.
    std::string_view order;
    // By creation date, ties broken by id: a total order, which the list
    // reads in two steps (ids, then rows); in the Recent view by last play.
    bool by_date = false;
    // From the highest value (the newest, the longest...) down.
    bool descending = false;
    // Any other order: the column it sorts by and the index that holds it
    // in that order.
    std::string_view column;
    std::string_view index;
    // The index holds equal keys in id order, as a search's statement
    // gives them.
    bool ties_by_id = false;
};

inline constexpr std::array<SortKey, 7> kSortKeys{{
    {"date_desc", "Newest", "Recently played", " ORDER BY {}created_at DESC, {0}id DESC", true, true, "", ""},
    {"date_asc", "Oldest", "Least recent", " ORDER BY {}created_at ASC, {0}id ASC", true, false, "", ""},
    {"name_asc", "Name A–Z", "", " ORDER BY {}name ASC", false, false, "name", "idx_sounds_name"},
    {"name_desc", "Name Z–A", "", " ORDER BY {}name DESC", false, true, "name", "idx_sounds_name"},
    {"duration_asc", "Shortest", "", " ORDER BY {}duration ASC", false, false, "duration",
     "idx_sounds_duration"},
    {"duration_desc", "Longest", "", " ORDER BY {}duration DESC", false, true, "duration",
     "idx_sounds_duration"},
    {"most_played", "Most played", "", " ORDER BY {}times_played DESC", false, true, "times_played",
     "idx_sounds_most_played", true},
}};

// The default order, also of an empty or unknown key.
inline constexpr const SortKey& kDefaultSort = kSortKeys[0];

// The entry of `key`, or null for a key outside the table.
constexpr const SortKey* find_sort_key(std::string_view key) {
    for (const SortKey& entry : kSortKeys)
        if (entry.key == key) return &entry;
    return nullptr;
}

}  // namespace hm::core
