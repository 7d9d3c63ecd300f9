// Tool lookup and the process runners.
//
// Sections:
//   tool lookup       resolve_tool, ytdlp_bundle_path, tool_available
//   spawning          pipes, fork and exec, killing and reaping
//   reader threads    collecting and streaming readers
//   runners           run_with_timeout, run_checked, run_streaming
#include "core/media/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/file_system.h"
#include "core/base/json.h"

extern char** environ;

namespace hm::core {

// ---- tool lookup ----

namespace {

constexpr const char* kSearchFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

std::mutex g_stand_in_mutex;
std::map<std::string, std::string, std::less<>> g_stand_ins;

}  // namespace

namespace test_hooks {
void stand_in_tool(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_stand_in_mutex);
    if (path.empty())
        g_stand_ins.erase(name);
    else
        g_stand_ins[name] = path;
}
}  // namespace test_hooks

namespace {

// Written only before any thread starts, read by every start after.
std::vector<std::string>& own_environment_names() {
    static std::vector<std::string> names;
    return names;
}

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

}  // namespace

void set_own_environment(const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str())) return;
    if (setenv(name.c_str(), value.c_str(), 0) == 0) own_environment_names().push_back(name);
}

std::vector<std::string> child_environment(const EnvironmentAdditions& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool dropped = false;
        for (const auto& name : own_environment_names()) dropped = dropped || names_variable(entry, name);
        for (const auto& [name, value] : extra) dropped = dropped || names_variable(entry, name);
        if (!dropped) env.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

std::string ytdlp_bundle_path(const std::string& tools_dir) {
#if defined(__aarch64__)
    return join_path(join_path(tools_dir, "yt-dlp_linux_aarch64"), "yt-dlp_linux_aarch64");
#else
    return join_path(join_path(tools_dir, "yt-dlp_linux"), "yt-dlp_linux");
#endif
}

std::string resolve_tool(std::string_view name, const std::string& tools_dir) {
    {
        std::lock_guard<std::mutex> lock(g_stand_in_mutex);
        if (auto it = g_stand_ins.find(name); it != g_stand_ins.end()) return it->second;
    }
    if (name == "yt-dlp") {
        std::string bundle = ytdlp_bundle_path(tools_dir);
        if (exists_following_links(bundle)) return bundle;
        std::string plain = join_path(tools_dir, "yt-dlp");
        if (exists_following_links(plain)) return plain;
    }
    for (const char* folder : kSearchFolders) {
        std::string candidate = join_path(folder, name);
        if (exists_following_links(candidate)) return candidate;
    }
    return std::string(name);
}

bool tool_available(std::string_view name, const std::string& tools_dir) {
    // A found tool is a path (relative when the tools folder is); only the
    // bare name is left to PATH.
    std::string resolved = resolve_tool(name, tools_dir);
    if (resolved.find('/') != std::string::npos) return true;
    auto run = run_with_timeout("/usr/bin/which", {std::string(name)}, std::nullopt, tool_limits().which);
    return run.ok() && run->exit_code == 0;
}

// ---- spawning ----

namespace {

std::string os_error_text(int err) {
    return std::system_category().message(err);
}

thread_local int g_reader_starts_before_failure = -1;

// Every child the runners started and have not reaped yet (each leads its
// own process group), and the working paths of unfinished work: what the
// program's end has to stop and remove.
std::mutex g_runs_mutex;
std::set<pid_t> g_running;
std::multiset<std::string> g_working_paths;
bool g_exiting = false;

std::mutex g_limits_mutex;
ToolLimits g_limits;

int reap_child(pid_t pid, int& status);

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Where a program name is looked for, as posix_spawnp and execvp look: a
// name with a slash is used as it is, any other is tried in each folder of
// PATH in turn (an empty entry is the working folder).
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> out;
    if (program.empty()) return out;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    for (;;) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        out.push_back(folder.empty() ? "./" + program : std::string(folder) + "/" + program);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return out;
}

// Everything the child needs between fork and exec, made beforehand: the
// child of a process with threads may only make system calls.
struct ExecPlan {
    std::vector<const char*> candidates;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;
    pid_t parent = 0;
    int null_fd = -1, out_fd = -1, err_fd = -1, report_fd = -1;
};

constexpr int kFirstFreeFd = 4;  // above the three streams and the report pipe

// Tells the parent why the child could not become the program, and ends.
[[noreturn]] void exec_failed(int report_fd, int err) {
    while (::write(report_fd, &err, sizeof err) == -1 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child's side of a start. No allocation and no lock: another thread of
// the parent may have held one at the fork.
[[noreturn]] void become_program(ExecPlan& plan) {
    // The program ends when this process does, however it ends: the
    // kernel sends it SIGKILL. (The signal follows the thread that forked,
    // which waits for the run to end, so it never comes early.) The parent
    // may have died before the request took hold.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) exec_failed(plan.report_fd, errno);
    if (::getppid() != plan.parent) ::_exit(127);
    // Own process group, so a time-out can end the program's children too.
    if (::setpgid(0, 0) != 0) exec_failed(plan.report_fd, errno);
    // Every source is moved above the numbers it is copied to, so no copy
    // overwrites another source.
    for (int* fd : {&plan.report_fd, &plan.null_fd, &plan.out_fd, &plan.err_fd}) {
        if (*fd >= kFirstFreeFd) continue;
        const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
        if (moved < 0) exec_failed(plan.report_fd, errno);
        *fd = moved;
    }
    if (::dup2(plan.null_fd, 0) < 0 || ::dup2(plan.out_fd, 1) < 0 || ::dup2(plan.err_fd, 2) < 0 ||
        ::dup2(plan.report_fd, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0)
        exec_failed(plan.report_fd, errno);
    plan.report_fd = 3;
    // The program gets its three streams and nothing else: whatever this
    // process holds open (the library database and its -wal and -shm, the
    // library's lock, a library's descriptor that lacks close-on-exec) stays
    // here, and a child that outlives us keeps none of it.
    if (::close_range(kFirstFreeFd, ~0U, 0) != 0) {
        rlimit limit{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                                : 1 << 16;
        for (rlim_t fd = kFirstFreeFd; fd < last; ++fd) ::close(static_cast<int>(fd));
    }
    if (plan.working_dir && ::chdir(plan.working_dir) != 0) exec_failed(plan.report_fd, errno);
    // Default dispositions for what this process handles (a handler of ours
    // must not run in the child) and for SIGPIPE, and an empty mask, whatever
    // this process has set.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        const bool handled = (current.sa_flags & SA_SIGINFO)
                                 ? current.sa_sigaction != nullptr
                                 : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (handled || sig == SIGPIPE) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            ::sigaction(sig, &fallback, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp: a folder that does not have it, or may not be searched, is
    // passed over; a refusal is reported when nothing else was found.
    int err = ENOENT;
    bool refused = false;
    for (const char* candidate : plan.candidates) {
        ::execve(candidate, plan.argv, plan.envp);
        err = errno;
        if (err == EACCES) {
            refused = true;
            continue;
        }
        if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT) break;
    }
    exec_failed(plan.report_fd, refused && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
}

// Answers 0 and the running child, or the errno of what failed. The pipes are
// close-on-exec from the start, so a child spawned by another thread at the
// same moment never inherits them (and cannot hold this run open). Started
// with fork and exec rather than posix_spawn, because only the child itself
// can ask to end with this process.
int spawn_child(const std::string& program, const std::vector<std::string>& args,
                const std::optional<std::string>& working_dir, Child& child,
                const EnvironmentAdditions& extra_env = {}) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};
    int null_fd = -1;
    auto close_all = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0],
                        &report_pipe[1], &null_fd})
            close_fd(*fd);
    };
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(report_pipe, O_CLOEXEC) != 0 || (null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        int err = errno;
        close_all();
        return err;
    }

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    for (const auto& a : args) storage.push_back(a);
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = child_environment(extra_env);
    std::vector<char*> envp;
    envp.reserve(env_storage.size() + 1);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::vector<std::string> candidates = exec_candidates(program);

    ExecPlan plan;
    for (const auto& c : candidates) plan.candidates.push_back(c.c_str());
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.working_dir = working_dir ? working_dir->c_str() : nullptr;
    plan.parent = ::getpid();
    plan.null_fd = null_fd;
    plan.out_fd = out_pipe[1];
    plan.err_fd = err_pipe[1];
    plan.report_fd = report_pipe[1];

    int rc = 0;
    {
        // Started and registered in one step, so the program's end either
        // sees the child or refuses to start it.
        std::lock_guard<std::mutex> lock(g_runs_mutex);
        if (g_exiting) {
            rc = ECANCELED;
        } else {
            // No handler of ours may run in the child before it has put the
            // defaults back.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            const pid_t pid = ::fork();
            if (pid == 0) become_program(plan);
            const int fork_error = errno;
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            if (pid < 0) {
                rc = fork_error;
            } else {
                // Also here, so the group exists however soon it is killed.
                ::setpgid(pid, pid);
                child.pid = pid;
                g_running.insert(pid);
            }
        }
    }
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report_pipe[1]);
    close_fd(null_fd);
    if (rc == 0) {
        // Closed by a successful exec; an errno when the program could not
        // be started.
        int err = 0;
        ssize_t n;
        while ((n = ::read(report_pipe[0], &err, sizeof err)) == -1 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof err)) {
            int status = 0;
            reap_child(child.pid, status);
            child.pid = -1;
            rc = err != 0 ? err : ECHILD;
        }
    }
    close_fd(report_pipe[0]);
    if (rc != 0) {
        close_all();
        return rc;
    }
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return 0;
}

