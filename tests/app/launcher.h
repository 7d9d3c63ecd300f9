// The one launcher of the tests: every X server and every program a test
// starts goes through here.
//
// - An X server (Xvfb) takes a free display itself and says which
//   (-displayfd): no scan for a free number, so starts at the same moment
//   never race for one. Each server has an authority file of its own with a
//   random cookie.
// - Programs are spawned (posix_spawn: nothing runs between fork and exec in
//   a test process that already has threads), each in a process group of
//   its own, and their end is watched (the child is ours to reap), so a
//   failure says how the program ended and what it printed.
// - A start that must show something (a window, a window manager) and
//   ended first or showed nothing within a guard is started once more; when
//   that one fails too the words say what happened: "exited at once with
//   status N", "killed by signal …", "hung: no window after N s".
// - Servers and programs end with the test process, even when it crashes:
//   they are spawned through a small step (die_with_test) that asks the
//   kernel for SIGTERM when their parent goes, from one thread that lives
//   as long as the process (that signal follows the thread that spawned).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hm::testing {

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls `done` until it holds; the limit is only a guard against a hang.
inline bool wait_until(const std::function<bool()>& done, int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pause_ms(50);
    }
    return true;
}

// The environment of this process with `vars` (NAME=value) put in, each
// replacing a variable of the same name.
inline std::vector<std::string> environment_with(const std::vector<std::string>& vars) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& v : vars) {
        const std::string name = v.substr(0, v.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(v);
    }
    return env;
}

// How a child ended, from its wait status.
inline std::string ended_words(int wait_status) {
    if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        const char* abbrev = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) + " (SIG" + (abbrev ? abbrev : "?") + ")";
    }
    return "ended with wait status " + std::to_string(wait_status);
}

namespace launch_detail {

// The one thread that spawns: it waits for work as long as the process
// lives, so the parent-death signal of what it started comes only when the
// whole test process goes.
class SpawnThread {
public:
    static SpawnThread& get() {
        static SpawnThread* t = new SpawnThread();
        return *t;
    }
    void run(const std::function<void()>& job) {
        bool done = false;
        std::unique_lock lock(m_);
        jobs_.push_back({&job, &done});
        work_.notify_one();
        finished_.wait(lock, [&] { return done; });
    }

private:
    struct Job {
        const std::function<void()>* fn;
        bool* done;
    };
    SpawnThread() {
        std::thread([this] {
            std::unique_lock lock(m_);
            for (;;) {
                work_.wait(lock, [&] { return !jobs_.empty(); });
                Job j = jobs_.front();
                jobs_.pop_front();
                lock.unlock();
                (*j.fn)();
                lock.lock();
                *j.done = true;
                finished_.notify_all();
            }
        }).detach();
    }
    std::mutex m_;
    std::condition_variable work_, finished_;
    std::deque<Job> jobs_;
};

}  // namespace launch_detail

struct SpawnOptions {
    // Standard output and error go to this file; inherited when empty.
    std::string out;
    // Standard output goes nowhere (standard error still to `out`).
    bool quiet_stdout = false;
    std::vector<std::string> vars;  // NAME=value, added to the environment
    // Ends with the test process (SIGTERM when it goes).
    bool die_with_test = true;
    // A descriptor the program gets as its descriptor 3.
    int pass_fd = -1;
};

// A started program: its pid, where its output went and, once it ended,
// how.
class Child {
public:
    pid_t pid = -1;
    std::string out;
    std::string start_error;  // why it could not be started at all

