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
            target->status_line = StatusLine{"Could not open the file dialog: " + reason, target->frame_time};
        },
        [ui = app.backend.ui_context] {
            if (ui) ui->request_repaint();
        });
}

}  // namespace hm::app
