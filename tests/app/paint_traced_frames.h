// Headless frames of the whole frame update as the window draws them, each
// recorded in a paint trace with the real fonts and no animation, so a test
// finds a text or a control where the frame painted it.
#pragma once

#include <string>

#include "app/toolkit/fonts.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/theme.h"
#include "tests/app/app_frame_fixture.h"
#include "tests/app/paint_trace_reader.h"

namespace hm::app::testing {

class PaintTracedFrames : public AppFramesAsWindow {
public:
    hm::testing::PaintTrace painted() const { return hm::testing::PaintTrace::read(trace_path); }

protected:
    void SetUp() override {
        AppFramesAsWindow::SetUp();
        trace_path = root + "/paint-trace.txt";
        toolkit::set_paint_trace_file(trace_path);
        toolkit::install_fonts(ui, "sf-pro");  // texts take their real widths
        // Nothing fades in: what is painted is there at once, fully opaque,
        // to be read or pressed.
        app.settings.animation_speed = "off";
        app.theme = theme_from_settings(app.settings);
    }
    void TearDown() override {
        toolkit::set_paint_trace_file("");
        AppFramesAsWindow::TearDown();
    }

    std::string trace_path;
};

}  // namespace hm::app::testing
