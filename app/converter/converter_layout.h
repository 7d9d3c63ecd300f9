// The converter page's geometry below its header.
#pragma once

#include <optional>

#include "app/shell/app.h"

namespace hm::app {

// The page's two columns below the header (and the notice, when one is shown
// `notice_height` high), and the clip of the form: in the floating layout its
// glows and shadows reach 40 points past the column, within the page's clip.
struct ConverterColumns {
    Rect form, panel, form_clip;
};
ConverterColumns converter_columns(const Rect& page, const Rect& page_clip, float header_height,
                                   std::optional<float> notice_height, bool floating, float density);

}  // namespace hm::app
