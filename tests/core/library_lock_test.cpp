// One program per library: a second program is refused while the first has
// the data folder, is told which program that is, and changes nothing; the
// lock goes with its program however that program ends.
#include "core/db/library_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace hm::core::testing;

namespace {

// Each entry of the folder with its size and change time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> entries_of(const fs::path& folder) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out[e.path().native()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    return out;
}

// Another program holding the library: a forked child that takes the lock,
// says so through a pipe and waits to be killed.
pid_t start_holder(const DataPaths& paths) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        LibraryLock lock = lock_library(paths);
        char held = lock.state() == LibraryLock::State::Held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    const bool told = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
    if (!told && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

TEST(LibraryLock, ASecondProgramIsToldWhoHasTheLibraryUntilThatOneIsKilled) {
    const std::string root = make_temp_dir("hm-lock");
    const DataPaths paths = paths_under(root);
    fs::create_directories(paths.data_dir);
    write_file(paths.db_path, "library");

    const pid_t holder = start_holder(paths);
    ASSERT_GT(holder, 0) << "the first program could not take the library";
    const auto before = entries_of(root);
    {
        LibraryLock second = lock_library(paths);
        EXPECT_EQ(second.state(), LibraryLock::State::InUse);
        EXPECT_EQ(second.holder(), holder);
    }
    EXPECT_EQ(entries_of(root), before) << "the refused program changed the data folder";

    // A kill runs nothing of the holder's, and still frees the library.
    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    LibraryLock next = lock_library(paths);
    EXPECT_EQ(next.state(), LibraryLock::State::Held);
    EXPECT_EQ(read_file(paths.db_path), "library");
    fs::remove_all(root);
}
