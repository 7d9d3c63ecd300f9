// Reveal in the file manager and open link, against stand-in programs placed
// first on PATH that write down how they were called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/platform/platform.h"

namespace fs = std::filesystem;
using namespace hm::app;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a string of its own to modify.
        std::string t = (fs::temp_directory_path() / "hm-reveal-XXXXXX").string();
        dir = mkdtemp(t.data());
        bin = dir / "bin";
        fs::create_directories(bin);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
    // A stand-in that writes each argument on a line of <name>.log, then
    // exits with `status`.
    void stand_in(const std::string& name, int status) {
        fs::path p = bin / name;
        // One line per argument shows whether a path with spaces arrived whole. The temporary
        // stream closes at the end of this statement, before the script is run: Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                         << (dir / name).string() << ".log'\nexit " << status << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // Waits (generously) until the log of `name` has `lines` lines.
    std::string wait_log(const std::string& name, size_t lines) {
        // 600 tries of 50 ms make 30 seconds. After that the log is returned as it stands, so the
        // caller's comparison fails with its text instead of hanging.
        for (int i = 0; i < 600; ++i) {
            std::string s = slurp(dir / (name + ".log"));
            if (size_t(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return slurp(dir / (name + ".log"));
    }
    fs::path dir, bin;
    std::string old_path;
};

}  // namespace

TEST(FileUri, PercentEncodesEverythingButSafeBytes) {
    // Slashes stay as they are, and a character outside ASCII is encoded byte by byte: é is C3 A9
    // in UTF-8.
    EXPECT_EQ(platform::file_uri("/a b/it's \"x\".mp3"), "file:///a%20b/it%27s%20%22x%22.mp3");
    EXPECT_EQ(platform::file_uri("/é"), "file:///%C3%A9");
}

TEST_F(Reveal, FileGoesToTheFileManagerAndFallsBackToTheFolder) {
    stand_in("gdbus", 1);  // no FileManager1 service
    stand_in("xdg-open", 0);
    fs::create_directories(dir / "my sounds");
    fs::path file = dir / "my sounds" / "it's a \"door\".mp3";
    std::ofstream(file) << "x";
    platform::reveal_in_file_manager(file.string());
    std::string opened = wait_log("xdg-open", 1);
    EXPECT_EQ(opened, (dir / "my sounds").string() + "\n");  // one argument, intact
    // No wait is needed here: xdg-open is the fallback after gdbus has failed, so the gdbus log is
    // already written.
    std::string called = slurp(dir / "gdbus.log");
    EXPECT_NE(called.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos);
    // The URI stands between single quotes, so the apostrophe in the file name must arrive as %27
    // or it would end the string early.
    EXPECT_NE(called.find("['" + platform::file_uri(file.string()) + "']\n"), std::string::npos);
}

TEST_F(Reveal, FolderOpensItselfAndMissingPathsDoNothing) {
    stand_in("gdbus", 0);
    stand_in("xdg-open", 0);
    platform::reveal_in_file_manager((dir / "gone.mp3").string());
    platform::reveal_in_file_manager(bin.string());
    // The exact comparison also shows that the missing path added no line.
    EXPECT_EQ(wait_log("xdg-open", 1), bin.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "gdbus.log"));
}

TEST_F(Reveal, ShownFileStaysWithTheFileManager) {
    stand_in("gdbus", 0);
    stand_in("xdg-open", 0);
    std::ofstream(dir / "a.mp3") << "x";
    platform::reveal_in_file_manager((dir / "a.mp3").string());
    wait_log("gdbus", 3);
    // A later reveal of a folder is the sign that the first one has ended.
    platform::reveal_in_file_manager(bin.string());
    // Had the file fallen back to its folder, the log would hold a line for `dir` as well.
    EXPECT_EQ(wait_log("xdg-open", 1), bin.string() + "\n");
}

TEST_F(Reveal, LinksOpenOnlyForHttpAndHttps) {
    stand_in("xdg-open", 0);
    for (const char* refused :
         {"HTTPS://example.com", "ftp://example.com", "file:///etc/passwd", "mailto:a@b", ""})
        platform::open_link(refused);
    platform::open_link("http://example.com/a b");
    platform::open_link("https://example.com/?q='x'");
    std::string log = wait_log("xdg-open", 2);
    // The two links are looked for separately, so the test does not depend on which is logged
    // first.
    EXPECT_NE(log.find("http://example.com/a b\n"), std::string::npos);
    EXPECT_NE(log.find("https://example.com/?q='x'\n"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST(Clipboard, WithoutAVideoSubsystemTheTextIsKeptInProcess) {
    platform::set_clipboard_text("/path/with ü");
    EXPECT_EQ(platform::clipboard_text(), "/path/with ü");
}
