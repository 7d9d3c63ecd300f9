// One program per library, and no tool that outlives the program: a second
// start on a library that a running program has open says so, changes
// nothing and ends (bringing the first one's window forward where it can),
// while the first one's work goes on; a kill of the program takes its tools
// along, and a start after the kill opens the library.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/desktop_program.h"

// After gtest: Xlib defines None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using hm::testing::children_of;
using hm::testing::command_line_of;
using hm::testing::PaintTrace;
using hm::testing::process_ended;
using hm::testing::slurp;
using hm::testing::wait_until;

// The running tool of `program` whose command line holds `part`.
std::optional<pid_t> tool_of(pid_t program, const std::string& part) {
    for (pid_t pid : children_of(program))
        if (command_line_of(pid).find(part) != std::string::npos) return pid;
    return std::nullopt;
}

// Every entry under `folder` with its size and the time it last changed.
std::map<std::string, std::pair<uintmax_t, int64_t>> entries_of(const std::string& folder) {
    std::map<std::string, std::pair<uintmax_t, int64_t>> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0)
            out[it->path().native()] = {uintmax_t(st.st_size),
                                        int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

std::string sound_value(const std::string& home, const std::string& column) {
    const int64_t v =
        hm::testing::query_int(home + "/data/hollowmere.db", "SELECT " + column + " FROM sounds");
    return std::to_string(v);
}

// The sound files of the library folder; a temporary one left behind fails
// the count.
size_t library_files(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        if (e.path().filename().native().rfind(".hm-", 0) == 0) return 0;
        ++n;
    }
    return n;
}

class OneLibrary : public hm::testing::ProgramRun {
protected:
    OneLibrary() : ProgramRun("hm-one", "") {}
};

// The program on a desktop with a window manager, used through XTest.
class OneLibraryDesktop : public hm::testing::DesktopProgramRun {
protected:
    OneLibraryDesktop() : DesktopProgramRun("hm-one-desk") {}
    void SetUp() override {
        ProgramRun::SetUp();
        ASSERT_TRUE(desktop.start(dir, 1700, 1000));
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(desktop.display(), w, &a) && a.map_state == IsViewable;
    }
    Window active_window() {
        Display* d = desktop.display();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1)
            w = Window(reinterpret_cast<unsigned long*>(data)[0]);
        if (data) XFree(data);
        return w;
    }
    void press(const PaintTrace::Item& item) { desktop.click(on_screen(item.centre())); }
    // The last painted `text` (a dialog's is painted over the page's).
    std::optional<PaintTrace::Item> last_painted(std::string_view text) const {
        const auto all = last.all(text);
        if (all.empty()) return std::nullopt;
        return all.back();
    }
};

}  // namespace