    bool started() const { return pid > 0; }
    // Whether it still runs; reaps it when it ended.
    bool running() {
        if (pid <= 0 || status_) return false;
        int s = 0;
        const pid_t r = waitpid(pid, &s, WNOHANG);
        if (r == pid) status_ = s;
        if (r < 0) status_ = -1;  // reaped elsewhere: its end is not ours to know
        return !status_;
    }
    // Waits at most `guard_seconds` for its end; false when it still runs.
    bool wait_end(double guard_seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard_seconds);
        while (running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pause_ms(20);
        }
        return true;
    }
    // SIGTERM to its process group, SIGKILL when it has not ended after
    // `guard_seconds`; reaped either way.
    void stop(double guard_seconds = 10) {
        if (pid <= 0 || !running()) return;
        kill(-pid, SIGTERM);
        if (wait_end(guard_seconds)) return;
        kill(-pid, SIGKILL);
        wait_end(30);
    }
    bool ended() const { return status_.has_value(); }
    // The exit status, or -1 when it did not exit by itself.
    int exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
    bool killed_by_signal() const { return status_ && *status_ != -1 && WIFSIGNALED(*status_); }
    std::string how_it_ended() const {
        if (!status_) return "still running";
        if (*status_ == -1) return "ended (its status was taken elsewhere)";
        return ended_words(*status_);
    }
    std::string output() const { return out.empty() ? std::string() : slurp(out); }

private:
    std::optional<int> status_;
};

// Starts `args` (the first looked up on PATH) in a process group of its own.
inline Child spawn(const std::vector<std::string>& args, const SpawnOptions& o = {}) {
    Child c;
    c.out = o.out;
    std::vector<std::string> all;
#ifdef HM_DIE_WITH_TEST
    if (o.die_with_test) all = {HM_DIE_WITH_TEST, std::to_string(getpid())};
#endif
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(o.vars);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!o.out.empty()) {
        posix_spawn_file_actions_addopen(&fa, 2, o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND,
                                         0644);
        if (o.quiet_stdout)
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&fa, 2, 1);
    }
    if (o.pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, o.pass_fd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = 0;
    launch_detail::SpawnThread::get().run(
        [&] { rc = posix_spawnp(&c.pid, argv[0], &fa, &attr, argv.data(), envp.data()); });
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        c.pid = -1;
        c.start_error = "could not start " + args.front() + ": " + std::strerror(rc);
    }
    return c;
}

// Watches a started program until `shown` holds: "" once it does, else what
// happened, in words, with its output. A program that ended or hung is left
// stopped and reaped.
inline std::string watch_start(Child& c, const std::function<bool()>& shown, int guard_seconds,
                               const std::string& missing = "no window") {
    if (!c.started()) return c.start_error;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    for (;;) {
        if (shown()) return "";
        if (!c.running()) {
            const std::string how = c.how_it_ended();
            const std::string words = how.rfind("exited", 0) == 0 ? "exited at once" + how.substr(6) : how;
            return words + "; its output:\n" + c.output();
        }
        if (std::chrono::steady_clock::now() > end) {
            c.stop();
            return "hung: " + missing + " after " + std::to_string(guard_seconds) + " s; its output:\n" +
                   c.output();
        }
        pause_ms(50);
    }
}

// Runs `attempt` (a start and its watch: "" when it came up, else words) and
// once more when it failed; the words of both when the second failed too.
inline ::testing::AssertionResult twice(const std::string& what,
                                        const std::function<std::string()>& attempt) {
    const std::string first = attempt();
    if (first.empty()) return ::testing::AssertionSuccess();
    const std::string second = attempt();
    if (second.empty()) {
        std::cerr << what << " was started again; the first start " << first << "\n";
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << what << " did not come up.\nFirst start: " << first << "\nStarted again: " << second;
}

// A virtual X server of the test's own.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Starts Xvfb with its files in `dir`; `screen` is "WxHxD". Bounded by
    // `guard_seconds` for it to report its display.
    ::testing::AssertionResult start(const std::string& dir, const std::string& screen = "1280x1024x24",
                                     int guard_seconds = 60) {
        return twice("The X server (Xvfb)", [&] { return start_once(dir, screen, guard_seconds); });
    }

    const std::string& name() const { return name_; }  // ":N"
    int number() const { return number_; }
    const std::string& authority() const { return auth_; }
    pid_t pid() const { return server_.pid; }
    bool running() { return server_.running(); }
    // What a program needs to join this display. There is no session bus:
    // without an address, libdbus (SDL asks it at start) forks to autolaunch
    // one over X, and under the sanitizer that child can stop for good on an
    // allocator lock another thread held at the fork, the start with it. A
    // bus that is not there fails at once instead.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + name_, "XAUTHORITY=" + auth_,
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + auth_ + ".no-bus"};
    }

    // Whether a client made a top-level window (shown or hidden); for a
    // display without a window manager. Asked over a connection of the
    // launcher's own, with the server's cookie (xcb: no process-wide state).
    bool has_window() {
        if (!watch_) {
            char kind[] = "MIT-MAGIC-COOKIE-1";
            xcb_auth_info_t auth{int(sizeof kind - 1), kind, int(cookie_.size()), cookie_.data()};
            int screen = 0;
            watch_ = xcb_connect_to_display_with_auth_info(name_.c_str(), &auth, &screen);
            if (xcb_connection_has_error(watch_)) {
                xcb_disconnect(watch_);
                watch_ = nullptr;
                return false;
            }
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch_)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(watch_, xcb_query_tree(watch_, root), nullptr);
        const bool any = tree && xcb_query_tree_children_length(tree) > 0;
        std::free(tree);
        return any;
    }

    void stop() {
        if (watch_) xcb_disconnect(watch_);
        watch_ = nullptr;
        server_.stop();
        server_ = Child();
        if (!auth_.empty()) std::remove(auth_.c_str());
    }

