// Confirmation dialogs: destructive or long operations are never started
// directly; the page stores a ConfirmDialog carrying the action and the frame
// update carries it out once the user confirms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hm::app {

struct DeleteSound {
    int64_t sound_id = 0;
    bool operator==(const DeleteSound&) const = default;
};
struct ApplyTrim {
    int64_t sound_id = 0;
    double start = 0;
    double end = 0;
    bool operator==(const ApplyTrim&) const = default;
};
struct DeleteDownloads {
    std::vector<std::string> names;
    bool operator==(const DeleteDownloads&) const = default;
};
struct NormalizeAll {
    bool operator==(const NormalizeAll&) const = default;
};
struct ReplaceLibrary {
    std::string archive_path;
    bool operator==(const ReplaceLibrary&) const = default;
};

// Alternatives in tag order 0..4.
using ConfirmAction = std::variant<DeleteSound, ApplyTrim, DeleteDownloads, NormalizeAll, ReplaceLibrary>;

struct ConfirmDialog {
    std::optional<double> shown_at;
    ConfirmAction action;
    std::string title;
    std::string message;
    std::string confirm_label;
    bool danger = true;
    bool busy = false;
};

// What the user decided about the pending dialog in one frame.
enum class DialogChoice { Undecided, Confirm, Cancel };

ConfirmDialog new_confirm_dialog(std::string title, std::string message, std::string confirm_label,
                                 ConfirmAction action);

// Replaces whatever dialog is pending with the delete confirmation of one sound.
void confirm_delete_sound(std::optional<ConfirmDialog>& slot, int64_t sound_id,
                          const std::string& sound_name);

}  // namespace hm::app
