#include <cstdio>
#include <cstdlib>

#include "app/shell/app.h"
#include "core/media/tools.h"

int main() {
    int status = hm::app::run_app_main();
    std::fflush(stdout);
    std::fflush(stderr);
    // No tool the program started outlives it, and no working folder of
    // work cut short stays behind.
    hm::core::stop_tool_runs_for_exit();
    // Detached request and job threads may still run; ending here keeps
    // them from meeting destroyed statics.
    std::_Exit(status);
}
