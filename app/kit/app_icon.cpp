/*
 * Holds the app's icon as SVG text compiled into the program and gives it out in two forms, the
 * raw markup and a painted picture, both taken from one constant so that they can't differ.
 */
#include "app/kit/app_icon.h"

#include "app/kit/icons.h"

namespace hm::app {

namespace {

// A rounded tile in the accent gradient with a ring and five bars of a
// waveform: "a hollow in which sound sits".
constexpr std::string_view kAppIcon = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#2b6cff"/>
      <stop offset="1" stop-color="#a24bf0"/>
    </linearGradient>
    <radialGradient id="sheen" cx="0.3" cy="0.2" r="0.8">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect x="4" y="4" width="56" height="56" rx="15" fill="url(#bg)"/>
  <rect x="4" y="4" width="56" height="56" rx="15" fill="url(#sheen)"/>
  <rect x="4.5" y="4.5" width="55" height="55" rx="14.5" fill="none" stroke="#ffffff" stroke-opacity="0.22"/>
  <circle cx="32" cy="32" r="17" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="2.5"/>
  <g fill="#ffffff" stroke="none">
    <rect x="19" y="28" width="3.5" height="8" rx="1.75"/>
    <rect x="25" y="22" width="3.5" height="20" rx="1.75"/>
    <rect x="31" y="17" width="3.5" height="30" rx="1.75"/>
    <rect x="37" y="24" width="3.5" height="16" rx="1.75"/>
    <rect x="43" y="29" width="3.5" height="6" rx="1.75"/>
  </g>
</svg>)svg";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller has
// nothing to free.
std::string_view app_icon_svg() { return kAppIcon; }

// The viewBox is 64 by 64 and the tile spans 4 to 60, so the picture keeps a margin of a sixteenth
// of its size on each side.
void paint_app_icon(ImDrawList* painter, const ImRect& rect, float size) {
    paint_svg(painter, rect, kAppIcon, size, kWhite, false);
}

}  // namespace hm::app
