/*
 * Runs a fake MySQL server through a link script in a child process and reads back what it
 * recorded. The constructor starts the script with a pipe as its standard input and waits for a
 * state file; stop() closes the pipe and waits for the child to end. Everything else passes
 * through the folder: the state file gives the address, and the record folder holds the received
 * bytes and the event log.
 */
#include "support/fake_mysql_server.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const std::string& program)
{
    // The name goes into the shell command unquoted, so it must be a plain word.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string fileText(const fs::path& file)
{
    // A file that does not exist gives an empty text; the constructor's wait loop relies on this
    // until the state file appears.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string FakeMysqlServer::unavailableReason()
{
    if (::geteuid() != 0)
        return "a network namespace needs root";
    for (const char* program : {"ip", "python3", "openssl"})
        if (!onPath(program))
            return std::string(program) + " is not installed";
    return {};
}

FakeMysqlServer::FakeMysqlServer(fs::path folder, const std::vector<Listener>& listeners, const fs::path& certificates,
                                 const fs::path& rsaKey, const fs::path& infile)
    : folder_(std::move(folder))
{
    fs::create_directories(folder_ / "record");
    // Found before fork: between fork and exec the child makes only async-signal-safe calls.
    const std::string bash = ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/usr/bin/bash";
    std::vector<std::string> args = {bash,
                                     std::string(REPLICADOR_SOURCE_DIR) + "/tests/fake_server/fake_server_link.sh",
                                     folder_.string(),
                                     "--record",
                                     (folder_ / "record").string(),
                                     "--certificates",
                                     certificates.string(),
                                     "--rsa-key",
                                     rsaKey.string(),
                                     "--infile",
                                     infile.string()};
    for (const Listener& listener : listeners)
        args.insert(args.end(),
                    {"--listen", std::to_string(listener.port) + ":" + listener.tls + ":" + listener.greeting});
    // These pointers lead into the strings of args, so args must stay unchanged until the fork.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Without O_CLOEXEC the script would inherit the write end too, and closing input_ would never
    // give it end of file. The copy that dup2 makes at descriptor 0 does not carry the flag, so it
    // survives execv.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipeEnds[0], 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    input_ = pipeEnds[1];

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        state = fileText(folder_ / "state");
        if (!state.empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    if (!state.starts_with("ready ")) {
        // No destructor runs when a constructor throws, so the child and the pipe are taken down
        // here.
        stop();
        throw std::runtime_error("the fake server did not start: " + (state.empty() ? "no answer" : state));
    }
    // Cuts off "ready " and the trailing newlines: in "ready abc\n" the last other character is at
    // index 8, and 8 - 5 gives the length 3 of "abc".
    address_ = state.substr(6, state.find_last_not_of('\n') - 5);
}

FakeMysqlServer::~FakeMysqlServer() { stop(); }

void FakeMysqlServer::stop()
{
    // input_ and pid_ go back to -1 once dealt with, so the destructor can call this again after a
    // test did.
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ <= 0)
        return;
    // The script waits up to ten seconds for the fake server, then takes the link down.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
}

std::string FakeMysqlServer::received(const std::string& kind) const
{
    std::string all;
    // Directory order is unspecified, so the texts of several connections join in no fixed order.
    for (const auto& entry : fs::directory_iterator(folder_ / "record"))
        if (entry.path().filename().string().starts_with(kind + "-"))
            all += fileText(entry.path());
    return all;
}

std::string FakeMysqlServer::events() const { return fileText(folder_ / "record" / "events.log"); }

}  // namespace testsupport
