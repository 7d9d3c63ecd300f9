// `make install` and `make uninstall` into a prefix of the test's own: the
// binary, the desktop entry (which desktop-file-validate accepts) and the
// icon in the hicolor theme.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/tools.h"

namespace fs = std::filesystem;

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
                      entry = prefix + "/share/applications/hollowmere.desktop",
                      icon = prefix + "/share/icons/hicolor/scalable/apps/hollowmere.svg";
    EXPECT_EQ(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::file_size(binary), fs::file_size(HM_BINARY));
    ASSERT_TRUE(fs::exists(entry));
    auto valid = hm::core::run_with_timeout("/usr/bin/desktop-file-validate", {entry});
    ASSERT_TRUE(valid.ok()) << valid.error();
    EXPECT_EQ(valid->exit_code, 0) << valid->stdout << valid->stderr;
    std::stringstream text;
    text << std::ifstream(entry).rdbuf();
    EXPECT_NE(text.str().find("\nExec=" + binary + "\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nIcon=hollowmere\n"), std::string::npos) << text.str();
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
