#include "desktop_session.h"

#include "support/test_servers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string freeDisplay()
{
    for (int number = 91; number < 200; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
            return ":" + n;
    }
    throw std::runtime_error("no free X display number");
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& command,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& output)
{
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess()
{
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
}

bool BackgroundProcess::running()
{
    if (exitCode_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exitCode_ = exitCodeOf(status);
    return !exitCode_;
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds timeout)
{
    eventually([this] { return !running(); }, timeout);
    return exitCode_;
}

DesktopSession::DesktopSession() : display_(freeDisplay())
{
    const std::filesystem::path logs = E2E_ARTIFACTS;
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1280x800x24", "-dpi", "96", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, logs / "xvfb.log");
    if (!eventually([this] { return testsupport::runProcess({"xdpyinfo", "-display", display_}).exitCode == 0; },
                    std::chrono::seconds(20)))
        throw std::runtime_error("Xvfb did not start on " + display_);
    tray_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "32", "--SetDockType", "true", "--transparent", "false"},
        environment(), logs / "trayer.log");
    if (!eventually([this] { return !windows("--class", "trayer").empty(); }, std::chrono::seconds(20)))
        throw std::runtime_error("trayer did not start");
}

std::string DesktopSession::run(std::vector<std::string> command) const
{
    std::vector<std::string> withDisplay = {"env", "DISPLAY=" + display_};
    withDisplay.insert(withDisplay.end(), command.begin(), command.end());
    const testsupport::ProcessResult result = testsupport::runProcess(withDisplay, {}, std::chrono::seconds(30));
    return result.exitCode == 0 ? result.out : std::string();
}

std::vector<DesktopSession::Window> DesktopSession::windows(const std::string& searchOption,
                                                            const std::string& pattern) const
{
    std::vector<Window> found;
    std::istringstream ids(run({"xdotool", "search", searchOption, pattern}));
    for (std::string id; std::getline(ids, id);) {
        const std::string info = run({"xwininfo", "-id", id});
        std::smatch match;
        Window window;
        window.id = id;
        auto number = [&](const char* label) {
            std::regex field(std::string(label) + ":\\s+(-?\\d+)");
            return std::regex_search(info, match, field) ? std::stoi(match[1].str()) : 0;
        };
        window.x = number("Absolute upper-left X");
        window.y = number("Absolute upper-left Y");
        window.width = number("Width");
        window.height = number("Height");
        window.viewable = info.find("IsViewable") != std::string::npos;
        found.push_back(window);
    }
    return found;
}

void DesktopSession::saveScreenshot(const std::filesystem::path& file) const
{
    run({"import", "-window", "root", file.string()});
}

}  // namespace e2e