// Reaps a child that has ended (or been killed). It leaves the registry
// first: until it is reaped its pid cannot be reused, so the program's end
// never signals a stranger.
int reap_child(pid_t pid, int& status) {
    {
        std::lock_guard<std::mutex> lock(g_runs_mutex);
        g_running.erase(pid);
    }
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the group could not be formed
}

void kill_and_reap(pid_t pid) {
    kill_group(pid);
    int status = 0;
    reap_child(pid, status);
}

std::optional<int> exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

// ---- reader threads ----

// The test seam below makes the Nth reader start fail, so that the path that
// must kill and reap the running child can be exercised.
template <typename F>
std::optional<std::thread> start_reader(F&& body, std::string& error) {
    if (g_reader_starts_before_failure == 0) {
        g_reader_starts_before_failure = -1;
        error = os_error_text(EAGAIN);
        return std::nullopt;
    }
    if (g_reader_starts_before_failure > 0) --g_reader_starts_before_failure;
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
        error = os_error_text(e.code().value());
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

ssize_t read_some(int fd, char* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Keeps reading after a failure of its own (memory, callback), throwing the
// bytes away, so the program never blocks on a full pipe.
void drain(int fd) {
    char buf[8192];
    while (read_some(fd, buf, sizeof buf) > 0) {
    }
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Keeps the last `limit` bytes at most, starting on a whole character.
void keep_tail(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t cut = text.size() - limit;
    while (cut < text.size() && is_continuation(text[cut])) ++cut;
    text.erase(0, cut);
}

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How one stream of a run is read.
struct StreamSpec {
    bool keep_whole = false;  // every byte up to total_limit; else the tail
    size_t tail_limit = kStreamTailLimit;
    size_t total_limit = kCollectedOutputLimit;  // past it the run fails
    bool decode_reads = false;                   // each read decoded and handed to the callback
    std::shared_ptr<const OutputCallback> on_output;
    OutputSink sink;  // every read handed on, nothing kept
};

struct StreamState {
    std::string data;
    size_t total = 0;
    std::atomic<bool> failed{false};
    std::atomic<bool> over{false};
    std::atomic<bool> done{false};
    // Set once, before `refused` is raised: why the sink stopped the run.
    std::string refusal;
    std::atomic<bool> refused{false};
};

void read_stream(int fd, const StreamSpec& spec, const std::shared_ptr<StreamState>& state,
                 const std::shared_ptr<std::atomic<int64_t>>& last_output) {
    try {
        std::vector<char> buf(spec.decode_reads ? kStreamReadSize : 65536);
        for (;;) {
            ssize_t n = read_some(fd, buf.data(), buf.size());
            if (n <= 0) break;
            last_output->store(steady_now_ns());
            state->total += static_cast<size_t>(n);
            if (state->over || state->failed) continue;
            if (spec.sink) {
                spec.sink(buf.data(), static_cast<size_t>(n));
                continue;
            }
            if (state->total > spec.total_limit) {
                std::string().swap(state->data);
                state->over = true;
                continue;
            }
            if (spec.decode_reads) {
                std::string text = valid_utf8(std::string_view(buf.data(), static_cast<size_t>(n)));
                if (spec.on_output && *spec.on_output) (*spec.on_output)(text);
                state->data += text;
            } else {
                state->data.append(buf.data(), static_cast<size_t>(n));
            }
            if (!spec.keep_whole) keep_tail(state->data, spec.tail_limit);
        }
    } catch (const OutputRefused& refused) {
        state->failed = true;
        std::string().swap(state->data);
        state->refusal = refused.what();
        state->refused = true;
        // The run stops the program, which closes the pipe.
        drain(fd);
    } catch (...) {
        state->failed = true;
        std::string().swap(state->data);
        drain(fd);
    }
    ::close(fd);
    state->done = true;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out.push_back(' ');
        out += args[i];
    }
    return out;
}

// One run of every runner: start, read both streams, watch the limits.
struct RunSetup {
    std::string name;  // how errors name the program
    std::optional<std::string> working_dir;
    std::optional<std::chrono::milliseconds> limit;
    std::optional<std::chrono::milliseconds> silence;
    EnvironmentAdditions extra_env;
    StreamSpec out;
    StreamSpec err;
};

struct FinishedRun {
    std::shared_ptr<StreamState> out;
    std::shared_ptr<StreamState> err;
    int status = 0;
};

Result<FinishedRun> run_process(const std::string& program, const std::vector<std::string>& args,
                                const RunSetup& setup) {
    Child child;
    if (int err = spawn_child(program, args, setup.working_dir, child, setup.extra_env); err != 0)
        return make_error(valid_utf8("Failed to start " + setup.name + ": " + os_error_text(err)));

    FinishedRun run{std::make_shared<StreamState>(), std::make_shared<StreamState>(), 0};
    auto last_output = std::make_shared<std::atomic<int64_t>>(steady_now_ns());
    std::string thread_error;
    int out_fd = child.out_fd, err_fd = child.err_fd;
    auto out_reader = start_reader([out_fd, spec = setup.out, state = run.out,
                                    last_output] { read_stream(out_fd, spec, state, last_output); },
                                   thread_error);
    if (!out_reader) {
        close_fd(child.out_fd);
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        return make_error(valid_utf8("Could not read the output of " + setup.name + ": " + thread_error));
    }
    auto err_reader = start_reader([err_fd, spec = setup.err, state = run.err,
                                    last_output] { read_stream(err_fd, spec, state, last_output); },
                                   thread_error);
    if (!err_reader) {
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        out_reader->detach();
        return make_error(valid_utf8("Could not read the output of " + setup.name + ": " + thread_error));
    }
    auto abandon = [&](const std::string& text) -> Result<FinishedRun> {
        kill_and_reap(child.pid);
        out_reader->detach();
        err_reader->detach();
        return make_error(valid_utf8(text));
    };

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (setup.limit) deadline = Clock::now() + *setup.limit;

    bool ended = false;
    for (;;) {
        if (!ended) {
            // Noticed without reaping, so the group id stays ours while the
            // rest of the group is stopped.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1) {
                if (errno == EINTR) continue;
                int err = errno;
                {
                    std::lock_guard<std::mutex> lock(g_runs_mutex);
                    g_running.erase(child.pid);
                }
                out_reader->detach();
                err_reader->detach();
                return make_error(os_error_text(err));
            }
            if (info.si_pid == child.pid) {
                ended = true;
                // Whatever it left running in its group would hold the pipes
                // open and outlive the run.
                ::kill(-child.pid, SIGKILL);
            }
        }
        if (run.out->over || run.err->over) return abandon(setup.name + " wrote more output than expected");
        if (run.out->refused) return abandon(run.out->refusal);
        if (ended && run.out->done && run.err->done) {
            reap_child(child.pid, run.status);
            out_reader->join();
            err_reader->join();
            return run;
        }
        const auto now = Clock::now();
        if (deadline && now > *deadline) return abandon(setup.name + " timed out");
        if (setup.silence && steady_now_ns() - last_output->load() >
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(*setup.silence).count())
            return abandon(setup.name + " stopped writing output");
        std::this_thread::sleep_for(kRunPollInterval);
    }
}

}  // namespace

