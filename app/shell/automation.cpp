/*
 * Plays a scripted session against the app and saves screenshots from it. script_from_environment
 * turns the script text into a list of steps; play_script_input then turns at most one step, or
 * one phase of a longer step, into toolkit input events per call. automation_tail does the rest of
 * the frame's work: it counts waits down, asks for screenshots and requests the close once the
 * steps run out. The two share the ScriptRun in the App, whose wait, pending shot and step index
 * decide which of them acts. A failure raises one process-wide flag that both obey.
 */
#include "app/shell/automation.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shell/app.h"
#include "app/toolkit/paint_trace.h"
#include "core/base/json.h"

namespace hm::app {

using toolkit::Key;
using toolkit::PointerButton;
using toolkit::RawEvent;

// The static makes every caller share one flag, created on the first call. Nothing here lowers it
// again, so the first failure decides the run.
SharedFlag automation_failed_flag() {
    static SharedFlag flag = new_flag();
    return flag;
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim_space(std::string_view t) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    return t;
}

// Pieces that are blank after trimming are dropped, so "move 5,5; ;wait 3;" gives two steps. A
// semicolon always separates, so typed text or a path cannot contain one.
std::vector<std::string> split_script(std::string_view script) {
    std::vector<std::string> steps;
    size_t start = 0;
    for (;;) {
        size_t semi = script.find(';', start);
        std::string_view piece =
            script.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        piece = trim_space(piece);
        if (!piece.empty()) steps.emplace_back(piece);
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return steps;
}

// Accepts digits with at most one leading plus: "+7" is 7, while "", "-1" and " 7" give none. The
// range is tested after every digit, so the 64-bit sum cannot wrap however long the text is.
std::optional<uint32_t> parse_u32_decimal(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return uint32_t(v);
}

// Unset or unreadable text gives 40, but "0" is a valid answer and starts the script without a
// wait.
uint32_t script_start_frames(const char* value) {
    if (!value) return 40;
    return parse_u32_decimal(value).value_or(40);
}

namespace {

// The view is copied because strtof needs a terminated string. Text such as "12px", "nan" or
// "1e99" gives 0.
float read_float(std::string_view t) {
    t = trim_space(t);
    if (t.empty()) return 0;
    std::string s(t);
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(s.c_str(), &end);
    // The whole part must read as a number; anything else counts as 0.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

// The step index stays on the failed step; it is the raised flag that stops play_script_input from
// playing it again. Callers must not go on to add input or end the step.
void fail_run(App& app, toolkit::UiContext& ui, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    automation_failed_flag()->store(true);
    ui.request_close();
}

// Every finished step goes through here. The phase must return to 0, or the next click, drag or
// drop would begin in the middle.
void end_step(ScriptRun& run, uint32_t wait) {
    ++run.step_index;
    run.step_phase = 0;
    run.wait = wait;
}

// Unlike split_script this keeps empty pieces: "a||b" gives three paths, and an empty argument
// gives one empty path.
std::vector<std::string> split_paths(std::string_view arg) {
    std::vector<std::string> paths;
    size_t start = 0;
    for (;;) {
        size_t bar = arg.find('|', start);
        paths.emplace_back(trim_space(
            arg.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return paths;
}

// The callback owns its path, flag and context, so it may run after the step that asked for it. It
// raises done even when writing failed, so nobody waits forever on the picture; the repaint brings
// the frame that notices.
toolkit::ScreenshotCallback shot_callback(std::string path, SharedFlag done,
                                          std::shared_ptr<toolkit::UiContext> ui) {
    return [path = std::move(path), done = std::move(done), ui = std::move(ui)](const toolkit::Image& image) {
        auto written = write_png(path, image);
        if (!written.ok()) {
            std::fprintf(stderr, "screenshot failed: %s\n", written.error().c_str());
            automation_failed_flag()->store(true);
        }
        done->store(true);
        if (ui) ui->request_repaint();
    };
}

// Plays one frame's share of the current step, which must exist. A step that does not reach
// end_step stays current and is entered again next time, with step_phase telling how far it got.
void run_step(App& app, toolkit::UiContext& ui, ScriptRun& run, toolkit::RawInput& input) {
    const std::string step = run.steps[run.step_index];
    // Only a space ends the verb, and verb and arg are views into the local copy of the step.
    // Further spaces stay in arg, so "wait  5" with two spaces is refused.
    size_t space = step.find(' ');
    std::string_view verb = std::string_view(step).substr(0, space);
    std::string_view arg =
        space == std::string::npos ? std::string_view() : std::string_view(step).substr(space + 1);

    if (verb == "key") {
        toolkit::Modifiers mods;
        std::string_view name = arg;
        if (arg.size() >= 4 && arg.substr(0, 4) == "cmd+") {
            mods.command = true;
            mods.ctrl = true;  // the command key is Ctrl here
            name = arg.substr(4);
        }
        auto key = toolkit::key_from_name(name);
        if (!key) {
            fail_run(app, ui, "automation step \"" + step + "\" names no key");
            return;
        }
        input.events.push_back(RawEvent::key_event(*key, true, mods));
        // The modifiers are let go with the key, as a hand does: a held
        // Ctrl would make the text fields drop the characters typed next.
        input.events.push_back(RawEvent::key_event(*key, false, toolkit::Modifiers{}));
        end_step(run, 6);
    } else if (verb == "move") {
        run.pointer = parse_point(arg);
        input.events.push_back(RawEvent::pointer_moved(run.pointer));
        end_step(run, 6);
    } else if (verb == "scroll") {
        // "scroll x,y notches": the wheel turned over a point, negative notches
        // scrolling the content down as on a real wheel.
        std::string_view a = trim_space(arg);
        size_t gap = a.find_first_of(" \t");
        run.pointer = parse_point(a.substr(0, gap));
        RawEvent wheel;
        wheel.type = RawEvent::Type::Scroll;
        // "scroll 100,200 -3" puts the pointer at 100,200 and scrolls by -150. Without a notch
        // count the amount is 0.
        wheel.scroll = ImVec2(0, gap == std::string_view::npos ? 0.0f : read_float(a.substr(gap)) * 50.0f);
        input.events.push_back(RawEvent::pointer_moved(run.pointer));
        input.events.push_back(wheel);
        end_step(run, 6);
    } else if (verb == "type") {
        // The whole argument goes in as one text event, with its inner spaces kept.
        input.events.push_back(RawEvent::text_event(std::string(arg)));
        end_step(run, 4);
    } else if (verb == "wait") {
        auto frames = parse_u32_decimal(arg);
        if (!frames) {
            fail_run(app, ui, "automation step \"" + step + "\" needs a number of frames up to 4294967295");
            return;
        }
        end_step(run, *frames);
    } else if (verb == "drag") {
        std::string_view a = trim_space(arg);
        size_t gap = a.find_first_of(" \t");
        ImVec2 from = parse_point(a.substr(0, gap));
        ImVec2 to = gap == std::string_view::npos ? ImVec2(0, 0) : parse_point(trim_space(a.substr(gap)));
        // A drag takes ten calls: the press in phase 0, moves in phases 1 to 8, then the release.
        // For "drag 0,0 80,40" phase 1 moves to 10,5 and phase 8 lands exactly on 80,40. A missing
        // end point counts as 0,0.
        if (run.step_phase == 0) {
            run.pointer = from;
            input.events.push_back(RawEvent::pointer_moved(from));
            input.events.push_back(RawEvent::pointer_button(PointerButton::Primary, true, from));
            run.step_phase = 1;
        } else if (run.step_phase <= 8) {
            float k = float(run.step_phase) / 8.0f;
            run.pointer = ImVec2(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
            input.events.push_back(RawEvent::pointer_moved(run.pointer));
            ++run.step_phase;
        } else {
            // A drag ends as a hand's does, with the button let go where it
            // stopped, so the next step starts from a released button.
            input.events.push_back(RawEvent::pointer_button(PointerButton::Primary, false, run.pointer));
            end_step(run, 10);
        }
    } else if (verb == "drop") {
        auto paths = split_paths(arg);
        // The files hover for one frame before they are dropped, so the interface sees both states
        // in turn.
        if (run.step_phase == 0) {
            input.hovered_files = paths;
            run.step_phase = 1;
        } else {
            input.dropped_files = paths;
            end_step(run, 4);
        }
    } else if (verb == "click" || verb == "rclick") {
        PointerButton b = verb == "click" ? PointerButton::Primary : PointerButton::Secondary;
        // Press and release go into separate frames, and the release uses the point stored with
        // the press.
        if (run.step_phase == 0) {
            run.pointer = parse_point(arg);
            input.events.push_back(RawEvent::pointer_moved(run.pointer));
            input.events.push_back(RawEvent::pointer_button(b, true, run.pointer));
            run.step_phase = 1;
        } else {
            input.events.push_back(RawEvent::pointer_button(b, false, run.pointer));
            end_step(run, 8);
        }
    } else if (verb == "until") {
        // "until Text": holds the script until a frame shown has painted a
        // text that reads exactly so: a page's data arrives when the
        // machine lets it, and the steps after it act on what is there.
        if (arg.empty()) {
            fail_run(app, ui, "automation step \"" + step + "\" names no text to wait for");
            return;
        }
        // Until the text matches, the wait stays 0 and the same step is tried again next frame.
        // The lookup relies on the paint trace that script_from_environment switches on.
        if (toolkit::shown_text(arg)) end_step(run, 2);
    } else if (verb == "shot") {
        if (space == std::string::npos || trim_space(arg).empty())
            fail_run(app, ui, "automation step \"" + step + "\" has no screenshot path");
        // Otherwise the frame update takes it.
    } else {
        fail_run(app, ui, "unknown automation step: " + step);
    }
}

}  // namespace

// No script gives no run at all, while an empty one gives a run without steps, which closes the
// window once its first wait is over.
std::optional<ScriptRun> script_from_environment(const char* script, const char* start) {
    if (!script) return std::nullopt;
    ScriptRun run;
    std::string text(script);
    if (core::valid_utf8(text) != text) {
        // A run whose script cannot be read has nothing to play: it fails
        // at once, and the hidden window still closes.
        std::fprintf(stderr, "HM_SCRIPT is not valid UTF-8\n");
        automation_failed_flag()->store(true);
        return run;
    }
    run.steps = split_script(text);
    // Painted texts are traced only for scripts that will ask for them, and from before the first
    // step.
    for (const std::string& step : run.steps)
        if (step.rfind("until", 0) == 0) toolkit::keep_paint_trace();
    std::string first(start ? start : "");
    run.wait = start && core::valid_utf8(first) == first ? script_start_frames(start) : 40;
    return run;
}

// A missing or unreadable coordinate is 0 and anything after a second comma is ignored: "10" gives
// 10,0 and "10,20,30" gives 10,20.
ImVec2 parse_point(std::string_view text) {
    size_t comma = text.find(',');
    std::string_view xs = text.substr(0, comma);
    std::string_view ys;
    if (comma != std::string_view::npos) {
        ys = text.substr(comma + 1);
        ys = ys.substr(0, ys.find(','));
    }
    return ImVec2(read_float(xs), read_float(ys));
}

void play_script_input(App& app, toolkit::UiContext& ui, toolkit::RawInput& input) {
    // After a native drag-out the toolkit never saw the button go up.
    if (app.drag_out.drag_ended->exchange(false))
        input.events.push_back(RawEvent::pointer_button(PointerButton::Primary, false, app.pointer_pos));

    if (!app.script) return;
    ScriptRun& run = *app.script;
    // A pending shot holds back the following steps, so their input cannot change the picture
    // first.
    if (run.wait != 0 || run.pending_shot || run.step_index >= run.steps.size()) return;
    if (automation_failed_flag()->load()) return;
    run_step(app, ui, run, input);
}

void automation_tail(App& app, toolkit::UiContext& ui) {
    auto shared_ui = toolkit::current_context();
    bool failed = automation_failed_flag()->load();
    if (app.script) {
        ScriptRun& run = *app.script;
        // Waits are counted in frames, so an idle window must keep painting or the script would
        // stall.
        ui.request_repaint();
        if (failed) {
            ui.request_close();
        } else if (run.pending_shot) {
            if (run.pending_shot->second->load()) {
                run.pending_shot.reset();
                end_step(run, 2);
            }
        } else if (run.wait > 0) {
            // Frames count from the start, whether or not HM_SCENE's state
            // is in place yet: a script that must act on it waits for what
            // it shows ("until").
            --run.wait;
        } else if (run.step_index >= run.steps.size()) {
            // Reached only when the wait is 0, so the frames after the last step still pass before
            // the close.
            ui.request_close();
        } else {
            const std::string& step = run.steps[run.step_index];
            // Other kinds of step are left to play_script_input. The shot step ends only when its
            // callback has raised done, seen in a later call.
            if (step.size() > 5 && step.compare(0, 5, "shot ") == 0) {
                std::string path(trim_space(std::string_view(step).substr(5)));
                SharedFlag done = new_flag();
                ui.request_screenshot(shot_callback(path, done, shared_ui));
                run.pending_shot = std::make_pair(path, done);
            }
        }
    }
    if (app.screenshot) {
        ScreenshotRequest& shot = *app.screenshot;
        // The single screenshot is asked for on the 90th call, and requested keeps it from being
        // asked for twice. The window closes once done is raised, whether or not the file was
        // written.
        ++shot.frames;
        ui.request_repaint();
        if (shot.done->load() || failed) {
            ui.request_close();
        } else if (shot.frames >= 90 && !shot.requested) {
            shot.requested = true;
            ui.request_screenshot(shot_callback(shot.path, shot.done, shared_ui));
        }
    }
}

core::Result<void> write_png(const std::string& path, const toolkit::Image& image) {
    // The encoder reads four bytes per pixel, so a 2 by 3 image must hold exactly 24. Widening to
    // size_t before multiplying keeps large sizes from overflowing int.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        return core::make_error("the window gave no pixels");
    if (path.empty()) return core::make_error("No such file or directory (os error 2)");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return core::make_error(std::strerror(errno));
    png_image png;
    // libpng's simplified interface expects a zeroed struct with the version filled in before any
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    int ok = png_image_write_to_stdio(&png, file, 0, image.rgba.data(), png_int_32(image.width * 4), nullptr);
    std::string message = png.message;
    png_image_free(&png);
    // Buffered bytes may reach the disk only at the close, so its result counts as well. An
    // encoding error is reported ahead of a closing one.
    bool closed = std::fclose(file) == 0;
    if (!ok) return core::make_error(message.empty() ? "could not encode the PNG" : message);
    if (!closed) return core::make_error(std::strerror(errno));
    return {};
}

}  // namespace hm::app
