// Runs one of this test program's own tests again in a child process on an
// X server of its own, for a test that needs a display or ends its process.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/app/launcher.h"

namespace hm::testing {

// Runs the tests that `gtest_filter` names in a child of this program on a
// display of its own, with `vars` (NAME=value) added to its environment;
// the child's exit status, or -1 when it could not be started or did not
// exit by itself (what happened is written to standard error, beside the
// child's own output).
inline int run_test_in_child(const std::vector<std::string>& vars, const std::string& gtest_filter,
                             int guard_seconds = 1200) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hm-child-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return -1;
    const std::string dir = tmpl;
    int code = -1;
    {
        XServer display;
        auto up = display.start(dir);
        if (!up) {
            std::cerr << up.message() << "\n";
        } else {
            SpawnOptions o;
            o.vars = display.env();
            o.vars.insert(o.vars.end(), {"LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIODRIVER=dummy",
                                         // SDL, D-Bus and the GL driver keep allocations of their own.
                                         "ASAN_OPTIONS=detect_leaks=0"});
            o.vars.insert(o.vars.end(), vars.begin(), vars.end());
            Child child = spawn(
                {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + gtest_filter},
                o);
            if (!child.started()) {
                std::cerr << child.start_error << "\n";
            } else if (!child.wait_end(guard_seconds)) {
                child.stop();
                std::cerr << "the child test hung: it had not ended after " << guard_seconds << " s\n";
            } else {
                code = child.exit_code();
                if (code < 0) std::cerr << "the child test was " << child.how_it_ended() << "\n";
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return code;
}

}  // namespace hm::testing
