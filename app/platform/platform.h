// The desktop layer: what differs between operating systems.
#pragma once

#include <string>

namespace hm::app::platform {

// Shows a critical alert and returns once the user has dismissed it. In
// screenshot or automation mode, or without a display, it only prints
// "{title}: {message}" to standard error.
void show_critical_alert(const std::string& title, const std::string& message);

// Whether alerts only print (set at start-up for the automation mode; also
// true when there is no display to show them on).
void set_alerts_print_only(bool print_only);
bool alerts_print_only();

}  // namespace hm::app::platform
