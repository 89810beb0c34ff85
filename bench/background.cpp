/*
 * Starts a program with its standard input on a pipe and its output in a log file, and later ends
 * it. The methods share the pipe's write end and the child's pid, each set to -1 once given up.
 * Ending goes by steps: close the pipe, wait, send SIGTERM to the process group, then reap the
 * leader. A separate probe tells whether a TCP port takes connections.
 */
#include "background.h"

#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

Background::Background(std::vector<std::string> command, const std::filesystem::path& log)
    : command_(std::move(command))
{
    // The pointers lead into command_'s own strings, and execvp needs the closing null.
    std::vector<char*> argv;
    for (auto& word : command_)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A log that cannot be opened skips the fork and shares its error path.
    pid_ = out < 0 ? -1 : ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[0], 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::closefrom(3);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (out >= 0)
        ::close(out);
    input_ = fds[1];
    // The destructor does not run when a constructor throws, so the pipe is closed here.
    if (pid_ < 0) {
        ::close(input_);
        throw std::runtime_error("cannot start " + command_.front());
    }
}

bool Background::running()
{
    // WNOHANG gives 0 while the child runs; its pid means it has ended and is now reaped, so the
    // number must not be signalled again.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

void Background::finish(std::chrono::seconds grace)
{
    if (input_ >= 0)
        ::close(input_);
    // A second finish, as the destructor makes after stop, must not close a reused descriptor.
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void Background::stop()
{
    if (running())
        ::kill(-pid_, SIGTERM);
    finish(std::chrono::seconds(10));
}

bool acceptsTcp(const std::string& host, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only a dotted IPv4 address parses; a host name gives false.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

}  // namespace bench
