// Runs one of this test program's own tests again in a child process under
// a virtual X server, for a test that needs a display or ends its process.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace hm::testing {

// Runs the tests that `gtest_filter` names in a child of this program under
// xvfb-run, with `vars` (NAME=value) added to its environment; the child's
// exit status, or -1 when it could not be started or did not exit.
inline int run_test_in_child(const std::vector<std::string>& vars, const std::string& gtest_filter) {
    std::vector<std::string> args = {"xvfb-run", "-a", "env", "LIBGL_ALWAYS_SOFTWARE=1",
                                     "SDL_AUDIODRIVER=dummy",
                                     // SDL, D-Bus and the GL driver keep allocations of their own.
                                     "ASAN_OPTIONS=detect_leaks=0"};
    args.insert(args.end(), vars.begin(), vars.end());
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=" + gtest_filter);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace hm::testing
