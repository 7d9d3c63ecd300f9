// Tool lookup and the process runners.
//
// Sections:
//   tool lookup       resolve_tool, ytdlp_bundle_path, tool_available
//   spawning          pipes, posix_spawn attributes, killing and reaping
//   reader threads    collecting and streaming readers
//   runners           run_with_timeout, run_checked, run_streaming
#include "core/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/json.h"

// Finds external programs and runs them as child processes, capturing what they print. Each runner
// starts a child whose stdout and stderr are pipes, gives each pipe to its own reader thread so
// that neither can fill up and block the program, then waits for the process and joins the readers
// before using their results. A reader thread owns its descriptor from the moment it starts and
// closes it itself. Results live in shared state objects, so a runner that gives up early can
// detach its readers and return.
extern char** environ;

namespace hm::core {

// ---- tool lookup ----

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An absolute name replaces the folder altogether. Otherwise exactly one slash separates the two:
// "/opt" and "/opt/" both give "/opt/x" for the name "x".
std::string join_path(const std::string& folder, std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// Tried in this order, and the first folder that has the tool wins.
constexpr const char* kSearchFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

}  // namespace

// The binary sits in a folder of its own name, so on a non-ARM build the tools folder "/t" gives
// "/t/yt-dlp_linux/yt-dlp_linux". The path is only composed here; the caller checks that it
// exists.
std::string ytdlp_bundle_path(const std::string& tools_dir) {
#if defined(__aarch64__)
    return join_path(join_path(tools_dir, "yt-dlp_linux_aarch64"), "yt-dlp_linux_aarch64");
#else
    return join_path(join_path(tools_dir, "yt-dlp_linux"), "yt-dlp_linux");
#endif
}

// Only yt-dlp is looked for in the tools folder, first as the bundle and then as a plain file, so
// a copy there takes precedence over an installed one. When nothing is found the bare name comes
// back instead of an error. The result is therefore never proof that the tool exists;
// tool_available tells the two cases apart by looking for a slash.
std::string resolve_tool(std::string_view name, const std::string& tools_dir) {
    if (name == "yt-dlp") {
        std::string bundle = ytdlp_bundle_path(tools_dir);
        if (path_exists(bundle)) return bundle;
        std::string plain = join_path(tools_dir, "yt-dlp");
        if (path_exists(plain)) return plain;
    }
    for (const char* folder : kSearchFolders) {
        std::string candidate = join_path(folder, name);
        if (path_exists(candidate)) return candidate;
    }
    return std::string(name);
}

bool tool_available(std::string_view name, const std::string& tools_dir) {
    // A found tool is a path (relative when the tools folder is); only the
    // bare name is left to PATH.
    std::string resolved = resolve_tool(name, tools_dir);
    if (resolved.find('/') != std::string::npos) return true;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // Both outputs of the helper are discarded, since only its exit code matters.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string which = "/usr/bin/which";
    std::string arg(name);
    char* argv[] = {which.data(), arg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn takes an exact path and does no PATH search. The helper does that search itself,
    // using the environment passed on here. A failure comes back as the return value, not through
    // errno.
    int rc = posix_spawn(&pid, which.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal handled by this process can interrupt the wait, so EINTR means try again; giving up
    // there would leave the child unreaped.
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- spawning ----

namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// -1 means no forced failure. Being per thread, a value set by a test affects only readers started
// from that same thread.
thread_local int g_reader_starts_before_failure = -1;

// The read ends of the pipes, filled in by spawn_child only when it succeeds. From then on the
// caller must reap the pid and see that both descriptors get closed, either directly or by handing
// them to readers.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had been given the same number.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Answers 0 and the running child, or the errno of what failed. The pipes are
// close-on-exec from the start, so a child spawned by another thread at the
// same moment never inherits them (and cannot hold this run open).
int spawn_child(const std::string& program, const std::vector<std::string>& args,
                const std::optional<std::string>& working_dir, Child& child,
                const EnvironmentAdditions& extra_env = {}) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return err;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
        rc = posix_spawnattr_init(&attr);
        if (rc != 0) posix_spawn_file_actions_destroy(&actions);
    }
    // This early exit has its own cleanup because the shared cleanup further down destroys both
    // the actions and the attributes, which is only valid once both have been initialised.
    if (rc != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        return rc;
    }

    // From here the first failure sticks in rc and skips the remaining steps, so every outcome
    // reaches the single cleanup below. The child carries out the actions in the order they are
    // added. With stdin on /dev/null, a program that asks for input gets end of file instead of
    // waiting.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate made by dup2 does not carry the close-on-exec flag, so descriptors 1 and 2
    // survive into the program while the original pipe ends close.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (rc == 0 && working_dir) rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());

    // Own process group, so a time-out can end the program's children too;
    // default SIGPIPE and an empty mask whatever this process has set.
    sigset_t empty_mask, default_signals;
    sigemptyset(&empty_mask);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    // Group 0 means a new group whose id equals the child's pid, which is what lets kill_and_reap
    // address the group as -pid.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &default_signals);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    if (rc == 0) {
        std::vector<std::string> storage;
        storage.reserve(args.size() + 1);
        storage.push_back(program);
        for (const auto& a : args) storage.push_back(a);
        // argv needs writable, null-terminated strings. The pointers are taken only after storage
        // is complete, because growing the vector could move the strings.
        std::vector<char*> argv;
        argv.reserve(storage.size() + 1);
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // The inherited environment, with the additions replacing any
        // variable of the same name.
        std::vector<std::string> env_storage;
        std::vector<char*> envp;
        // Without additions envp stays empty and the child gets environ as it is.
        if (!extra_env.empty()) {
            for (char** e = environ; *e; ++e) {
                std::string_view entry(*e);
                bool replaced = false;
                // The '=' must follow the name directly. An addition called PATH replaces
                // "PATH=/bin" but leaves "PATHEXT=x" alone, since the character after its first
                // four is 'E'.
                for (const auto& [name, value] : extra_env)
                    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
                        replaced = true;
                if (!replaced) env_storage.emplace_back(entry);
            }
            for (const auto& [name, value] : extra_env) env_storage.push_back(name + "=" + value);
            // Taken in a separate pass once env_storage has stopped growing, for the same reason
            // as argv.
            for (auto& e : env_storage) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        // A name without a slash is searched for in PATH, so the bare name that resolve_tool falls
        // back to can still start.
        rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                          extra_env.empty() ? environ : envp.data());
        if (rc == 0) child.pid = pid;
    }

    // The write ends must be closed here whether or not the spawn worked. While this process held
    // them open, the readers would never see end of file and the joins in the runners would hang.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return rc;
    }
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return 0;
}

