/*
 * Builds the pending confirmation that a page keeps in its slot; the action travels inside it as
 * data and nothing is carried out here.
 */
#include "app/widgets/dialogs.h"

#include <utility>

namespace hm::app {

ConfirmDialog new_confirm_dialog(std::string title, std::string message, std::string confirm_label,
                                 ConfirmAction action) {
    ConfirmDialog d;
    d.action = std::move(action);
    d.title = std::move(title);
    d.message = std::move(message);
    d.confirm_label = std::move(confirm_label);
    d.danger = true;
    d.busy = false;
    return d;
}

void confirm_delete_sound(std::optional<ConfirmDialog>& slot, int64_t sound_id,
                          const std::string& sound_name) {
    // Assigning a whole new dialog also clears shown_at and busy left by an earlier one. The name
    // is just for display; the action identifies the sound by id.
    slot = new_confirm_dialog(
        "Delete sound?",
        "\u201C" + sound_name +
            "\u201D will be removed from your library and deleted from disk. This cannot be "
            "undone.",
        "Delete Sound", DeleteSound{sound_id});
}

}  // namespace hm::app
