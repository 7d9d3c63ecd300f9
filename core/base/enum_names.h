// Enumerations that cross the JSON edge as text: each has a table of its
// values' names, and these two read it both ways.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace hm::core {

template <typename E, size_t N>
const char* name_in(const std::pair<E, const char*> (&table)[N], E value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return table[N - 1].second;  // each value has its row; this is never reached
}

// None for a text that names no value.
template <typename E, size_t N>
std::optional<E> value_named(const std::pair<E, const char*> (&table)[N], std::string_view text) {
    for (const auto& [v, name] : table)
        if (text == name) return v;
    return std::nullopt;
}

}  // namespace hm::core
