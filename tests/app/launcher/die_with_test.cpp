// die_with_test PARENT_PID PROGRAM [ARGUMENT...]
//
// Runs PROGRAM in its own place (exec, same pid) after asking the kernel to
// send it SIGTERM when the test process that started it dies, so a test that
// crashes or is killed by its time limit leaves no X server or program
// behind. A spawn cannot ask for that itself; this is the step between.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: die_with_test PARENT_PID PROGRAM [ARGUMENT...]\n");
        return 127;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The test may have died before the request above took hold.
    if (getppid() != pid_t(std::atol(argv[1]))) return 127;
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "could not start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