namespace test_hooks {
void fail_reader_start_after(int successful_starts) {
    g_reader_starts_before_failure = successful_starts;
}
}  // namespace test_hooks

// ---- limits ----

ToolLimits tool_limits() {
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    return g_limits;
}

void set_tool_limits(const ToolLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    g_limits = limits;
}

std::chrono::milliseconds media_run_limit(std::chrono::milliseconds base, double sound_seconds,
                                          const ToolLimits& limits) {
    // Capped so the sum stays a duration the clock can add (a row can claim
    // any length); 30 years is still no limit a valid sound meets.
    constexpr double kMaxSeconds = 1e9;
    double extra = 0;
    if (std::isfinite(sound_seconds) && sound_seconds > 0 && limits.media_seconds_per_second > 0)
        extra = std::min(sound_seconds * limits.media_seconds_per_second, kMaxSeconds);
    return base + std::chrono::milliseconds(static_cast<int64_t>(std::ceil(extra * 1000.0)));
}

std::chrono::milliseconds probe_run_limit(uint64_t file_bytes, const ToolLimits& limits) {
    const uint64_t mib = (file_bytes + (uint64_t{1} << 20) - 1) >> 20;
    return limits.probe +
           limits.probe_per_mib * static_cast<int64_t>(std::min<uint64_t>(mib, uint64_t{1} << 30));
}

