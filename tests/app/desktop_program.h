// The whole program on a desktop of its own (an X server with openbox), used
// through XTest as a person uses it and read back through its paint trace,
// which tells where every text and icon of the last frame shown lies.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/app/x_desktop.h"

namespace hm::testing {

class DesktopProgramRun : public ProgramRun {
protected:
    using ProgramRun::ProgramRun;

    void TearDown() override {
        stop_process(program);
        desktop.stop();
        ProgramRun::TearDown();
    }

    // Starts the program on the desktop, `vars` added to its environment
    // (which has no sound card and no network), and waits for its window.
    ::testing::AssertionResult launch(const std::vector<std::string>& vars = {}) {
        trace_path = dir + "/paint-trace.txt";
        program_out = dir + "/program.txt";
        std::vector<std::string> args = {"env",
                                         "LIBGL_ALWAYS_SOFTWARE=1",
                                         "SDL_AUDIODRIVER=dummy",
                                         "HOLLOWMERE_HOME=" + home,
                                         "HM_PAINT_TRACE=" + trace_path,
                                         "HTTPS_PROXY=http://127.0.0.1:9",
                                         "https_proxy=http://127.0.0.1:9",
                                         "ALL_PROXY=http://127.0.0.1:9",
                                         "NO_PROXY=",
                                         "no_proxy="};
        args.insert(args.end(), vars.begin(), vars.end());
        args.push_back(HM_BINARY);
        return desktop.start_program(args, program_out, "Hollowmere", program, window);
    }

    // Waits until the last frame shown satisfies `want`; `last` keeps the
    // trace it saw.
    bool trace_until(const std::function<bool(const PaintTrace&)>& want, int seconds = 90) {
        return wait_until(
            [&] {
                last = PaintTrace::read(trace_path);
                return want(last);
            },
            seconds);
    }
    // Waits until a frame shown after frame `after` satisfies `want` and has
    // stopped moving: a scroll, a fade or a slide has ended, so what it shows
    // is where a press will find it.
    bool trace_settles(const std::function<bool(const PaintTrace&)>& want, long after = -1,
                       int seconds = 90) {
        return trace_until([&](const PaintTrace& t) { return t.frame > after && !t.moving && want(t); },
                           seconds);
    }
    // What the program wrote and what its last frame showed, for a failure.
    std::string seen() {
        return "program output:\n" + slurp(program_out) + "\n" + desktop.describe_pointer() +
               "; the program's window at " + std::to_string(desktop.origin(window).x) + "," +
               std::to_string(desktop.origin(window).y) + "\nlast frame shown:\n" + slurp(trace_path);
    }

    ScreenPoint on_screen(ScreenPoint p) {
        const ScreenPoint o = desktop.origin(window);
        return {o.x + p.x, o.y + p.y};
    }
    ScreenPoint on_screen(const PaintTrace::Item& item) { return on_screen(item.centre()); }

    // The search field's own close button in the last frame (not the
    // window's), right of its magnifier.
    std::optional<PaintTrace::Item> search_clear_button() const {
        const auto glass = last.first("search", true);
        if (!glass) return std::nullopt;
        std::optional<PaintTrace::Item> clear;
        for (const auto& c : last.all("close", true))
            if (c.x0 > glass->x1 && std::abs(c.centre().y - glass->centre().y) < 4) clear = c;
        return clear;
    }

    // The heart of the card whose name is `name`, shown in `t` while the
    // pointer is over the card: above the name, within the card.
    static std::optional<PaintTrace::Item> heart_of_card(const PaintTrace& t, const PaintTrace::Item& name) {
        for (const auto& h : t.all("heart", true))
            if (h.y1 <= name.y0 && name.y0 - h.y1 < 150 && std::abs(h.centre().x - name.centre().x) < 150)
                return h;
        return std::nullopt;
    }

    XDesktop desktop;
    Window window = 0;
    pid_t program = -1;
    std::string trace_path, program_out;
    PaintTrace last;
};

}  // namespace hm::testing
