// Stand-ins for the frame phases that the pages, panels and overlays of
// later work own (phases 14 to 34 of the frame update). Whoever lands the
// real phase deletes its stand-in here. Until then the window shows its
// background and a line on the library's state.
#include "app/shell/app.h"
#include "app/kit/icons.h"
#include "app/toolkit/layers.h"

namespace hm::app {

void converter_view(App&, toolkit::UiContext&, const Rect&) {}


}  // namespace hm::app
