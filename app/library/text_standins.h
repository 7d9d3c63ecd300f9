// Dear ImGui 1.86 edits text as 16-bit characters: a character above U+FFFF
// (an emoji, a rare CJK ideograph) would come back from an edit as U+FFFD.
// While a text is edited each such character stands as a private-use
// character of its own, and is put back when the text leaves the editor.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::app {

class TextStandIns {
public:
    // The text as the editor gets it.
    std::string to_edit(std::string_view text);
    // The edited text with every stand-in put back.
    std::string from_edit(std::string_view text) const;

private:
    std::vector<std::pair<char32_t, char32_t>> pairs_;  // original, stand-in
};

}  // namespace hm::app
