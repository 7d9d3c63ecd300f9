// Stops an operation dead at each of its writes and renames in turn: the
// operation runs in a forked child whose crash-point hook raises SIGKILL at
// the n-th step, for n = 1, 2, ... until a child runs to its end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "core/base/file_write.h"

namespace hm::core::testing {

namespace kill_detail {
inline int g_target = 0;
// Steps may be met on several threads at once (an import's workers).
inline std::atomic<int> g_seen{0};
inline void stop_here(const char*) {
    if (++g_seen == g_target) ::raise(SIGKILL);
}
}  // namespace kill_detail

// `prepare` makes the starting state before each run; `operation` is what
// the child runs (it returns false on failure); `check` looks at what the
// killed child left, with the step number. Returns how many steps there are.
inline int kill_at_each_step(const std::function<void()>& prepare, const std::function<bool()>& operation,
                             const std::function<void(int step)>& check) {
    for (int step = 1; step < 200; ++step) {
        prepare();
        pid_t pid = ::fork();
        if (pid == 0) {
            kill_detail::g_target = step;
            kill_detail::g_seen = 0;
            set_crash_point_hook(&kill_detail::stop_here);
            bool ok = operation();
            ::_exit(ok ? 0 : 3);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        check(step);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the operation failed when run to its end";
            return step - 1;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ADD_FAILURE() << "the operation never ran to its end";
    return 0;
}

}  // namespace hm::core::testing
