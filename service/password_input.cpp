#include "service/password_input.h"

#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace service {
namespace {

// Echo off for as long as it lives.
class EchoOff {
public:
    EchoOff()
    {
        active_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!active_)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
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