private:
    std::string start_once(const std::string& dir, const std::string& screen, int guard_seconds) {
        stop();
        static std::atomic<int> count{0};
        const std::string n = std::to_string(getpid()) + "-" + std::to_string(++count);
        auth_ = dir + "/xauthority-" + n;
        if (!write_authority()) return "could not write " + auth_ + ": " + std::strerror(errno);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
        // Above the standard three, so the spawn's copy to 3 is a real copy
        // (one without close-on-exec).
        const int w = fcntl(p[1], F_DUPFD_CLOEXEC, 10);
        close(p[1]);
        SpawnOptions o;
        o.out = dir + "/xvfb-" + n + ".txt";
        o.pass_fd = w;
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-auth", auth_, "-nolisten", "tcp",
                                         // No reset when the last client goes: a watch that
                                         // looks in before the program connects is no reason
                                         // to start the server over under it.
                                         "-noreset"};
        if (!screen.empty()) args.insert(args.end(), {"-screen", "0", screen});
        server_ = spawn(args, o);
        close(w);
        std::string number;
        std::string failure;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
        while (server_.started() && number.find('\n') == std::string::npos) {
            pollfd pfd{p[0], POLLIN, 0};
            const int ready = poll(&pfd, 1, 100);
            if (ready > 0) {
                char buf[32];
                const ssize_t got = read(p[0], buf, sizeof buf);
                if (got > 0) {
                    number.append(buf, size_t(got));
                    continue;
                }
                if (got == 0) {
                    server_.wait_end(10);
                    failure =
                        "Xvfb " + at_once(server_.how_it_ended()) + "; its output:\n" + server_.output();
                    break;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                failure = "Xvfb hung: no display after " + std::to_string(guard_seconds) +
                          " s; its output:\n" + server_.output();
                break;
            }
        }
        close(p[0]);
        if (!server_.started()) return server_.start_error;
        if (!failure.empty()) {
            stop();
            return failure;
        }
        number_ = std::atoi(number.c_str());
        name_ = ":" + std::to_string(number_);
        return "";
    }

    static std::string at_once(const std::string& how) {
        return how.rfind("exited", 0) == 0 ? "exited at once" + how.substr(6) : how;
    }

    // One entry that any display number and host match (family "wild",
    // empty number), so it can be written before the server has chosen
    // its display.
    bool write_authority() {
        cookie_.assign(16, '\0');
        if (getrandom(cookie_.data(), cookie_.size(), 0) != ssize_t(cookie_.size())) return false;
        std::string data;
        auto field = [&](const std::string& s) {
            data += char(s.size() >> 8);
            data += char(s.size() & 0xFF);
            data += s;
        };
        data += "\xFF\xFF";  // FamilyWild
        field("");
        field("");
        field("MIT-MAGIC-COOKIE-1");
        field(cookie_);
        const int fd = ::open(auth_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
        ::close(fd);
        return ok;
    }

    Child server_;
    xcb_connection_t* watch_ = nullptr;
    std::string name_, auth_, cookie_;
    int number_ = -1;
};

}  // namespace hm::testing
