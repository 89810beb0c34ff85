/*
 * Runs a command on a pseudo-terminal of its own and lets a test type to it, signal it and collect
 * what it prints. The waiting calls share output_ and exitCode_: waitForOutput checks for exit
 * between reads, and waitForExit keeps reading while it waits. The exit status can be reaped only
 * once, so it is cached in exitCode_, which also tells the destructor whether there is still a
 * process to kill.
 */
#include "terminal_process.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace servicetest {

TerminalProcess::TerminalProcess(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Opened without becoming the test's controlling terminal. While this descriptor is held,
    // reads from the master don't fail just because the program has closed its side.
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

TerminalProcess::~TerminalProcess()
{
    if (!exitCode_) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(10));
    }
    if (terminal_ >= 0)
        ::close(terminal_);
    ::close(master_);
}

void TerminalProcess::readAvailable(std::chrono::milliseconds wait)
{
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0)
        output_.append(buffer, static_cast<std::size_t>(got));
}

std::string TerminalProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        readAvailable(std::chrono::milliseconds(50));
        // A zero timeout polls the status once without reading, so one more read picks up output
        // written just before the exit.
        if (exitCode_ || waitForExit(std::chrono::milliseconds(0))) {
            readAvailable(std::chrono::milliseconds(0));
            break;
        }
    }
    return output_;
}

void TerminalProcess::type(const std::string& keys) const
{
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the terminal");
}

// Reaches the process alone, unlike a typed Ctrl+C, which the terminal turns into SIGINT for its
// foreground group.
void TerminalProcess::signal(int number) const { ::kill(pid_, number); }

std::optional<int> TerminalProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by signal is reported as shells do: SIGKILL, 9, becomes 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        readAvailable(std::chrono::milliseconds(20));  // a program blocked writing would never end
    }
    return exitCode_;
}

bool TerminalProcess::echoes() const
{
    termios settings{};
    if (::tcgetattr(terminal_, &settings) != 0)
        throw std::runtime_error("cannot read the terminal's settings");
    return (settings.c_lflag & ECHO) != 0;
}

}  // namespace servicetest
