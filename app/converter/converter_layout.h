// The converter page's geometry below its header.
#pragma once

#include <imgui_internal.h>

#include <optional>
#include <string>

#include "app/shell/app.h"

namespace hm::app {

// The page's two columns below the header (the notice lies in the header and
// moves neither), and the clip of the form: in the floating layout its glows
// and shadows reach 40 points past the column, within the page's clip. A
// page too narrow for the downloads panel beside the form (a small window,
// large text) stacks them: the form, the queue and then the panel, each as
// wide as the page, in one area that scrolls; `form` is that area.
struct ConverterColumns {
    Rect form, panel, form_clip;
    bool stacked = false;
};
ConverterColumns converter_columns(const Rect& page, const Rect& page_clip, float header_height,
                                   bool floating, float density);

// Where the converter's notice of `text` goes in a header `header_height`
// high whose text runs from `left` to `right`: in the subtitle's place under
// the title when it takes one line there (the large header only), else over
// the whole header; `shown` is the text cut to what the header holds.
struct NoticePlace {
    ImRect box;
    bool covers_header = false;
    std::string shown;
};
// What the downloads panel's header shows at a width: the buttons with their
// labels or only their icons, the icon tile, the count chip, and how wide
// the title may be.
struct HeaderFit {
    bool labelled = true, tile = true, count = true;
    float title_width = 200;
};
HeaderFit fit_downloads_header(float panel_width, size_t downloads, bool loading);

NoticePlace converter_notice_place(const Rect& area, float header_height, bool compact, float left,
                                   float right, const std::string& text);

}  // namespace hm::app
