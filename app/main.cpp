#include <cstdio>
#include <cstdlib>

#include "app/shell/app.h"

int main() {
    int status = hm::app::run_app_main();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached request and job threads may still run; ending here keeps
    // them from meeting destroyed statics.
    std::_Exit(status);
}