// Blocking wait; answers 0 or the errno of the failed wait.
int wait_child(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Kills the whole group, then waits so that no zombie remains. Call it only while the child has
// not been reaped: until then its pid cannot be given to another process.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the group could not be formed
    int status = 0;
    wait_child(pid, status);
}

// An empty result means the program did not exit by itself, for example because a signal killed
// it.
std::optional<int> exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

// ---- reader threads ----

// The test seam below makes the Nth reader start fail, so that the path that
// must kill and reap the running child can be exercised.
template <typename F>
std::optional<std::thread> start_reader(F&& body, std::string& error) {
    // A setting of 1 lets the first start through, counting down to 0, and the second start then
    // fails with EAGAIN, the error a real shortage of threads gives. Going back to -1 makes the
    // failure happen once.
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

// Returns 0 at end of file and -1 on a real error; the readers stop on either.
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

// Written by one reader thread and read by the runner only after joining it, which is why there is
// no lock.
struct CollectState {
    std::string data;
    bool failed = false;
};

void collect_reader(int fd, std::shared_ptr<CollectState> state) {
    try {
        char buf[65536];
        for (;;) {
            ssize_t n = read_some(fd, buf, sizeof buf);
            if (n <= 0) break;
            state->data.append(buf, static_cast<size_t>(n));
        }
    } catch (...) {
        // Partial output is dropped, so the runner sees either everything that was read or
        // nothing. Swapping with an empty string also gives the memory back, which helps if
        // running out of it was the cause.
        state->failed = true;
        std::string().swap(state->data);
        drain(fd);
    }
    ::close(fd);
}

struct StreamState {
    std::string tail;
    bool failed = false;
};

// UTF-8 continuation bytes have the form 10xxxxxx. In "é", bytes C3 A9, the second masks to 80 and
// matches, while C3 masks to C0 and does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Passes each piece of output to the callback as it arrives and keeps only the end of the text.
// The callback runs on this thread, so a slow one delays reading and can in turn hold up the
// program. If it throws, the exception stops here, the callback gets no more text and the tail is
// discarded.
void stream_reader(int fd, std::shared_ptr<const OutputCallback> on_output, std::shared_ptr<StreamState> state) {
    try {
        char buf[kStreamReadSize];
        for (;;) {
            ssize_t n = read_some(fd, buf, sizeof buf);
            if (n <= 0) break;
            std::string text = valid_utf8(std::string_view(buf, static_cast<size_t>(n)));
            if (on_output && *on_output) (*on_output)(text);
            state->tail += text;
            if (state->tail.size() > kStreamTailLimit) {
                // With 3 bytes over the limit, cut starts at 3 and moves on past continuation
                // bytes, so the tail never starts inside a character and may end up slightly
                // shorter than the limit.
                size_t cut = state->tail.size() - kStreamTailLimit;
                while (cut < state->tail.size() && is_continuation(state->tail[cut])) ++cut;
                state->tail.erase(0, cut);
            }
        }
    } catch (...) {
        state->failed = true;
        std::string().swap(state->tail);
        drain(fd);
    }
    ::close(fd);
}

// For messages only: nothing is quoted, so an argument containing a space looks like two.
std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out.push_back(' ');
        out += args[i];
    }
    return out;
}

}  // namespace

