// The platform's file dialog as the pages open it (the library's imports,
// the converter's files, the settings page's backups).
#pragma once

#include "app/platform/platform.h"

namespace hm::app {

class App;

// Opens the platform's file dialog; when it cannot open (neither zenity nor
// kdialog is there), the status line says why. `on_chosen` runs on the main
// thread in a later frame; the App outlives every dialog.
void open_file_chooser(App& app, platform::FileDialogOptions options, platform::FileDialogCallback on_chosen);

}  // namespace hm::app
