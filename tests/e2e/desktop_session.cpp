/*
 * Starts a private X display and what a desktop program needs on it, then finds windows and
 * widgets by running command line tools and reading their output. The constructor starts the X
 * server, the tray, the session bus and the accessibility launcher in that order and waits for
 * each, because the later ones need the earlier. Destruction goes the other way, so the display is
 * the last to end. A tool that fails gives an empty string, which the queries turn into an empty
 * or false answer, so callers can poll them with eventually().
 */
#include "desktop_session.h"

#include "support/test_servers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// As in a shell: exit(3) gives 3, and a process killed by signal 9 gives 128 + 9 = 137.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string freeDisplay()
{
    // An X server marks its number with a socket and a lock file. Either one rules the number out,
    // even when left over from a server that has ended.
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
    // The child never returns from this block: it becomes the program or exits. It first asks the
    // kernel to kill it when its parent dies, so a crashed test leaves no programs behind.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Output is appended, so text from earlier runs stays in the file. If it cannot be opened,
        // the child keeps the output it inherited.
        int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        // These are added to the inherited environment and replace variables of the same name.
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        // execvp needs the closing null pointer and returns only on failure. The child then ends
        // with 127, the shell's code for a command not found, and _exit keeps it from running the
        // exit handlers copied from the test process.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess()
{
    // A process already reaped must not be signalled, as its number may by now belong to another
    // one.
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        // Waiting again after SIGKILL reaps the child, so no zombie remains.
        waitForExit(std::chrono::seconds(5));
    }
}

bool BackgroundProcess::running()
{
    // Once the exit code is known the child has been reaped, and its number must not be passed to
    // waitpid again.
    if (exitCode_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exitCode_ = exitCodeOf(status);
    return !exitCode_;
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // The return value is not needed: exitCode_ is still empty when the time ran out. Each poll
    // also reaps the child if it has ended.
    eventually([this] { return !running(); }, timeout);
    return exitCode_;
}

DesktopSession::DesktopSession() : display_(freeDisplay())
{
    const std::filesystem::path logs = E2E_ARTIFACTS;
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1280x800x24", "-dpi", "96", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, logs / "xvfb.log");
    // A started process is not yet a usable display; xdpyinfo succeeds once the server accepts
    // connections.
    if (!eventually(
            [this] {
                return testsupport::runProcess({"xdpyinfo", "-display", display_}).exitCode == 0;
            },
            std::chrono::seconds(20)))
        throw std::runtime_error("Xvfb did not start on " + display_);
    tray_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "32", "--SetDockType", "true", "--transparent", "false"},
        environment(), logs / "trayer.log");
    // Programs started after the constructor can count on a tray to dock in.
    if (!eventually([this] { return !windows("--class", "trayer").empty(); }, std::chrono::seconds(20)))
        throw std::runtime_error("trayer did not start");
    startAccessibilityBus();
}

