// Getting sounds in from the window: dropped files, the file dialog, and
// YouTube links typed into the Add-sounds popover.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.h"

namespace hm::app {

class App;

// Opens the platform's file dialog; when it cannot open (neither zenity nor
// kdialog is there), the status line says why. `on_chosen` runs on the main
// thread in a later frame; the App outlives every dialog.
void open_file_chooser(App& app, platform::FileDialogOptions options, platform::FileDialogCallback on_chosen);

// A local job id for a placeholder row ("starting-…" or "error-…"): the
// prefix and the frame clock, with "-2", "-3", … when a row of the same
// frame already holds it.
std::string placeholder_job_id(App& app, std::string_view prefix);

// The first path whose lower-cased text ends in ".mp3", from `from` on;
// returns paths.size() when there is none.
size_t first_mp3_path(const std::vector<std::string>& paths, size_t from = 0);

// "{n} file{s} skipped — only .mp3 files are supported".
std::string skipped_files_text(size_t skipped);

}  // namespace hm::app
