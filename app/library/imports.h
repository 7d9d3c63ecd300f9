// Getting sounds in from the window: dropped files, the file dialog, and
// YouTube links typed into the Add-sounds popover; the drop overlay and the
// job rows that show them (imports.cpp, import_rows.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.h"
#include "app/shell/reply_records.h"

namespace hm::app {

class App;
namespace toolkit {
class UiContext;
struct Frame;
}  // namespace toolkit

// The id of a link import's row while its start is on its way.
inline constexpr std::string_view kStartingJobPrefix = "starting-";

// ---- entry points

void import_paths(App& app, std::vector<std::string> paths);
void choose_audio_files(App& app);
void submit_link_import(App& app, const std::string& link);
// The Import popover's body, drawn inside the popover the toolbar opens;
// acts on its own outcome (file chooser, submitted link, close).
void add_sounds_popover(App& app, toolkit::UiContext& ui, float width);
// Closes the popover: clears the open flag, the link mode and the link text.
void close_import_popover(App& app);
void import_job_rows(App& app, toolkit::UiContext& ui, const std::vector<ImportJob>& jobs, float row_height,
                     float side_inset);

// The frame phase that paints the overlay while files hover over the window
// (the shell's drop routing, route_hovered_and_dropped_files, decides).
void paint_drop_overlay(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);

// Frame phases of the jobs: status requests for the link-import jobs that
// are due (frames keep coming while any runs), then the import summary's
// expiry, 9 s after it was shown. ui may be null (tests).
void poll_import_jobs(App& app, toolkit::UiContext* ui);
void expire_import_summary(App& app, toolkit::UiContext* ui);

// ---- rules and helpers

bool import_jobs_active(const std::vector<ImportJob>& jobs);
// Ids of jobs due for a status poll, in list order.
std::vector<std::string> import_jobs_to_poll(const App& app);

// A local job id for a placeholder row ("starting-…" or "error-…"): the
// prefix and the frame clock, with "-2", "-3", … when a row of the same
// frame already holds it.
std::string placeholder_job_id(App& app, std::string_view prefix);

// "{n} file{s} skipped — only .mp3 files are supported".
std::string skipped_files_text(size_t skipped);

}  // namespace hm::app
