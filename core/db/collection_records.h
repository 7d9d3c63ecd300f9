// A collection and a category as GET /api/collections and GET /api/categories
// answer them, and their strict readers (written and read in collections.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

struct Collection {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    int64_t sound_count = 0;
};
struct CategoryInfo {
    std::string name;
    int64_t count = 0;
    std::vector<std::string> subcategories;
};
Result<Collection> read_collection(const Json& value);
Result<CategoryInfo> read_category_info(const Json& value);
// An array of records; any failing element fails the list.
Result<std::vector<Collection>> read_collections(const Json& array);
Result<std::vector<CategoryInfo>> read_categories(const Json& array);

}  // namespace hm::core
