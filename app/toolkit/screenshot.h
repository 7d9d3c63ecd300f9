// Renders ImGui draw data into an offscreen framebuffer object and reads the
// pixels back, so a hidden window still gives a real picture.
#pragma once

#include <array>
#include <string>

#include "app/toolkit/context.h"
#include "core/base/result.h"

struct ImDrawData;

namespace hm::app::toolkit {

// Needs the current OpenGL context and the OpenGL 3 renderer of ImGui.
// `clear` is the window's clear colour (non-premultiplied RGBA floats); the
// alpha the framebuffer ends with is kept as it is.
core::Result<Image> capture_draw_data(ImDrawData* draw_data, int width, int height,
                                      const std::array<float, 4>& clear);

// Turns bottom-up rows (as glReadPixels gives them) into top-down rows.
void flip_rows(Image& image);

}  // namespace hm::app::toolkit
