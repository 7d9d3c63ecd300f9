/*
 * Hands a page's dialog request to the platform together with two callbacks of its own, one for a
 * failed opening and one that wakes the window, and separately filters chosen or dropped paths by
 * their extension.
 */
#include "app/shell/file_chooser.h"

#include "app/shell/app.h"
#include "app/toolkit/context.h"

namespace hm::app {

void open_file_chooser(App& app, platform::FileDialogOptions options,
                       platform::FileDialogCallback on_chosen) {
    App* target = &app;
    platform::open_file_dialog(
        std::move(options), std::move(on_chosen),
        [target](const std::string& reason) {
            show_status(*target, "Could not open the file dialog: " + reason);
        },
        [ui = app.backend.ui_context] {
            if (ui) ui->request_repaint();
        });
}

std::vector<std::string> mp3_paths_only(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& p : paths) {
        // A shorter path would make the subtraction wrap around to a huge start index, and substr
        // would throw.
        if (p.size() < 4) continue;
        std::string tail = p.substr(p.size() - 4);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (tail == ".mp3") kept.push_back(p);
    }
    return kept;
}

}  // namespace hm::app
