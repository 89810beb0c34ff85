#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {

// A program run on a terminal of its own (a pseudo-terminal), as a user at a prompt would
// run it; killed when dropped.
class TerminalProcess {
public:
    explicit TerminalProcess(const std::vector<std::string>& command);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Everything the program wrote to the terminal so far, after waiting up to `timeout`
    // for `text` to appear in it (or for the program to end).
    std::string waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // As if typed: "\x03" is Ctrl+C.
    void type(const std::string& keys) const;
    void signal(int number) const;
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Whether the terminal echoes what is typed, as its settings are now.
    bool echoes() const;

private:
    void readAvailable(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int master_ = -1;
    int terminal_ = -1;  // the program's side, held open to read its settings
    std::string output_;
    std::optional<int> exitCode_;
};

}  // namespace servicetest
