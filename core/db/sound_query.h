// The query of GET /api/sounds as the window asks for a list: its keys are
// written (sound_query_pairs) beside where the list reads them
// (sound_list.cpp), so the two cannot disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/duration_filters.h"
#include "core/db/sort_keys.h"

namespace hm::core {

// The keys of the list's query.
namespace sound_query_key {
inline constexpr const char* kSearch = "search";
inline constexpr const char* kCategory = "category";
inline constexpr const char* kSort = "sort";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kFavorites = "favorites";
inline constexpr const char* kRecent = "recent";
inline constexpr const char* kCollection = "collection";
inline constexpr const char* kLimit = "limit";
}  // namespace sound_query_key

struct SoundQuery {
    std::string search;    // not sent when empty
    std::string category;  // not sent when empty
    std::string sort{kDefaultSort.key};
    std::string duration{kAnyLength.key};  // not sent while "all"
    bool favorites = false;
    bool recent = false;
    std::optional<int64_t> collection;
    int64_t limit = 5000;
};

// The query's pairs, in the order the route is asked with.
std::vector<std::pair<std::string, std::string>> sound_query_pairs(const SoundQuery& query);

}  // namespace hm::core
