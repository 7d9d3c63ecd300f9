// Names and sorts every sound that enters the library: keyword rules give a
// category and subcategory, the title gives a slug, tags and a description.
// All functions are pure; their patterns are compiled once and shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hm::core {

struct Categorization {
    std::string slug;
    std::string category;
    std::string subcategory;
    std::vector<std::string> tags;
    std::string description;
};

inline constexpr size_t kSlugLimit = 60;
inline constexpr size_t kTagLimit = 6;

Categorization categorize_link(std::string_view title, std::string_view description,
                               const std::vector<std::string>& tags);
Categorization categorize_file_name(std::string_view file_name);
std::string clean_title(std::string_view text);
// Upper-cases (title-cases) the first letter of every word, in any script;
// words are found by the Unicode word-boundary rules for letters and digits.
std::string title_case_words(std::string_view text);
std::string display_name_from_file_name(std::string_view file_name);
std::string category_from_file_name(std::string_view text);

}  // namespace hm::core
