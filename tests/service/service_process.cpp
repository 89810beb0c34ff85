/*
 * Runs a program as a child process with its output in a file, and collects its exit code in
 * running(), which waitForExit() polls and the destructor asks first.
 */
#include "service_process.h"

#include "support/test_files.h"
#include "support/wait_until.h"

#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servicetest {

ServiceProcess::ServiceProcess(const std::vector<std::string>& command, std::filesystem::path log)
    : log_(std::move(log))
{
    // Built before fork(), so the child allocates nothing for it. The pointers lead into
    // `command`, and execv() needs the null at the end.
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

ServiceProcess::~ServiceProcess()
{
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
}

void ServiceProcess::signal(int number) const { ::kill(pid_, number); }

bool ServiceProcess::running()
{
    // waitpid() can collect a child only once; later calls answer from exitCode_. A child killed
    // by SIGKILL, number 9, gives 137.
    if (exitCode_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !exitCode_;
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout)
{
    eventually([this] { return !running(); }, timeout);
    return exitCode_;
}

std::string ServiceProcess::log() const { return testsupport::readFile(log_); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // One last check after the time is up catches a condition that came true during the final
    // sleep.
    return testsupport::waitUntil(timeout, condition) || condition();
}

}  // namespace servicetest
