// The plural ending of the counts the pages write ("1 sound", "3 sounds",
// "0 files").
#pragma once

#include <cstdint>

namespace hm::app {

// "" for exactly one, else "s".
constexpr const char* plural(int64_t n) {
    return n == 1 ? "" : "s";
}

}  // namespace hm::app
