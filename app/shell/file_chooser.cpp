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

}  // namespace hm::app