// The first program trims a long sound; its ffmpeg is held still while a
// second program starts on the same library. The second says so and ends,
// leaving every file as it was (the trim's temporary among them); the trim
// then completes and is kept. After a kill -9 of the first, a start opens
// the library.
TEST_F(OneLibrary, ASecondStartDuringATrimSaysSoChangesNothingAndTheTrimIsKept) {
    import_sounds({{"four", 1200}});
    const int64_t seconds = std::stoll(sound_value(home, "CAST(duration AS INTEGER)"));
    ASSERT_GE(seconds, 1190);
    // The detail panel's trim: End dragged from the slider's right end to its
    // middle, Apply, then the confirmation.
    auto first =
        start({"HM_SCENE=detail",
               "HM_SCRIPT=until Four; wait 40; scroll 1180,500 -20; wait 30; click 1070,696; wait 30; "
               "scroll 1180,500 -20; wait 30; drag 1346,635 1202,635; wait 20; click 1316,670; "
               "wait 30; click 845,503; wait 4000000000"});
    ASSERT_TRUE(first.child && first.child->started());
    std::optional<pid_t> trim;
    std::string temp;
    ASSERT_TRUE(wait_until(
        [&] {
            trim = tool_of(first.pid, "/.hm-trim-");
            if (!trim) return false;
            // Its last argument: the file it writes.
            const std::string line = slurp("/proc/" + std::to_string(*trim) + "/cmdline");
            if (line.size() < 2) return false;
            temp = line.substr(line.rfind('\0', line.size() - 2) + 1);
            temp.pop_back();
            std::error_code ec;
            return fs::file_size(temp, ec) > 0 && !ec;
        },
        300))
        << "no trim started; the program's standard error:\n"
        << slurp(first.stderr_path);
    ::kill(*trim, SIGSTOP);
    const auto before = entries_of(home);

    hm::testing::ProgramOutcome second = run({"HM_SCREENSHOT=" + dir + "/second.png"}, 120);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("Hollowmere could not start: The library in " + home +
                              " is already open in another Hollowmere window (process " +
                              std::to_string(first.pid) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(fs::exists(dir + "/second.png"));
    EXPECT_EQ(entries_of(home), before) << "the second start changed the library";

    ::kill(*trim, SIGCONT);
    EXPECT_TRUE(wait_until(
        [&] { return std::stoll(sound_value(home, "CAST(duration AS INTEGER)")) < seconds * 3 / 4; }, 300))
        << "the trim did not complete; the first program's standard error:\n"
        << slurp(first.stderr_path);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(library_files(home + "/sfx-library"), 1u) << "one sound file, and no temporary beside it";
    EXPECT_TRUE(first.child->running()) << first.child->how_it_ended();

    ::kill(first.pid, SIGKILL);
    finish(first, 60);
    const std::string shot = dir + "/after-kill.png";
    hm::testing::ProgramOutcome after = run({"HM_SCREENSHOT=" + shot});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(fs::exists(shot)) << after.err;
    const int64_t kept = std::stoll(sound_value(home, "CAST(duration AS INTEGER)"));
    EXPECT_LT(kept, seconds * 3 / 4) << "the trim was not kept";
}

// A second start on the desktop finds the first program's window, minimised,
// and brings it forward; it says so and ends.
TEST_F(OneLibraryDesktop, ASecondStartBringsTheFirstWindowForward) {
    import_sounds({{"door knock", 1.5}});
    ASSERT_TRUE(launch());
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Door Knock").has_value(); })) << seen();
    XIconifyWindow(desktop.display(), window, DefaultScreen(desktop.display()));
    XFlush(desktop.display());
    ASSERT_TRUE(wait_until([&] { return !viewable(window); })) << seen();

    const std::string out = dir + "/second.txt";
    hm::testing::SpawnOptions o;
    o.out = out;
    hm::testing::Child second = hm::testing::spawn({"env", "HOLLOWMERE_HOME=" + home, "SDL_AUDIODRIVER=dummy",
                                                    "HM_SCREENSHOT=" + dir + "/second.png", HM_BINARY},
                                                   o);
    ASSERT_TRUE(second.started()) << second.start_error;
    ASSERT_TRUE(second.wait_end(120)) << "the second start did not end";
    EXPECT_EQ(second.exit_code(), 1) << slurp(out);
    EXPECT_NE(
        slurp(out).find("is already open in another Hollowmere window (process " + std::to_string(program) +
                        "). A library is used by one Hollowmere at a time, so this one did not start "
                        "and changed nothing. That window has been brought to the front."),
        std::string::npos)
        << slurp(out);
    EXPECT_TRUE(wait_until([&] { return viewable(window) && active_window() == window; })) << seen();
}

// A kill -9 of the program while "Normalize all" runs its ffmpeg: the ffmpeg
// ends with the program.
TEST_F(OneLibraryDesktop, AKillDuringANormaliseLeavesNoToolRunning) {
    import_sounds({{"door knock", 1800}});
    ASSERT_TRUE(launch());
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Door Knock").has_value(); })) << seen();
    const auto settings = [&]() -> std::optional<PaintTrace::Item> {
        for (const auto& i : last.all("Settings"))
            if (i.x1 < 260) return i;
        return std::nullopt;
    }();
    ASSERT_TRUE(settings) << seen();
    press(*settings);
    // The navigation's "Audio tools" lies left of the section's own title.
    auto nav_label = [](const PaintTrace& t) -> std::optional<PaintTrace::Item> {
        std::optional<PaintTrace::Item> best;
        for (const auto& i : t.all("Audio tools"))
            if (!best || i.x0 < best->x0) best = i;
        return best;
    };
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return nav_label(t).has_value(); })) << seen();
    press(*nav_label(last));
    ASSERT_TRUE(
        trace_settles([](const PaintTrace& t) { return t.first("Normalize all").has_value(); }, last.frame))
        << seen();
    press(*last.first("Normalize all"));
    ASSERT_TRUE(trace_settles(
        [](const PaintTrace& t) { return t.first("Normalize all sounds?").has_value(); }, last.frame))
        << seen();
    press(*last_painted("Normalize all"));

    std::optional<pid_t> ffmpeg;
    ASSERT_TRUE(wait_until([&] { return (ffmpeg = tool_of(program, "loudnorm")).has_value(); }, 300))
        << seen();
    ::kill(program, SIGKILL);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    program = -1;
    const bool ended = wait_until([&] { return process_ended(*ffmpeg); }, 30);
    EXPECT_TRUE(ended) << "the normalisation's ffmpeg outlived the killed program";
    if (!ended) ::kill(*ffmpeg, SIGKILL);
}