// A session bus of this display's own, and on it the launcher of the accessibility bus, where
// programs started with environment() show their widgets by role and name.
void DesktopSession::startAccessibilityBus()
{
    const std::filesystem::path logs = E2E_ARTIFACTS;
    const std::filesystem::path address = logs / "session-bus.address";
    // The output file is opened for appending, so an address from an earlier run would stay its
    // first line and be taken for the new one.
    std::filesystem::remove(address);
    // The address goes to descriptor 1, which BackgroundProcess has pointed at this file. With
    // --nofork the daemon keeps the process number that is stopped later.
    sessionBusDaemon_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        std::map<std::string, std::string>{}, address);
    auto addressWritten = [&] {
        std::ifstream file(address);
        // The file may be missing or still empty, so the line counts only when it starts with
        // "unix:".
        return std::getline(file, sessionBus_) && sessionBus_.rfind("unix:", 0) == 0;
    };
    if (!eventually(addressWritten, std::chrono::seconds(20)))
        throw std::runtime_error("the session bus did not start");
    // environment() hands on sessionBus_, so the launcher can start only after the address has
    // been read.
    accessibilityLauncher_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment(),
        logs / "at-spi-bus-launcher.log");
    // gdbus prints the reply as a tuple such as ('unix:path=/x',); the group takes what is between
    // the quotes.
    const std::regex reply("\\('([^']+)',\\)");
    if (!eventually(
            [&] {
                const auto result =
                    testsupport::runProcess({"gdbus", "call", "--address", sessionBus_, "--dest", "org.a11y.Bus",
                                             "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
                std::smatch match;
                if (result.exitCode != 0 || !std::regex_search(result.out, match, reply))
                    return false;
                accessibilityBus_ = match[1].str();
                return true;
            },
            std::chrono::seconds(20)))
        throw std::runtime_error("the accessibility bus did not start");
}

// Makes one call on the accessibility bus, in a gdbus process of its own. That bus is not the
// session bus, so its address is given explicitly. A failed call returns an empty string, which
// none of the callers' patterns match.
std::string DesktopSession::accessibility(const std::string& bus, const std::string& path, const std::string& method,
                                          const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = {"gdbus", "call",          "--address", accessibilityBus_, "--dest",
                                        bus,     "--object-path", path,        "--method",        method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const testsupport::ProcessResult result = testsupport::runProcess(command, {}, std::chrono::seconds(30));
    return result.exitCode == 0 ? result.out : std::string();
}

std::vector<DesktopSession::Accessible> DesktopSession::children(const Accessible& object) const
{
    const std::string reply = accessibility(object.bus, object.path, "org.a11y.atspi.Accessible.GetChildren");
    // Only the first element of the list carries its type ("objectpath").
    static const std::regex child("\\('([^']+)', (?:objectpath )?'([^']+)'\\)");
    std::vector<Accessible> found;
    // A reply such as ([(':1.5', objectpath '/a'), (':1.5', '/b')],) gives two objects, each a bus
    // name and a path.
    for (auto each = std::sregex_iterator(reply.begin(), reply.end(), child); each != std::sregex_iterator(); ++each)
        found.push_back({(*each)[1].str(), (*each)[2].str()});
    return found;
}

std::string DesktopSession::property(const Accessible& object, const std::string& name) const
{
    const std::string reply = accessibility(object.bus, object.path, "org.freedesktop.DBus.Properties.Get",
                                            {"org.a11y.atspi.Accessible", name});
    // The value comes wrapped as a variant: (<'Parar'>,) gives Parar. A failed call and an empty
    // property both give an empty string.
    static const std::regex text("^\\(<'(.*)'>,\\)");
    std::smatch match;
    return std::regex_search(reply, match, text) ? match[1].str() : std::string();
}

std::optional<DesktopSession::Accessible> DesktopSession::findAccessible(const std::string& application,
                                                                         const std::string& role,
                                                                         const std::string& name) const
{
    std::vector<Accessible> pending;
    // The children of the registry's root are the running applications; each one with the wanted
    // name is searched.
    for (const Accessible& each : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
        if (property(each, "Name") == application)
            pending.push_back(each);
    static const std::regex roleName("^\\('(.*)',\\)");
    // Depth first with a stack: the last child is looked at first, so among several matches the
    // one in the last branch is returned.
    while (!pending.empty()) {
        const Accessible object = pending.back();
        pending.pop_back();
        std::smatch match;
        const std::string reply = accessibility(object.bus, object.path, "org.a11y.atspi.Accessible.GetRoleName");
        // The name is asked for only when the role fits, which saves a process for each other
        // object.
        if (std::regex_search(reply, match, roleName) && match[1].str() == role && property(object, "Name") == name)
            return object;
        for (const Accessible& child : children(object))
            pending.push_back(child);
    }
    return std::nullopt;
}

std::optional<DesktopSession::Window> DesktopSession::extents(const Accessible& object) const
{
    // Coordinates relative to the screen.
    const std::string reply = accessibility(object.bus, object.path, "org.a11y.atspi.Component.GetExtents", {"0"});
    // A reply such as ((10, 20, 80, 25),) holds x, y, width and height; only the position may be
    // negative.
    static const std::regex box("\\(\\((-?\\d+), (-?\\d+), (\\d+), (\\d+)\\),\\)");
    std::smatch match;
    if (!std::regex_search(reply, match, box))
        return std::nullopt;
    Window window;
    window.x = std::stoi(match[1].str());
    window.y = std::stoi(match[2].str());
    window.width = std::stoi(match[3].str());
    window.height = std::stoi(match[4].str());
    // Set without asking the bus; the id stays empty, as a widget need not have an X window of its
    // own.
    window.viewable = true;
    return window;
}

bool DesktopSession::sensitive(const Accessible& object) const
{
    // The first word of the state set; bit 24 is "sensitive".
    const std::string reply = accessibility(object.bus, object.path, "org.a11y.atspi.Accessible.GetState");
    static const std::regex states("uint32 (\\d+)");
    std::smatch match;
    // The first number is the word with states 0 to 31. For 16777216, which is 1 shifted left by
    // 24, the test gives 1. A failed call gives false.
    return std::regex_search(reply, match, states) && (std::stoul(match[1].str()) >> 24 & 1u);
}

std::string DesktopSession::run(std::vector<std::string> command) const
{
    // env sets the display for this one tool and leaves the test's own environment alone.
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
    // The search prints one id per line; when nothing is found the text is empty and the loop does
    // not run.
    for (std::string id; std::getline(ids, id);) {
        // A window may close between the search and this call. The text is then empty, and the
        // entry keeps zero sizes and is not viewable.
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
        // Hidden windows are listed too, so callers have to look at this flag.
        window.viewable = info.find("IsViewable") != std::string::npos;
        found.push_back(window);
    }
    return found;
}

void DesktopSession::saveScreenshot(const std::filesystem::path& file) const
{
    // The result is dropped, so a failed screenshot does not fail a test.
    run({"import", "-window", "root", file.string()});
}

}  // namespace e2e