// ---- runners ----

Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const std::optional<std::string>& working_dir,
                                    std::optional<std::chrono::milliseconds> limit,
                                    const EnvironmentAdditions& extra_env) {
    RunOptions options;
    options.working_dir = working_dir;
    options.limit = limit;
    options.extra_env = extra_env;
    return run_with_timeout(program, args, options);
}

Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options) {
    RunSetup setup;
    setup.name = program;
    setup.working_dir = options.working_dir;
    setup.limit = options.limit;
    setup.silence = options.silence;
    setup.extra_env = options.extra_env;
    setup.out.keep_whole = true;
    setup.out.total_limit = options.stdout_sink ? SIZE_MAX : options.stdout_limit;
    setup.out.sink = options.stdout_sink;
    setup.err.tail_limit = kErrorTailLimit;
    setup.err.total_limit = kErrorOutputLimit;
    auto run = run_process(program, args, setup);
    if (!run) return make_error(run.error());
    if (options.stdout_sink && run->out->failed)
        return make_error(valid_utf8("Could not read the output of " + program));
    ToolOutput output;
    if (!run->out->failed) output.stdout = std::move(run->out->data);
    if (!run->err->failed) output.stderr = valid_utf8(run->err->data);
    output.exit_code = exit_code_of(run->status);
    return output;
}

Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir, bool limited) {
    RunOptions options;
    options.working_dir = working_dir;
    if (limited) options.limit = std::chrono::duration_cast<std::chrono::milliseconds>(kRunCheckedLimit);
    return run_checked(program, args, options);
}

Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
    auto result = run_with_timeout(program, args, options);
    if (!result) return result;
    if (result->exit_code && *result->exit_code == 0) return result;
    // Error texts end up in JSON replies; a non-UTF-8 file name among the
    // arguments must not make them unprintable.
    return make_error(
        valid_utf8("Command failed: " + program + " " + join_args(args) + "\n" + result->stderr));
}

