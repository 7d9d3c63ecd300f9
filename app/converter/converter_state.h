// The converter page's one state record, held by the App. Nothing of it is
// saved; a new run starts with an empty queue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/reply_records.h"
#include "app/widgets/widgets.h"

namespace hm::app {

// A POST /api/convert or /api/convert/files whose reply has not arrived.
struct PendingSubmission {
    std::vector<std::string> labels;  // the links, or the file names of the paths
    std::string format;
    // A link submission empties the link box; a failure puts its links back.
    bool from_link_box = false;
};

struct ConverterPageState {
    // The converter's notice under the page header, set by its replies and
    // cleared by its dismiss button.
    std::optional<Toast> notice;
    std::string mode = "links";  // "links" or "files"
    std::string link_text;
    std::string link_format = "mp3";
    std::string bitrate = "192";
    std::string video_quality = "1080";
    std::string file_format = "wav";
    std::optional<std::string> link_error;
    bool converting = false;
    // The link box's text was replaced from outside (links given back);
    // the box, should it have the keyboard, takes the new text up.
    bool link_box_replaced = false;

    std::vector<ConvertJob> queue;
    std::vector<PendingSubmission> pending_submissions;  // oldest first
    std::set<std::string> polls_in_flight;
    std::map<std::string, double> last_polled;
    std::map<std::string, double> finished_at;
    // Numbers the local error items, so two failures in one frame differ.
    uint64_t error_items_made = 0;

    std::vector<DownloadFile> downloads;
    bool downloads_loading = false;
    bool downloads_loaded = false;
    bool selection_mode = false;
    std::set<std::string> selected_downloads;
    std::optional<std::string> expanded_download;
    std::set<std::string> resolve_in_flight;
};

}  // namespace hm::app
