#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {

// The service binary running in the background, its standard error in a file; killed
// when dropped.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string>& command, std::filesystem::path log);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    void signal(int number) const;
    // The exit code once it ended within `timeout` (128 + signal when killed).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path log_;
};

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace servicetest
