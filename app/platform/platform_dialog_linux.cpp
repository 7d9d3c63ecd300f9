// The open-file dialog: zenity or kdialog as a child process on a helper
// thread; the result is handed back to the main thread by the frame update.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "app/platform/platform.h"
#include "core/media/tools.h"

namespace hm::app::platform {

namespace {

struct Outcome {
    bool chosen = false;
    std::vector<std::string> paths;
    std::string error;  // set when the dialog could not be shown
};

struct DialogState {
    std::mutex mutex;
    bool open = false;               // from open_file_dialog until delivery
    std::optional<Outcome> outcome;  // written by the helper thread
    FileDialogCallback on_chosen;    // main thread only
    FileDialogFailure on_failed;     // main thread only
};

DialogState& state() {
    // Never destroyed: a helper thread may still finish during exit.
    static DialogState* s = new DialogState;
    return *s;
}

// The first executable `name` in PATH, or "" when there is none. The
// dialog is searched in PATH on purpose: the desktop's own program, or a
// stand-in placed first, is the one the user expects.
std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Made in one piece: GCC 12 at -O3 takes an assignment of "." to a
        // string for a copy of unbounded size.
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// "*.mp3 *.MP3": the toolkits' filters compare case-sensitively.
std::string patterns(const std::vector<std::string>& extensions) {
    std::vector<std::string> seen;
    std::string out;
    for (const auto& ext : extensions) {
        for (const std::string& variant : {lower(ext), upper(ext)}) {
            if (variant.empty() || std::find(seen.begin(), seen.end(), variant) != seen.end()) continue;
            seen.push_back(variant);
            if (!out.empty()) out += ' ';
            out += "*." + variant;
        }
    }
    return out;
}

// Newline-separated output; "|" and other separators are legal in names.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

Outcome run_dialog(const FileDialogOptions& options) {
    Outcome outcome;
    std::string program;
    std::string name;
    for (const char* candidate : {"zenity", "kdialog"}) {
        program = find_in_path(candidate);
        if (!program.empty()) {
            name = candidate;
            break;
        }
    }
    if (program.empty()) {
        outcome.error = "neither zenity nor kdialog was found";
        return outcome;
    }
    auto run = core::run_with_timeout(program, file_dialog_arguments(name, options));
    if (!run.ok()) {
        outcome.error = run.error();
        return outcome;
    }
    // Both programs answer 1 for Cancel and for closing the window.
    if (run->exit_code == 1) return outcome;
    if (run->exit_code != 0) {
        std::string why = run->stderr;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        outcome.error = why.empty()
                            ? name + " ended with status " +
                                  (run->exit_code ? std::to_string(*run->exit_code) : std::string("(signal)"))
                            : why;
        return outcome;
    }
    outcome.paths = split_lines(run->stdout);
    if (!options.multiple && outcome.paths.size() > 1) outcome.paths.resize(1);
    outcome.chosen = !outcome.paths.empty();
    return outcome;
}

}  // namespace

std::vector<std::string> file_dialog_arguments(const std::string& program, const FileDialogOptions& options) {
    std::string globs = patterns(options.extensions);
    std::vector<std::string> args;
    if (program == "kdialog") {
        const char* home = std::getenv("HOME");
        std::string filter =
            globs.empty() ? ""
                          : (options.filter_name.empty() ? globs : options.filter_name + " (" + globs + ")");
        args = {"--title", options.title, "--getopenfilename", home && *home ? home : ".", filter};
        // Copied from a list: GCC 12 at -O3 misreads the move of a pushed
        // temporary as a read past the string.
        if (options.multiple) args.insert(args.end(), {"--multiple", "--separate-output"});
        return args;
    }
    args = {"--file-selection", "--title=" + options.title};
    if (options.multiple) {
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    if (!globs.empty())
        args.push_back("--file-filter=" +
                       (options.filter_name.empty() ? globs : options.filter_name + " | " + globs));
    return args;
}

bool open_file_dialog(FileDialogOptions options, FileDialogCallback on_chosen, FileDialogFailure on_failed,
                      std::function<void()> on_closed) {
    DialogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.open) return false;
        s.open = true;
        s.outcome.reset();
    }
    s.on_chosen = std::move(on_chosen);
    s.on_failed = std::move(on_failed);
    try {
        std::thread([options = std::move(options), on_closed = std::move(on_closed)] {
            Outcome outcome;
            try {
                outcome = run_dialog(options);
            } catch (const std::exception& e) {
                outcome = Outcome{};
                outcome.error = e.what();
            }
            {
                DialogState& st = state();
                std::lock_guard lock(st.mutex);
                st.outcome = std::move(outcome);
            }
            if (on_closed) on_closed();
        }).detach();
    } catch (const std::exception& e) {
        std::lock_guard lock(s.mutex);
        s.outcome = Outcome{false, {}, e.what()};
    }
    return true;
}

bool file_dialog_open() {
    DialogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.open;
}

void deliver_file_dialog_result() {
    DialogState& s = state();
    Outcome outcome;
    {
        std::lock_guard lock(s.mutex);
        if (!s.outcome) return;
        outcome = std::move(*s.outcome);
        s.outcome.reset();
        s.open = false;
    }
    FileDialogCallback chosen = std::move(s.on_chosen);
    FileDialogFailure failed = std::move(s.on_failed);
    s.on_chosen = nullptr;
    s.on_failed = nullptr;
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "Could not open the file dialog: %s\n", outcome.error.c_str());
        if (failed) failed(outcome.error);
        return;
    }
    if (outcome.chosen && chosen) chosen(std::move(outcome.paths));
}

}  // namespace hm::app::platform
