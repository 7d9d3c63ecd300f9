// The window stays hidden while the App is built: a start that fails there
// ends at its alert (report_fatal_startup_error exits from inside the
// creator) without an empty window behind it. Runs itself under xvfb-run.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/window.h"

extern char** environ;

using namespace hm::app;

namespace {

enum ChildExit { kShownOnceBuilt = 0, kShownDuringCreation = 2, kHiddenAfterCreation = 3 };

class ChecksShownApp : public toolkit::ShellApp {
public:
    void update(toolkit::UiContext&, toolkit::Frame& frame) override {
        const bool shown = SDL_GetWindowFlags(frame.window) & SDL_WINDOW_SHOWN;
        std::_Exit(shown ? kShownOnceBuilt : kHiddenAfterCreation);
    }
};

}  // namespace

TEST(WindowStart, HiddenUntilTheAppIsBuilt) {
    if (std::getenv("HM_WINDOW_START_CHILD")) {
        toolkit::WindowOptions options;
        options.visible = true;
        auto r = toolkit::run_window(options, [](toolkit::CreationContext&) -> std::unique_ptr<toolkit::ShellApp> {
            if (SDL_GetWindowFlags(SDL_GL_GetCurrentWindow()) & SDL_WINDOW_SHOWN) std::_Exit(kShownDuringCreation);
            return std::make_unique<ChecksShownApp>();
        });
        ADD_FAILURE() << (r.ok() ? "the window closed before a frame" : r.error());
        return;
    }
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {"xvfb-run", "-a", "env", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIODRIVER=dummy",
                                     "ASAN_OPTIONS=detect_leaks=0", "HM_WINDOW_START_CHILD=1", self,
                                     "--gtest_filter=WindowStart.*"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kShownOnceBuilt)
        << (WEXITSTATUS(status) == kShownDuringCreation ? "shown while the App was built" : "never shown");
}
