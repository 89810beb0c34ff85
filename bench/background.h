#pragma once

// Programs the bench runs beside itself: the link script, the relay.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// A program that runs beside the bench, in its own process group, its output in a file. Its
// standard input is a pipe the bench holds: it closes when the bench ends, however it ends.
class Background {
public:
    Background(std::vector<std::string> command, const std::filesystem::path& log);
    ~Background() { finish(std::chrono::seconds(30)); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running();
    // Closes its input and waits `grace` for it to end; then ends its process group.
    void finish(std::chrono::seconds grace);
    // Asks the process group to end now, and waits for its leader.
    void stop();

private:
    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Whether something accepts TCP connections at host:port (IPv4).
bool acceptsTcp(const std::string& host, unsigned port);

}  // namespace bench
