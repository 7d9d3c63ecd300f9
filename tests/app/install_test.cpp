// `make install` and `make uninstall` into a prefix of the test's own: the
// binary, the desktop entry (which desktop-file-validate accepts) and the
// icon in the hicolor theme; and the running window's class, which is the
// name the entry gives docks and taskbars to find it by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/media/tools.h"
#include "tests/app/program_run.h"
#include "tests/app/x_desktop.h"

namespace fs = std::filesystem;

namespace {

// The application id: the entry's file name, its StartupWMClass and the
// window's class.
constexpr const char* kAppId = "app.hollowmere.Hollowmere";

std::string read_text(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

TEST(Install, PutsTheProgramItsMenuEntryAndIconUnderThePrefixAndTakesThemAway) {
    std::string t = (fs::temp_directory_path() / "hm-prefix-XXXXXX").string();
    const std::string prefix = mkdtemp(t.data());
    auto make = [&](const char* target) {
        return hm::core::run_with_timeout(
            "/usr/bin/make",
            {"-s", "-C", HM_SOURCE_DIR, target, "PREFIX=" + prefix, std::string("BIN=") + HM_BINARY});
    };
    auto installed = make("install");
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_EQ(installed->exit_code, 0) << installed->stderr;

    const std::string binary = prefix + "/bin/hollowmere",
                      entry = prefix + "/share/applications/" + kAppId + ".desktop",
                      icon = prefix + "/share/icons/hicolor/scalable/apps/hollowmere.svg";
    EXPECT_EQ(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::file_size(binary), fs::file_size(HM_BINARY));
    ASSERT_TRUE(fs::exists(entry));
    auto valid = hm::core::run_with_timeout("/usr/bin/desktop-file-validate", {entry});
    ASSERT_TRUE(valid.ok()) << valid.error();
    EXPECT_EQ(valid->exit_code, 0) << valid->stdout << valid->stderr;
    const std::string text = read_text(entry);
    EXPECT_NE(text.find("\nExec=" + binary + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=hollowmere\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nStartupWMClass=") + kAppId + "\n"), std::string::npos) << text;
    // Only the one entry: an older install's second name is taken away.
    EXPECT_FALSE(fs::exists(prefix + "/share/applications/hollowmere.desktop"));
    std::stringstream svg;
    svg << std::ifstream(icon).rdbuf();
    EXPECT_EQ(svg.str().rfind("<svg", 0), 0u);

    auto removed = make("uninstall");
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed->exit_code, 0) << removed->stderr;
    EXPECT_FALSE(fs::exists(binary));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(icon));
    fs::remove_all(prefix);
}

// What a dock compares with the entry's StartupWMClass: both parts of the
// window's WM_CLASS.
class WindowClass : public hm::testing::ProgramRun {
protected:
    WindowClass() : ProgramRun("hm-class") {}
    void TearDown() override {
        hm::testing::stop_process(program);
        desktop.stop();
        ProgramRun::TearDown();
    }
    hm::testing::XDesktop desktop;
    pid_t program = -1;
};

TEST_F(WindowClass, TheWindowsClassIsTheApplicationIdTheDesktopEntryNames) {
    ASSERT_TRUE(desktop.start(dir, 1400, 900, false));
    const std::string out = dir + "/program.txt";
    Window window = 0;
    ASSERT_TRUE(desktop.start_program(
        {"env", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIODRIVER=dummy", "HOLLOWMERE_HOME=" + home, HM_BINARY},
        out, "Hollowmere", program, window));
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(desktop.display(), window, &hint), 0);
    const std::string name = hint.res_name ? hint.res_name : "", klass = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    EXPECT_EQ(name, kAppId);
    EXPECT_EQ(klass, kAppId);
    const std::string entry = read_text(std::string(HM_SOURCE_DIR) + "/app/assets/hollowmere.desktop");
    EXPECT_NE(entry.find("\nStartupWMClass=" + klass + "\n"), std::string::npos) << entry;
}
