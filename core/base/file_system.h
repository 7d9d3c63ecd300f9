// Small file-system helpers the whole core shares: joining a path, asking
// what is at one (following links or not), making a folder, and the text
// of an errno value.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace hm::core {

// `folder`, a "/" unless it ends in one, and `name`; an empty folder gives
// `name` alone. Purely lexical.
std::string join_path(std::string_view folder, std::string_view name);

// Whether the path names something once links are followed: a dangling
// link is nothing.
bool exists_following_links(const std::string& path);
bool is_regular_file_following_links(const std::string& path);

// Whether any entry at all has this name, a link (dangling or not) counted
// as itself: a name is free only when writing there cannot meet an entry.
bool entry_exists_without_following_links(const std::string& path);

// Creates the folder and its parents (0777 before the umask).
Result<void> make_folder(const std::string& path);

// The system's text for an errno value, as valid UTF-8.
std::string errno_text(int error);

}  // namespace hm::core
