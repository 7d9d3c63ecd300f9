// The open-file dialog helper against a stand-in zenity placed first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/platform.h"

namespace fs = std::filesystem;
using namespace hm::app;

namespace {

// Each test writes a fake dialog program with stand_in(), opens a dialog, then calls settle() so
// the callbacks have run before anything is checked. PATH is process-wide, so TearDown() puts the
// old value back for later tests.
class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X's in place, so this must be a writable array rather than a
        // pointer to a literal.
        char tmpl[] = "/tmp/hm-dialog-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old PATH stays behind the new directory because the scripts still need ordinary
        // tools such as sleep.
        setenv("PATH", (root_.native() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        // A dialog left open would block the next test's.
        settle();
        setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(root_);
    }

    // The stand-in records its arguments one per line, then runs `body`.
    void stand_in(const std::string& name, const std::string& body) {
        // A "--" line follows each argument, which keeps one that contains a newline readable:
        // "--separator=\n" is recorded as "--separator=", an empty line, then "--". Each run
        // overwrites the record, and the exit status of `body` becomes that of the dialog.
        fs::path p = root_ / name;
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \""
                         << (root_ / "args").native() << "\"\n"
                         << body << "\n";
        ::chmod(p.c_str(), 0755);
    }

    // Delivers results until the dialog has closed (generous limit).
    void settle() {
        // 3000 rounds of 10 ms give about 30 seconds. Running out is not reported here, so the
        // caller's own expectations have to catch it.
        for (int i = 0; i < 3000 && platform::file_dialog_open(); ++i) {
            platform::deliver_file_dialog_result();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string args() {
        std::ifstream in(root_ / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    std::string old_path_;
};

platform::FileDialogOptions mp3_options() {
    return {.title = "Add audio files",
            .filter_name = "MP3 audio",
            .extensions = {"mp3", "MP3"},
            .multiple = true};
}

}  // namespace

TEST_F(FileDialog, ChosenFilesArriveOnALaterDeliveryWithNamesThatHoldSeparators) {
    // The first name holds "|" and the second a space, so the paths come out whole only if the
    // output is split at newlines alone.
    stand_in("zenity", "printf '/music/a|b.mp3\\n/music/c d.MP3\\n'");
    std::vector<std::string> got;
    int calls = 0;
    ASSERT_TRUE(platform::open_file_dialog(mp3_options(), [&](std::vector<std::string> paths) {
        got = std::move(paths);
        ++calls;
    }));
    settle();
    // Both paths must come in a single call, not one call per file.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (std::vector<std::string>{"/music/a|b.mp3", "/music/c d.MP3"}));
    EXPECT_EQ(args(),
              "--file-selection\n--\n--title=Add audio files\n--\n--multiple\n--\n--separator=\n\n--\n"
              "--file-filter=MP3 audio | *.mp3 *.MP3\n--\n");
}

TEST_F(FileDialog, CancelRunsNoCallbackAndAFailureReportsItsReason) {
    stand_in("zenity", "exit 1");
    bool called = false, failed = false;
    ASSERT_TRUE(platform::open_file_dialog(
        mp3_options(), [&](std::vector<std::string>) { called = true; },
        [&](const std::string&) { failed = true; }));
    settle();
    EXPECT_FALSE(called);
    EXPECT_FALSE(failed);

    // Replacing the script is fine here because settle() has already seen the first dialog close.
    // The expected reason lacks the newline that echo adds.
    stand_in("zenity", "echo 'no display' >&2; exit 255");
    std::string reason;
    ASSERT_TRUE(platform::open_file_dialog(
        mp3_options(), [&](std::vector<std::string>) { called = true; },
        [&](const std::string& r) { reason = r; }));
    settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(reason, "no display");
}

TEST_F(FileDialog, ASecondRequestWhileOneIsOpenOpensNothing) {
    // The script loops until this file exists, so the first dialog is certain to be open during
    // the second request, whatever the timing.
    fs::path gate = root_ / "gate";
    stand_in("zenity", "while [ ! -e '" + gate.native() + "' ]; do sleep 0.05; done; echo /x/first.mp3");
    std::vector<std::string> first, second;
    ASSERT_TRUE(platform::open_file_dialog(mp3_options(), [&](std::vector<std::string> p) { first = p; }));
    EXPECT_TRUE(platform::file_dialog_open());
    EXPECT_FALSE(platform::open_file_dialog(mp3_options(), [&](std::vector<std::string> p) { second = p; }));
    std::ofstream(gate) << "";
    settle();
    EXPECT_EQ(first, std::vector<std::string>{"/x/first.mp3"});
    // This callback captures nothing because its result is delivered in TearDown(), after the
    // test's locals are gone. The gate file still exists, so the script ends at once.
    EXPECT_TRUE(second.empty());
    // Closed, so the next request opens again.
    EXPECT_TRUE(platform::open_file_dialog(mp3_options(), [](std::vector<std::string>) {}));
}

TEST(FileDialogArguments, KdialogGetsAFilterOfBothCasesAndOnePathPerLine) {
    platform::FileDialogOptions options{.title = "Import a library archive",
                                        .filter_name = "Zip archive",
                                        .extensions = {"zip"},
                                        .multiple = false};
    auto args = platform::file_dialog_arguments("kdialog", options);
    // Without `multiple` the list ends with the filter, at index 4; with it, "--separate-output"
    // comes last. Only "zip" is given, so the upper-case pattern is added by the helper.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "--title");
    EXPECT_EQ(args[2], "--getopenfilename");
    EXPECT_EQ(args[4], "Zip archive (*.zip *.ZIP)");
    options.multiple = true;
    args = platform::file_dialog_arguments("kdialog", options);
    EXPECT_EQ(args.back(), "--separate-output");
    auto zenity = platform::file_dialog_arguments("zenity", options);
    EXPECT_EQ(zenity.back(), "--file-filter=Zip archive | *.zip *.ZIP");
}
