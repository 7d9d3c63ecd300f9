// The screenshot and automation mode: HM_SCREENSHOT writes one PNG after 90
// frames and closes the window; HM_SCRIPT replays input steps and "shot"
// screenshots, then closes. An "until Text" step holds the script until a
// frame shown has painted that text. A failed screenshot or a step that
// cannot run ends the run with a non-zero exit status.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/toolkit/context.h"
#include "app/toolkit/input.h"
#include "core/base/result.h"

namespace hm::app {

class App;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag new_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

struct ScreenshotRequest {
    std::string path;
    SharedFlag done = new_flag();
    uint32_t frames = 0;
    bool requested = false;
};

struct ScriptRun {
    std::vector<std::string> steps;
    std::optional<std::pair<std::string, SharedFlag>> pending_shot;
    size_t step_index = 0;
    ImVec2 pointer{0, 0};
    uint32_t wait = 40;
    uint8_t step_phase = 0;
};

// Raised when a screenshot failed or a step could not run; the process
// then exits with status 1 once the window has closed.
SharedFlag automation_failed_flag();

// The run HM_SCRIPT and HM_SCRIPT_START describe (nothing without a
// script). A script that is not UTF-8 gives a run that has already failed.
std::optional<ScriptRun> script_from_environment(const char* script, const char* start);

// Grammar helpers.
std::vector<std::string> split_script(std::string_view script);
// An optional "+" and decimal digits that fit 32 bits; nothing else.
std::optional<uint32_t> parse_u32_decimal(std::string_view text);
uint32_t script_start_frames(const char* value);  // 40 unless it reads
ImVec2 parse_point(std::string_view text);
std::string_view trim_space(std::string_view text);

// The raw-input hook: the drag-out release, then the automation step due.
void play_script_input(App& app, toolkit::UiContext& ui, toolkit::RawInput& input);
// The end of the frame update: screenshots, waits and closing.
void automation_tail(App& app, toolkit::UiContext& ui);

core::Result<void> write_png(const std::string& path, const toolkit::Image& image);

}  // namespace hm::app
