// The whole program under xvfb-run, driven by HM_SCREENSHOT and HM_SCRIPT.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/settings_page/looks.h"
#include "app/shell/settings.h"
#include "core/tools.h"

#include <sqlite3.h>

extern char** environ;

namespace {

struct Launch {
    pid_t pid = -1;
    std::string stderr_path;
};

struct Outcome {
    int status = -1;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class E2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "hm-e2e-XXXXXX").string();
        dir = mkdtemp(t.data());
        home = dir + "/home";
        stand_in_tools();
    }

    // The start-up tool check must neither reach the network nor raise an
    // alert: a stand-in yt-dlp where the lookup looks first, checked just now.
    void stand_in_tools() {
        std::string tools = home + "/tools";
        std::string ytdlp = hm::core::ytdlp_bundle_path(tools);
        std::filesystem::create_directories(std::filesystem::path(ytdlp).parent_path());
        std::filesystem::create_directories(std::filesystem::path(ytdlp).parent_path() / "_internal");
        std::ofstream(ytdlp) << "#!/bin/sh\necho 2026.01.01\n";
        std::filesystem::permissions(ytdlp, std::filesystem::perms::owner_all);
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
        std::ofstream(tools + "/yt-dlp-update.json")
            << "{\"lastCheckedAt\": " << now << ", \"latestVersion\": \"2026.01.01\"}";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the program under xvfb-run with the given variables added.
    Launch start(const std::vector<std::string>& vars) {
        std::vector<std::string> args = {"xvfb-run", "-a", "env", "LIBGL_ALWAYS_SOFTWARE=1",
                                         "SDL_AUDIODRIVER=dummy", "HOLLOWMERE_HOME=" + home,
                                         // Any request that still tried would fail at once, offline.
                                         "HTTPS_PROXY=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                                         "ALL_PROXY=http://127.0.0.1:9", "NO_PROXY=", "no_proxy="};
        for (const auto& v : vars) args.push_back(v);
        args.push_back(HM_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Launch l;
        l.stderr_path = dir + "/stderr-" + std::to_string(++launches) + ".txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, l.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&l.pid, "xvfb-run", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        return l;
    }

    Outcome finish(const Launch& l, int timeout_seconds = 120) {
        Outcome o;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        int status = 0;
        for (;;) {
            pid_t r = waitpid(l.pid, &status, WNOHANG);
            if (r == l.pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(l.pid, SIGKILL);
                waitpid(l.pid, &status, 0);
                ADD_FAILURE() << "the program did not end on its own";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.err = read_file(l.stderr_path);
        return o;
    }

    // Parallel xvfb-run -a calls can race for one display number; such a
    // launch never reached the program and is tried again.
    Outcome run(const std::vector<std::string>& vars) {
        Outcome o;
        for (int attempt = 0; attempt < 4; ++attempt) {
            o = finish(start(vars));
            if (o.err.find("xvfb-run: error") == std::string::npos) break;
        }
        return o;
    }

    // The pid of our program (a grandchild of xvfb-run), found by its data root.
    pid_t find_program() {
        std::string marker = "HOLLOWMERE_HOME=" + home;
        DIR* d = opendir("/proc");
        pid_t found = -1;
        while (dirent* e = d ? readdir(d) : nullptr) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 0) continue;
            std::string base = std::string("/proc/") + e->d_name;
            std::error_code ec;
            auto exe = std::filesystem::read_symlink(base + "/exe", ec);
            if (ec || exe != std::filesystem::path(HM_BINARY)) continue;
            std::string env = read_file(base + "/environ");
            if (env.find(marker + '\0') != std::string::npos || env.find(marker) != std::string::npos) found = pid;
        }
        if (d) closedir(d);
        return found;
    }

    std::string dir, home;
    int launches = 0;
};

bool is_png_of(const std::string& path, uint32_t w, uint32_t h) {
    std::string data = read_file(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return false;
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
    };
    return be32(16) == w && be32(20) == h;
}

}  // namespace

TEST_F(E2e, ScreenshotModeWritesThePictureAndEnds) {
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/shot.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(dir + "/shot.png", 1400, 900));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/data"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/sfx-library"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/downloads"));
    EXPECT_TRUE(std::filesystem::exists(home + "/data/hollowmere.db"));
}

