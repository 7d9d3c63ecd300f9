// The platform's file dialog as the pages open it (the library's imports,
// the converter's files, the settings page's backups).
#pragma once

#include <string>
#include <vector>

#include "app/platform/platform.h"

namespace hm::app {

class App;

// Opens the platform's file dialog; when it cannot open (neither zenity nor
// kdialog is there), the status line says why. `on_chosen` runs on the main
// thread in a later frame; the App outlives every dialog.
void open_file_chooser(App& app, platform::FileDialogOptions options, platform::FileDialogCallback on_chosen);

// The paths of a choice or a drop kept for the MP3 import: those ending in
// ".mp3" in any case, in their order and byte for byte (a name that is not
// UTF-8 still names its file).
std::vector<std::string> mp3_paths_only(const std::vector<std::string>& paths);

}  // namespace hm::app
