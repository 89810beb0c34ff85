#pragma once

// Things a group member can leave at a settings or key file path: a symbolic link, a FIFO,
// a huge file. Each case is made afresh at `path`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

struct SpecialFile {
    const char* name;
    std::function<void(const std::filesystem::path& path)> make;
};

// `target` is what the symbolic link points at: a file the attacker wants read or written.
inline std::vector<SpecialFile> specialFiles(const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    return {
        {"symlink to a file", [target](const fs::path& path) { fs::create_symlink(target, path); }},
        {"symlink to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
        {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"oversized",
         [](const fs::path& path) {
             // Sparse: costs no disk, but reading it all would cost 1 GiB of memory.
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
             ::close(fd);
         }},
    };
}

// Runs `work` and fails the test if it does not end within a deadline; a reader stuck
// on a FIFO at `fifo` is then let go by opening and closing the FIFO's other end.
inline void finishesPromptly(const std::filesystem::path& fifo, const std::function<void()>& work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "blocked on " << fifo;
    // Opened and closed at once: an open waiting for a writer returns, and a read that waits
    // for data finds the end of the file.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    done.wait();
}

}  // namespace testsupport