namespace test_hooks {
void fail_reader_start_after(int successful_starts) { g_reader_starts_before_failure = successful_starts; }
}  // namespace test_hooks

// ---- runners ----

Result<ToolOutput> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                    const std::optional<std::string>& working_dir,
                                    std::optional<std::chrono::milliseconds> limit,
                                    const EnvironmentAdditions& extra_env) {
    Child child;
    if (int err = spawn_child(program, args, working_dir, child, extra_env); err != 0)
        return make_error(valid_utf8("Failed to start " + program + ": " + os_error_text(err)));

    auto out_state = std::make_shared<CollectState>();
    auto err_state = std::make_shared<CollectState>();
    std::string thread_error;
    // The readers capture plain copies of the descriptors, because the Child is local to this call
    // and a detached reader can outlive it.
    int out_fd = child.out_fd, err_fd = child.err_fd;
    auto out_reader = start_reader([out_fd, out_state] { collect_reader(out_fd, out_state); }, thread_error);
    // No reader owns a descriptor yet, so both are closed here, and the running child is ended
    // before returning.
    if (!out_reader) {
        close_fd(child.out_fd);
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        return make_error("Could not read the output of " + program + ": " + thread_error);
    }
    auto err_reader = start_reader([err_fd, err_state] { collect_reader(err_fd, err_state); }, thread_error);
    if (!err_reader) {
        // Only the stderr end is closed here, as the stdout one now belongs to the first reader.
        // Detaching is required, since destroying a joinable std::thread terminates the process,
        // and joining could wait on another holder of the pipe.
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        out_reader->detach();
        return make_error("Could not read the output of " + program + ": " + thread_error);
    }

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    for (;;) {
        int status = 0;
        // WNOHANG makes this a poll, returning 0 while the program still runs. It comes before the
        // deadline check, so a program found to have finished counts as a result even if the limit
        // has just passed.
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == -1) {
            if (errno == EINTR) continue;
            int err = errno;
            out_reader->detach();
            err_reader->detach();
            return make_error(os_error_text(err));
        }
        if (r == child.pid) {
            // The program has ended but its last output may still be in the pipes. Joining waits
            // until both are read to the end, and only then may the states be read.
            out_reader->join();
            err_reader->join();
            ToolOutput output;
            // stdout is handed over byte for byte, while stderr is made valid UTF-8 because it
            // goes into error texts.
            if (!out_state->failed) output.stdout = std::move(out_state->data);
            if (!err_state->failed) output.stderr = valid_utf8(err_state->data);
            output.exit_code = exit_code_of(status);
            return output;
        }
        // Checked once per poll, so a run can exceed its limit by about one poll interval. Without
        // a limit there is no deadline and the loop goes on until the program ends.
        if (deadline && Clock::now() > *deadline) {
            kill_and_reap(child.pid);
            out_reader->detach();
            err_reader->detach();
            return make_error(valid_utf8(program + " timed out"));
        }
        std::this_thread::sleep_for(kRunPollInterval);
    }
}

