// Stand-in programs that misbehave the ways a broken or hostile tool on the
// machine can: exit 0 having written nothing, write text where media
// belongs, never exit, or write without end. Each records its pid so a test
// can see that no child of the program is left running.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/media/tools.h"
#include "tests/core/core_fixture.h"

namespace hm::core::testing {

enum class Misbehaviour { Silent, Text, Hang, Flood };

inline const char* misbehaviour_name(Misbehaviour m) {
    switch (m) {
        case Misbehaviour::Silent:
            return "exits 0 without output";
        case Misbehaviour::Text:
            return "writes text";
        case Misbehaviour::Hang:
            return "never exits";
        case Misbehaviour::Flood:
            return "writes without end";
    }
    return "";
}

inline constexpr Misbehaviour kMisbehaviours[] = {Misbehaviour::Silent, Misbehaviour::Text,
                                                  Misbehaviour::Hang, Misbehaviour::Flood};

// Writes the stand-in at `path`. With `metadata` set, a yt-dlp call asking
// for --dump-json answers that JSON and only the download misbehaves.
// "Text" writes a line to standard output and to the file the call names
// (the -o template with mp3 filled in, else the last argument).
inline void write_stand_in(const std::string& path, Misbehaviour mode, const std::string& pid_file,
                           const std::string& metadata = "") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string meta_file = path + ".meta.json";
    if (!metadata.empty()) write_file(meta_file, metadata);
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "echo $$ >> '" << pid_file << "'\n";
    if (!metadata.empty())
        s << "case \" $* \" in *\" --dump-json \"*) cat '" << meta_file << "'; exit 0;; esac\n";
    switch (mode) {
        case Misbehaviour::Silent:
            s << "exit 0\n";
            break;
        case Misbehaviour::Text:
            s << "out=''; prev=''; last=''\n"
                 "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
                 "[ -n \"$out\" ] || out=\"$last\"\n"
                 "out=$(printf '%s' \"$out\" | sed -e 's/%(ext)s/mp3/' -e 's/%%/%/g')\n"
                 "echo 'this is not audio'\n"
                 "case \"$out\" in /*) echo 'this is not audio' > \"$out\";; esac\n"
                 "exit 0\n";
            break;
        case Misbehaviour::Hang:
            s << "exec sleep 1000\n";
            break;
        case Misbehaviour::Flood:
            s << "exec yes 'flood flood flood flood flood flood flood'\n";
            break;
    }
    write_file(path, s.str());
    ::chmod(path.c_str(), 0755);
}

// A pid that is gone: not running, and not a zombie this process should have
// reaped (a grandchild's zombie belongs to whoever adopted it).
inline bool pid_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size() && stat[close + 2] == 'Z' &&
            std::stol(stat.substr(close + 4)) != ::getpid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Every pid the stand-ins recorded is gone, and the runners hold no child.
inline void expect_no_child_left(const std::string& pid_file, const std::string& what) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    while (in >> pid) EXPECT_TRUE(pid_gone(pid)) << what << ": pid " << pid << " still runs";
    // A job's last measuring run (a real ffprobe) may still be ending.
    for (int i = 0; i < 500 && running_tool_count() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running_tool_count(), 0u) << what;
}

// Shortens some time limits for the life of the object.
class LimitsForTest {
public:
    explicit LimitsForTest(const ToolLimits& limits) : saved_(tool_limits()) { set_tool_limits(limits); }
    ~LimitsForTest() { set_tool_limits(saved_); }

private:
    ToolLimits saved_;
};

// For a stand-in that never exits, the default limits with every limit it
// would meet cut to one second (the real tools beside it keep theirs); for
// the others the defaults, so their own failure shows and not a limit.
inline ToolLimits limits_for(Misbehaviour mode, bool probe_and_waveform = false) {
    using namespace std::chrono_literals;
    ToolLimits l;
    // The decode for the peaks streams its output into the reduction, with
    // no size bound: one that writes without end is stopped by its time.
    if (mode == Misbehaviour::Flood && probe_and_waveform) l.waveform = 1000ms;
    if (mode != Misbehaviour::Hang) return l;
    l.edit = 1000ms;
    l.link_metadata = 1000ms;
    l.silence = 1000ms;
    if (probe_and_waveform) {
        l.probe = 1000ms;
        l.waveform = 1000ms;
    }
    return l;
}

}  // namespace hm::core::testing