TEST_F(E2e, ScriptRunsEachStepAndWritesEachShot) {
    Outcome o = run({"HM_SCRIPT_START=+5",
                     "HM_SCRIPT=move 10,10; shot " + dir + "/a.png ;click 20,20;key cmd+K;type hi;shot " + dir + "/b.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(dir + "/a.png", 1400, 900));
    EXPECT_TRUE(is_png_of(dir + "/b.png", 1400, 900));
}

TEST_F(E2e, FailuresEndTheRunWithAnErrorStatus) {
    struct Case {
        std::vector<std::string> vars;
        const char* message;
    } cases[] = {
        {{"HM_SCRIPT=wait 2;fly 10"}, "unknown automation step: fly 10"},
        {{"HM_SCRIPT=shot"}, "has no screenshot path"},
        {{"HM_SCREENSHOT=" + dir + "/missing/shot.png"}, "screenshot failed: "},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.vars);
        EXPECT_NE(o.status, 0) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST_F(E2e, AnUncreatableDataRootEndsTheStart) {
    std::ofstream(dir + "/plain-file") << "x";
    home = dir + "/plain-file/root";
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/never.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Hollowmere could not start: Could not create " + home + "/data: "), std::string::npos)
        << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.png"));
}

TEST_F(E2e, ADatabaseThatCannotBeOpenedEndsTheStart) {
    std::filesystem::create_directories(home + "/data/hollowmere.db");  // a folder where the file belongs
    Outcome o = run({"HM_SCREENSHOT=" + dir + "/never.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Hollowmere could not start: Could not open the library database: "), std::string::npos)
        << o.err;
}

TEST_F(E2e, AnIdleWindowDrawsNothing) {
    Launch l;
    pid_t pid = -1;
    for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) {
        l = start({});
        for (int i = 0; i < 100 && pid < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pid = find_program();
            if (pid < 0 && read_file(l.stderr_path).find("xvfb-run: error") != std::string::npos) {
                finish(l, 10);  // lost the race for a display; try again
                break;
            }
        }
    }
    ASSERT_GT(pid, 0) << read_file(l.stderr_path);
    auto cpu_ticks = [&] {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream in(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    };
    // Start-up (fonts, first replies, the tool check) takes as long as the
    // machine lets it; what matters is that the window falls quiet after it.
    auto ticks_per_second = double(sysconf(_SC_CLK_TCK));
    // With nothing playing the audio device closes after a few seconds, and
    // SDL's audio thread with it; only then is the program truly idle.
    auto audio_thread_running = [&] {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            if (read_file((task.path() / "comm").string()).rfind("SDLAudio", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 600 && audio_thread_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(audio_thread_running()) << "the audio device stayed open";
    for (int second = 0; second < 60; ++second) {
        long long start = cpu_ticks();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (double(cpu_ticks() - start) / ticks_per_second < 0.01) break;
    }
    long long before = cpu_ticks();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long long used = cpu_ticks() - before;
    double share = double(used) / double(sysconf(_SC_CLK_TCK)) / 5.0;
    EXPECT_LT(share, 0.01) << used << " ticks";
    kill(pid, SIGTERM);  // the window shell treats it as closing the window
    Outcome o = finish(l, 30);
    EXPECT_EQ(o.status, 0) << o.err;
}

namespace {

int count_sounds(const std::string& db_path) {
    auto r = hm::core::run_with_timeout("sqlite3", {db_path, "SELECT count(*) FROM sounds;"});
    if (!r.ok() || r->exit_code != 0) return -1;
    return std::atoi(r->stdout.c_str());
}

// Tones of different pitch, so the library does not take one for a
// duplicate of another.
bool make_tone(const std::string& path, int frequency) {
    auto r = hm::core::run_with_timeout("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                                   "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=0.4",
                                                   path});
    return r.ok() && r->exit_code == 0;
}

}  // namespace

TEST_F(E2e, DroppedFilesImportTheMp3sOnTheLibrary) {
    std::string in = dir + "/in";
    std::filesystem::create_directories(in);
    ASSERT_TRUE(make_tone(in + "/a.mp3", 440));
    ASSERT_TRUE(make_tone(in + "/b.wav", 550));
    ASSERT_TRUE(make_tone(in + "/c.MP3", 660));
    std::string drop = "drop " + in + "/a.mp3|" + in + "/b.wav|" + in + "/c.MP3";
    // The script then waits for good; the test watches the database and
    // closes the window once both sounds are in (or gives up after 2 min).
    Launch l;
    pid_t pid = -1;
    for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) {
        l = start({"HM_SCRIPT=" + drop + ";wait 8;shot " + dir + "/drop-pill.png;wait 4000000000"});
        for (int i = 0; i < 600 && pid < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pid = find_program();
            if (pid < 0 && read_file(l.stderr_path).find("xvfb-run: error") != std::string::npos) {
                finish(l, 10);
                break;
            }
        }
    }
    ASSERT_GT(pid, 0) << read_file(l.stderr_path);
    int count = -1;
    for (int i = 0; i < 1200 && count != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        count = count_sounds(home + "/data/hollowmere.db");
    }
    kill(pid, SIGTERM);
    Outcome o = finish(l, 60);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count_sounds(home + "/data/hollowmere.db"), 2);
    EXPECT_TRUE(is_png_of(dir + "/drop-pill.png", 1400, 900));
}

// ---------------------------------------------------------------- settings page
//
// Coordinates are window points of a 1400 × 900 window whose page fills the
// window: the navigation column starts at x 234, the sections at x 442.

namespace {

hm::core::Json read_json(const std::string& path) {
    std::ifstream f(path);
    return hm::core::Json::parse(f, nullptr, false);
}

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

constexpr const char* kNavData = "click 314,379";

}  // namespace

TEST_F(E2e, EachLookWritesItsKeysAndKeepsUnknownOnes) {
    for (size_t i = 0; i < hm::app::looks().size(); ++i) {
        const std::string root = dir + "/look" + std::to_string(i);
        write_text(root + "/settings.json", R"({"zzKeep": "yes", "sidebarWidth": 300})");
        const int x = 442 + int(i % 4) * 184 + 86, y = 162 + int(i / 4) * 166 + 60;
        Outcome o = run({"HOLLOWMERE_HOME=" + root, "HM_SCENE=settings",
                         "HM_SCRIPT=wait 40; click " + std::to_string(x) + "," + std::to_string(y) + "; wait 40"});
        ASSERT_EQ(o.status, 0) << o.err;
        hm::core::Json stored = read_json(root + "/settings.json");
        ASSERT_TRUE(stored.is_object());
        EXPECT_EQ(stored.value("zzKeep", ""), "yes");
        hm::app::AppSettings expected = hm::app::load_settings_reply(hm::core::Json{{"sidebarWidth", 300}});
        hm::app::looks()[i].apply(expected);
        expected.look_preset = std::string(hm::app::looks()[i].id);
        const hm::core::Json want = hm::app::serialize_settings(expected);
        for (const auto& [key, value] : want.items())
            EXPECT_EQ(stored[key], value) << hm::app::looks()[i].id << " " << key;
    }
}

TEST_F(E2e, SurpriseThenUndoLeavesTheSettingsFileAsItWas) {
    hm::core::Json seed = hm::app::serialize_settings(hm::app::default_settings());
    seed["zzKeep"] = "yes";
    write_text(home + "/settings.json", seed.dump(2));
    // Surprise alone changes the file...
    Outcome o = run({"HM_SCENE=settings", "HM_SCRIPT=wait 40; click 492,511; wait 40"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(read_json(home + "/settings.json"), seed);
    // ... and Undo after it puts back every key.
    write_text(home + "/settings.json", seed.dump(2));
    o = run({"HM_SCENE=settings", "HM_SCRIPT=wait 40; click 492,511; wait 40; click 587,511; wait 40"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_json(home + "/settings.json"), seed);
}

TEST_F(E2e, NavigationScrollsToItsSection) {
    const std::string shot = dir + "/motion.png";
    Outcome o = run({"HM_SCENE=settings", "HM_SCRIPT=wait 40; click 314,280; wait 40; shot " + shot});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(is_png_of(shot, 1400, 900));
}

TEST_F(E2e, PickingABrowserWritesIt) {
    Outcome o = run({"HM_SCENE=settings",
                     std::string("HM_SCRIPT=wait 40; ") + kNavData + "; wait 30; click 1077,147; wait 20; "
                     "click 1040,244; wait 40"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_json(home + "/settings.json").value("downloadBrowser", "?"), "firefox");
}

TEST_F(E2e, ExportedLibraryMergesBackIntoAFreshDataFolder) {
    // The file dialog is a stand-in zenity that answers with a prepared choice.
    const std::string bin = dir + "/bin", choice = dir + "/choice.txt";
    write_text(bin + "/zenity", "#!/bin/sh\ncat " + choice + "\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    const std::string path_var = "PATH=" + bin + ":" + std::getenv("PATH");
    std::string chosen;
    for (const char* name : {"door", "rain"}) {
        const std::string mp3 = dir + "/" + name + ".mp3";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 " + mp3;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        chosen += mp3 + "\n";
    }
    write_text(choice, chosen);
    const std::string user_home = dir + "/user";
    std::filesystem::create_directories(user_home);
    Outcome o = run({path_var, "HOME=" + user_home, "HM_SCENE=settings",
                     std::string("HM_SCRIPT=wait 40; ") + kNavData + "; wait 30; click 1119,490; wait 120; " +
                         kNavData + "; wait 30; click 1117,548; wait 90"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string archive;
    for (const auto& e : std::filesystem::directory_iterator(user_home + "/Downloads"))
        if (e.path().filename().string().rfind("Hollowmere-Export-", 0) == 0 && e.path().extension() == ".zip")
            archive = e.path().string();
    ASSERT_FALSE(archive.empty()) << o.err;

    write_text(choice, archive + "\n");
    const std::string fresh = dir + "/fresh";
    o = run({path_var, "HOME=" + user_home, "HOLLOWMERE_HOME=" + fresh, "HM_SCENE=settings",
             std::string("HM_SCRIPT=wait 40; ") + kNavData + "; wait 30; click 804,709; wait 90"});
    ASSERT_EQ(o.status, 0) << o.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((fresh + "/data/hollowmere.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sounds", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2) << o.err;
    sqlite3_finalize(st);
    sqlite3_close(db);
}