std::string program_display_name(std::string_view program) {
    // The last normal component: empty ones and "." are skipped, ".." or a
    // bare root has no name.
    std::string_view last;
    size_t pos = 0;
    while (pos <= program.size()) {
        size_t slash = program.find('/', pos);
        if (slash == std::string_view::npos) slash = program.size();
        std::string_view part = program.substr(pos, slash - pos);
        if (!part.empty() && part != ".") last = part;
        pos = slash + 1;
    }
    if (last == "..") return "";
    return valid_utf8(last);
}

Result<StreamedOutput> run_streaming(const std::string& program, const std::vector<std::string>& args,
                                     std::shared_ptr<const OutputCallback> on_output) {
    const ToolLimits limits = tool_limits();
    RunSetup setup;
    setup.name = program_display_name(program);
    setup.limit = limits.conversion;
    setup.silence = limits.silence;
    for (StreamSpec* spec : {&setup.out, &setup.err}) {
        spec->decode_reads = true;
        spec->on_output = on_output;
        spec->tail_limit = kStreamTailLimit;
        spec->total_limit = kStreamedOutputLimit;
    }
    auto run = run_process(program, args, setup);
    if (!run) return make_error(run.error());
    StreamedOutput output;
    if (!run->out->failed) output.stdout_tail = std::move(run->out->data);
    if (!run->err->failed) output.stderr_tail = std::move(run->err->data);
    output.exit_code = exit_code_of(run->status);
    return output;
}

// ---- the program's end ----

void stop_tool_runs_for_exit() {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(g_runs_mutex);
        g_exiting = true;
        for (pid_t pid : g_running) kill_group(pid);
        paths.assign(g_working_paths.begin(), g_working_paths.end());
    }
    for (const auto& path : paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

WorkingPath::WorkingPath(std::string path) {
    reset(std::move(path));
}

WorkingPath::~WorkingPath() {
    reset();
}

void WorkingPath::reset(std::string path) {
    std::lock_guard<std::mutex> lock(g_runs_mutex);
    if (!path_.empty()) {
        auto it = g_working_paths.find(path_);
        if (it != g_working_paths.end()) g_working_paths.erase(it);
    }
    path_ = std::move(path);
    if (!path_.empty()) g_working_paths.insert(path_);
}

size_t running_tool_count() {
    std::lock_guard<std::mutex> lock(g_runs_mutex);
    return g_running.size();
}

}  // namespace hm::core
