#include "service/password_input.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace service {
namespace {

// The terminal's settings while echo is off, for a signal handler to put back.
termios savedTerminal{};
volatile std::sig_atomic_t echoIsOff = 0;

// Signals that end the program while it waits for the password (Ctrl+C, Ctrl+\, SIGTERM,
// a closed terminal).
constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void restoreTerminalAndEnd(int signalNumber)
{
    if (echoIsOff != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, "\n", 1);
    }
    // The handler was reset to the default one on entry: the signal, blocked until the
    // handler returns, then ends the program as it would have.
    ::raise(signalNumber);
}

// Echo off for as long as it lives, and back on if a signal ends the program meanwhile.
class EchoOff {
public:
    EchoOff()
    {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndEnd;
        action.sa_flags = SA_RESETHAND;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoIsOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~EchoOff()
    {
        if (!active_)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    bool active_ = false;
};

std::string withoutLineBreak(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

std::string readPassword(const std::string& prompt)
{
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        {
            const EchoOff echoOff;
            std::getline(std::cin, line);
        }
        std::cerr << "\n";
    } else {
        std::getline(std::cin, line);
    }
    return withoutLineBreak(line);
}

}  // namespace service
