#include "app/widgets/app_icon.h"

#include "app/widgets/icons.h"

namespace hm::app {

// app/assets/hollowmere.svg, embedded at build time (the same file is
// installed into the desktop's icon theme): a rounded tile in the accent
// gradient with a ring and five bars of a waveform, "a hollow in which
// sound sits".
extern const std::string_view kAppIconSvg;

std::string_view app_icon_svg() {
    return kAppIconSvg;
}

void paint_app_icon(ImDrawList* painter, const ImRect& rect, float size) {
    paint_svg(painter, rect, kAppIconSvg, size, kWhite, false);
}

}  // namespace hm::app
