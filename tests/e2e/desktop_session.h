#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A program running in the background for the length of a test; killed when dropped.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
                      const std::filesystem::path& output);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running();
    // The exit code once it ended within `timeout` (128 + signal when killed).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A private X display with a system tray and an accessibility bus, and the tools that drive it.
class DesktopSession {
public:
    DesktopSession();
    const std::string& display() const { return display_; }
    std::map<std::string, std::string> environment() const
    {
        return {{"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    // Runs an X tool (xdotool, xwininfo, import) on this display; returns its output.
    std::string run(std::vector<std::string> command) const;

    struct Window {
        std::string id;
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };
    std::vector<Window> windows(const std::string& searchOption, const std::string& pattern) const;
    void saveScreenshot(const std::filesystem::path& file) const;

    // An object that a program shows on the accessibility bus, found by its role and name.
    struct Accessible {
        std::string bus;
        std::string path;
    };
    std::optional<Accessible> findAccessible(const std::string& application, const std::string& role,
                                             const std::string& name) const;
    // Where it is on the screen, and whether it takes input now (not greyed out).
    std::optional<Window> extents(const Accessible& object) const;
    bool sensitive(const Accessible& object) const;

private:
    void startAccessibilityBus();
    std::string accessibility(const std::string& bus, const std::string& path, const std::string& method,
                              const std::vector<std::string>& arguments = {}) const;
    std::vector<Accessible> children(const Accessible& object) const;
    std::string property(const Accessible& object, const std::string& name) const;

    std::string display_;
    std::unique_ptr<BackgroundProcess> server_;
    std::unique_ptr<BackgroundProcess> tray_;
    std::unique_ptr<BackgroundProcess> sessionBusDaemon_;
    std::unique_ptr<BackgroundProcess> accessibilityLauncher_;
    std::string sessionBus_;
    std::string accessibilityBus_;
};

// Polls `condition` every 200 ms until it holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        ::usleep(200000);
    }
    return condition();
}

}  // namespace e2e