Result<ToolOutput> run_checked(const std::string& program, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir, bool limited) {
    std::optional<std::chrono::milliseconds> limit;
    if (limited) limit = std::chrono::duration_cast<std::chrono::milliseconds>(kRunCheckedLimit);
    auto result = run_with_timeout(program, args, working_dir, limit);
    if (!result) return result;
    // A program killed by a signal has no exit code and counts as failed, just like a non-zero
    // one.
    if (result->exit_code && *result->exit_code == 0) return result;
    // Error texts end up in JSON replies; a non-UTF-8 file name among the
    // arguments must not make them unprintable.
    return make_error(valid_utf8("Command failed: " + program + " " + join_args(args) + "\n" + result->stderr));
}

std::string program_display_name(std::string_view program) {
    // The last normal component: empty ones and "." are skipped, ".." or a
    // bare root has no name.
    std::string_view last;
    size_t pos = 0;
    // The last part has no slash after it, so slash is set to the end and pos then moves past it,
    // ending the loop. "/usr/bin/tool/" gives "tool", because the empty part after the final slash
    // is skipped.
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

// Has no time limit and blocks until the program ends. Both readers share the one callback and may
// call it at the same moment from different threads, so it must cope with concurrent calls. After
// a normal return no more calls come, as both readers have been joined. After an error return a
// detached reader may still call it, and its shared pointer keeps the callback alive.
Result<StreamedOutput> run_streaming(const std::string& program, const std::vector<std::string>& args,
                                     std::shared_ptr<const OutputCallback> on_output) {
    Child child;
    if (int err = spawn_child(program, args, std::nullopt, child); err != 0)
        return make_error("Failed to start " + program_display_name(program) + ": " + os_error_text(err));

    auto out_state = std::make_shared<StreamState>();
    auto err_state = std::make_shared<StreamState>();
    std::string thread_error;
    int out_fd = child.out_fd, err_fd = child.err_fd;
    auto out_reader =
        start_reader([out_fd, on_output, out_state] { stream_reader(out_fd, on_output, out_state); }, thread_error);
    if (!out_reader) {
        close_fd(child.out_fd);
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        return make_error("Could not read the output of " + program_display_name(program) + ": " + thread_error);
    }
    auto err_reader =
        start_reader([err_fd, on_output, err_state] { stream_reader(err_fd, on_output, err_state); }, thread_error);
    if (!err_reader) {
        close_fd(child.err_fd);
        kill_and_reap(child.pid);
        out_reader->detach();
        return make_error("Could not read the output of " + program_display_name(program) + ": " + thread_error);
    }

    int status = 0;
    if (int err = wait_child(child.pid, status); err != 0) {
        out_reader->detach();
        err_reader->detach();
        return make_error(os_error_text(err));
    }
    out_reader->join();
    err_reader->join();
    StreamedOutput output;
    // A reader that failed leaves its tail at the default, while the exit code is still reported.
    if (!out_state->failed) output.stdout_tail = std::move(out_state->tail);
    if (!err_state->failed) output.stderr_tail = std::move(err_state->tail);
    output.exit_code = exit_code_of(status);
    return output;
}

}  // namespace hm::core
