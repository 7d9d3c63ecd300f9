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

// Shows the file selected in the file manager (org.freedesktop.FileManager1
// over D-Bus, else the folder opened with xdg-open). Does nothing for a path
// that does not exist; never waits. A failure is printed as
// "Could not show the file in file manager: {}".
void reveal_in_file_manager(const std::string& path);

}  // namespace hm::app::platform
