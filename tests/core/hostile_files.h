// Entries anyone can put where the program reads a file: a FIFO (an open
// for reading waits for a writer), a link to /dev/zero (endless bytes), a
// link to a FIFO, and a sparse file past any bound (no disk used). Each
// test puts every one of them at the path it reads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hm::core::testing {

struct HostileEntry {
    const char* name;
    std::function<void(const std::string& path)> make;
};

inline std::vector<HostileEntry> hostile_entries(off_t huge_bytes) {
    return {
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"link to a fifo",
         [](const std::string& p) {
             ::mkfifo((p + ".fifo").c_str(), 0600);
             std::filesystem::create_symlink(p + ".fifo", p);
         }},
        {"sparse file past the bound",
         [huge_bytes](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             if (fd >= 0) {
                 (void)::ftruncate(fd, huge_bytes);
                 ::close(fd);
             }
         }},
    };
}

// Runs `work` on a thread of its own; false when it has not finished within
// the guard (the thread is then left behind, holding only its own copies).
inline bool finishes_within(std::function<void()> work, double guard_seconds = 60) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::duration<double>(guard_seconds)) == std::future_status::ready;
}

}  // namespace hm::core::testing
