#include "test_servers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kStartTimeout = 60s;
constexpr auto kStopTimeout = 60s;
constexpr int kPortMoves = 5;

// Small buffers and no doublewrite or per-commit fsync: a server is up in well under a second.
// Commits still reach the operating system, so a SIGKILLed server keeps them.
const std::vector<std::string> kInnoDbOptions = {
    "--innodb-buffer-pool-size=32M",
    "--innodb-log-file-size=16M",
    "--innodb-log-buffer-size=4M",
    "--innodb-temp-data-file-path=ibtmp1:4M:autoextend",
    "--innodb-flush-log-at-trx-commit=2",
    "--skip-innodb-doublewrite",
    "--skip-innodb-buffer-pool-load-at-startup",
    "--skip-innodb-buffer-pool-dump-at-shutdown",
};

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        for (std::string dir; std::getline(in, dir, ':');)
            if (!dir.empty())
                dirs.push_back(dir);
    }
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/local/bin", "/usr/bin", "/bin"})
        dirs.emplace_back(dir);
    for (const auto& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        std::error_code ec;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec))
            return candidate;
    }
    throw std::runtime_error(name + " not found in PATH nor in the sbin folders");
}

// Everything a child needs, built before fork: between fork and exec the child may only make
// async-signal-safe calls, since other threads of the test process may hold locks.
class PreparedCommand {
public:
    explicit PreparedCommand(const std::vector<std::string>& command) : args_(command)
    {
        if (args_.empty())
            throw std::invalid_argument("runProcess: empty command");
        path_ = findProgram(args_.front());
        for (auto& arg : args_)
            argv_.push_back(arg.data());
        argv_.push_back(nullptr);
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view variable(*entry);
            if (!variable.starts_with("MYSQL_") && !variable.starts_with("MARIADB_"))
                env_.emplace_back(variable);
        }
        for (auto& variable : env_)
            envp_.push_back(variable.data());
        envp_.push_back(nullptr);
    }
    PreparedCommand(const PreparedCommand&) = delete;  // argv_ points into args_
    PreparedCommand& operator=(const PreparedCommand&) = delete;

    // In the child, after fork. dieWithParent: SIGKILL when the forking thread ends.
    [[noreturn]] void exec(pid_t parent, int in, int out, int err, bool dieWithParent) const noexcept
    {
        if (dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);  // the parent ended before prctl took hold
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::closefrom(3);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(path_.c_str(), argv_.data(), envp_.data());
        static const char message[] = "exec failed\n";
        [[maybe_unused]] auto ignored = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }

private:
    std::vector<std::string> args_;
    std::string path_;
    std::vector<char*> argv_;
    std::vector<std::string> env_;
    std::vector<char*> envp_;
};

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string trimmed(std::string text)
{
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string lastLines(const std::string& text, int count)
{
    std::size_t from = text.size();
    if (from > 0 && text[from - 1] == '\n')
        --from;
    while (count-- > 0 && from > 0) {
        const auto newline = text.rfind('\n', from - 1);
        from = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(from == 0 ? 0 : from + 1);
}

std::string readFile(const fs::path& path, std::uintmax_t from = 0)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(from));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sqlString(const std::string& value)
{
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

sockaddr_in loopback(unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool acceptsTcp(const std::string& host, unsigned port)
{
    const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    return socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Debian's libfaketime (package faketime).
std::string fakeTimeLibrary()
{
    for (const char* library :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"})
        if (::access(library, R_OK) == 0)
            return library;
    throw std::runtime_error("libfaketime not found: install the package faketime");
}

// PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not the process. Servers
// are therefore forked by one thread that lives as long as the process, whichever thread starts
// them (a test may well restart a server from a worker thread).
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner spawner;
        return spawner;
    }
    pid_t run(std::function<pid_t()> forkChild)
    {
        if (::getpid() != owner_)
            return forkChild();  // a forked copy of the process: no thread
        std::packaged_task<pid_t()> task(std::move(forkChild));
        auto result = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }
    ~Spawner()
    {
        if (::getpid() != owner_) {
            thread_.detach();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    Spawner() : owner_(::getpid()), thread_([this] { serve(); }) {}
    void serve()
    {
        for (;;) {
            std::packaged_task<pid_t()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    pid_t owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(exitCodeOf(status));
}

// True once every thread of the process is in the stopped state.
bool allThreadsStopped(pid_t pid)
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses and may hold blanks.
        const auto end = line.rfind(')');
        if (end == std::string::npos || end + 2 >= line.size())
            return false;
        const char state = line[end + 2];
        if (state != 'T' && state != 't')
            return false;
    }
    return !error;
}

}  // namespace

namespace {

// The tests' ports lie below the kernel's range for the local ports of outgoing connections.
// A port inside it may be taken by any client's connection between two uses of it: a Galera
// node's state transfer listens only while it runs, and a killed server comes back on its port.
std::pair<unsigned, unsigned> testPortRange()
{
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const unsigned end = std::max(low, 2048u);
    return {end - std::min(16384u, end - 1024), end};
}

// Claims `port` for the rest of this process: test processes run side by side, and one that
// chose a port before another's server bound it would otherwise choose it too.
bool claimPort(unsigned port)
{
    static std::mutex mutex;
    static std::vector<Fd> claims;
    const fs::path folder = fs::temp_directory_path() / "replicador-test-ports";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit, ignored);
    Fd lock(::open((folder / (std::to_string(port) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(mutex);
    claims.push_back(std::move(lock));
    return true;
}

}  // namespace

// A program of another kind may still take a port before mariadbd does; the first start
// then moves to another.
std::vector<unsigned> freeLoopbackPorts(int count)
{
    const auto [first, end] = testPortRange();
    static std::atomic<unsigned> next{std::random_device{}()};
    std::vector<Fd> held;
    std::vector<unsigned> ports;
    for (unsigned tried = 0; static_cast<int>(ports.size()) < count; ++tried) {
        if (tried >= end - first)
            throw std::runtime_error("no free loopback port");
        const unsigned port = first + next++ % (end - first);
        if (port == 3306 || !claimPort(port))
            continue;  // never where a real server may be expected
        Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket)
            throw std::runtime_error(errnoText("socket"));
        const sockaddr_in address = loopback(port);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            continue;  // bound by a program of another kind
        ports.push_back(port);
        held.push_back(std::move(socket));
    }
    return ports;
}

ProcessResult runProcess(const std::vector<std::string>& command, const std::string& input,
                         std::chrono::milliseconds timeout)
{
    const PreparedCommand prepared(command);

    // Input through an in-memory file: no writer to keep up, no SIGPIPE if the program quits early.
    const Fd in(::memfd_create("input", MFD_CLOEXEC));
    if (!in)
        throw std::runtime_error(errnoText("memfd_create"));
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t written = ::write(in.get(), input.data() + done, input.size() - done);
        if (written < 0 && errno != EINTR)
            throw std::runtime_error(errnoText("writing the input"));
        if (written > 0)
            done += static_cast<std::size_t>(written);
    }
    ::lseek(in.get(), 0, SEEK_SET);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(errnoText("pipe"));
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(errnoText("pipe"));
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(errnoText("fork"));
    if (pid == 0)
        prepared.exec(parent, in.get(), outWrite.get(), errWrite.get(), true);
    outWrite.reset();
    errWrite.reset();

    ProcessResult result;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const auto deadline = Clock::now() + timeout;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            waitFor(pid);
            throw std::runtime_error(command.front() + " did not finish within " + std::to_string(timeout.count()) +
                                     " ms");
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
            if (errno == EINTR)
                continue;
            ::kill(pid, SIGKILL);
            waitFor(pid);
            throw std::runtime_error(errnoText("poll"));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    result.exitCode = exitCodeOf(waitFor(pid));
    return result;
}

// ---- MariaDbServer ----

MariaDbServer::MariaDbServer(std::string name, std::filesystem::path folder, std::string rootPassword)
    : name_(std::move(name)), folder_(std::move(folder)), rootPassword_(std::move(rootPassword)), ownerPid_(::getpid())
{}

MariaDbServer::~MariaDbServer()
{
    if (::getpid() != ownerPid_)
        return;  // a forked copy of the test process owns no server
    try {
        stop();
    } catch (...) {
        kill();
    }
}

std::string MariaDbServer::host() const { return address_; }
unsigned MariaDbServer::port() const { return port_; }
const std::string& MariaDbServer::rootPassword() const { return rootPassword_; }
const std::filesystem::path& MariaDbServer::folder() const { return folder_; }
const std::string& MariaDbServer::name() const { return name_; }
std::filesystem::path MariaDbServer::dataDir() const { return folder_ / "data"; }
std::filesystem::path MariaDbServer::tmpDir() const { return folder_ / "tmp"; }
std::filesystem::path MariaDbServer::socketPath() const { return folder_ / "mariadb.sock"; }
std::filesystem::path MariaDbServer::logPath() const { return folder_ / "error.log"; }

bool MariaDbServer::running() const { return !reap(); }

bool MariaDbServer::reap() const
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == 0)
        return false;
    lastStatus_ = result == pid_ ? status : 0;
    pid_ = -1;
    return true;
}

void MariaDbServer::start()
{
    if (running())
        return;
    if (!installed_)
        install();
    launch();
    awaitReady();
    if (!configured_)
        configureAccounts();
}

void MariaDbServer::stop()
{
    if (!running())
        return;
    ::kill(pid_, SIGCONT);  // a suspended server would not see the request to end
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    while (!reap()) {
        if (Clock::now() > deadline) {
            kill();
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

void MariaDbServer::kill()
{
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    lastStatus_ = waitFor(pid_);
    pid_ = -1;
}

void MariaDbServer::suspend()
{
    if (!running())
        throw std::runtime_error(name_ + ": cannot suspend a server that is not running");
    ::kill(pid_, SIGSTOP);
    // The signal stops each thread as it next runs: wait until every one has, so that
    // nothing is answered after suspend() returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allThreadsStopped(pid_)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(name_ + ": the server did not stop within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void MariaDbServer::resume()
{
    if (running())
        ::kill(pid_, SIGCONT);
}

void MariaDbServer::restart()
{
    stop();
    start();
}

void MariaDbServer::makeCertificate() const
{
    fs::create_directories(folder_);
    const auto made =
        runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-keyout", (folder_ / "key.pem").string(), "-out", (folder_ / "cert.pem").string()});
    if (made.exitCode != 0)
        throw std::runtime_error(name_ + ": openssl could not make a certificate:\n" + lastLines(made.err, 20));
}

void MariaDbServer::install()
{
    fs::remove_all(dataDir());
    fs::create_directories(tmpDir());
    // The key is made while the install runs.
    auto certificate = std::async(std::launch::async, [this] { makeCertificate(); });
    std::vector<std::string> command = {"mariadb-install-db",
                                        "--no-defaults",
                                        "--auth-root-authentication-method=normal",
                                        "--skip-test-db",
                                        "--skip-name-resolve",
                                        "--datadir=" + dataDir().string(),
                                        "--tmpdir=" + tmpDir().string()};
    command.insert(command.end(), kInnoDbOptions.begin(), kInnoDbOptions.end());
    command.insert(command.end(), extraOptions_.begin(), extraOptions_.end());
    if (::geteuid() == 0)
        command.emplace_back("--user=root");
    const ProcessResult installed = runProcess(command);
    certificate.get();
    if (installed.exitCode != 0)
        throw std::runtime_error(name_ + ": mariadb-install-db failed (" + std::to_string(installed.exitCode) + "):\n" +
                                 lastLines(installed.out + installed.err, 30));
    installed_ = true;
}

void MariaDbServer::copyInstallation(const MariaDbServer& installed)
{
    fs::remove_all(dataDir());
    fs::create_directories(tmpDir());
    fs::copy(installed.dataDir(), dataDir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    installed_ = true;
}

std::vector<std::string> MariaDbServer::serverCommand() const
{
    std::vector<std::string> command;
    // `ip netns exec` execs the server in place: the pid stays the server's own.
    if (!netns_.empty())
        command = {"ip", "netns", "exec", netns_};
    // `env` too execs the server in place.
    if (!fakeTimeFile_.empty())
        command.insert(command.end(),
                       {"env", "LD_PRELOAD=" + fakeTimeLibrary(), "FAKETIME_TIMESTAMP_FILE=" + fakeTimeFile_.string(),
                        "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    command.insert(command.end(),
                   {
                       netns_.empty() && fakeTimeFile_.empty() ? "mariadbd" : findProgram("mariadbd"),
                       "--no-defaults",
                       "--datadir=" + dataDir().string(),
                       // Its own temporary folder: at start a server deletes every #sql* file in its tmpdir,
                       // which in a shared /tmp includes the live temporary tables of other servers.
                       "--tmpdir=" + tmpDir().string(),
                       "--socket=" + socketPath().string(),
                       "--port=" + std::to_string(port_),
                       "--bind-address=" + address_,
                       "--pid-file=" + (folder_ / "mariadb.pid").string(),
                       "--log-error=" + logPath().string(),
                       "--skip-name-resolve",
                       "--skip-log-bin",
                       "--skip-performance-schema",
                       // Compiled-in defaults vary between builds; tests want the same server everywhere.
                       "--character-set-server=utf8mb4",
                       "--collation-server=utf8mb4_general_ci",
                   });
    if (tls_) {
        command.push_back("--ssl-cert=" + (folder_ / "cert.pem").string());
        command.push_back("--ssl-key=" + (folder_ / "key.pem").string());
    } else {
        command.emplace_back("--skip-ssl");
    }
    command.insert(command.end(), kInnoDbOptions.begin(), kInnoDbOptions.end());
    command.insert(command.end(), extraOptions_.begin(), extraOptions_.end());
    if (::geteuid() == 0)
        command.emplace_back("--user=root");  // mariadbd refuses root otherwise
    return command;
}

void MariaDbServer::launch()
{
    if (port_ == 0)
        port_ = freeLoopbackPorts(1).front();
    std::error_code ignored;
    fs::remove(socketPath(), ignored);  // left behind by a SIGKILL
    const auto logSize = fs::file_size(logPath(), ignored);
    logOffset_ = ignored ? 0 : logSize;

    const PreparedCommand command(serverCommand());
    const std::string outPath = (folder_ / "mariadbd.out").string();
    pid_ = Spawner::instance().run([&] {
        const Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const Fd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!in || !out)
            throw std::runtime_error(errnoText("opening " + outPath));
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error(errnoText("fork"));
        if (pid == 0)
            command.exec(parent, in.get(), out.get(), out.get(), true);
        return pid;
    });
}

void MariaDbServer::awaitReady()
{
    // Only the first start may move: afterwards clients already know the port.
    const bool mayMove = !configured_;
    int moves = 0;
    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        if (reap()) {
            const std::string log = readFile(logPath(), logOffset_);
            const bool portTaken = log.find("Address already in use") != std::string::npos ||
                                   log.find("Bind on TCP/IP port") != std::string::npos;
            if (mayMove && portTaken && moves++ < kPortMoves) {
                port_ = freeLoopbackPorts(1).front();
                launch();
                continue;
            }
            throw std::runtime_error(name_ + ": mariadbd ended while starting on port " + std::to_string(port_) + " (" +
                                     describeStatus(lastStatus_) + ")\n" + logTail());
        }
        // Asking for the socket tells our server apart from anyone else who got the port; a
        // stranger that never answers must not hold us up, hence the short wait.
        if (acceptsTcp(address_, port_)) {
            auto command = adminCommand();
            if (!activePassword_.empty())
                command.push_back("--password=" + activePassword_);
            try {
                const ProcessResult answer = runProcess(command, "SELECT @@socket", 2s);
                if (answer.exitCode == 0 && trimmed(answer.out) == socketPath().string())
                    return;
            } catch (const std::runtime_error&) {
            }
        }
        if (Clock::now() > deadline) {
            kill();
            throw std::runtime_error(name_ + ": mariadbd did not answer on port " + std::to_string(port_) + " within " +
                                     std::to_string(kStartTimeout.count()) + " s\n" + logTail());
        }
        std::this_thread::sleep_for(20ms);
    }
}

void MariaDbServer::configureAccounts()
{
    // Clients come over TCP from 127.0.0.1 (no name resolution), tools may use the socket.
    const std::string password = sqlString(rootPassword_);
    std::string statements;
    for (const char* host : {"localhost", "127.0.0.1", "::1", "%"}) {
        const std::string account = "'root'@'" + std::string(host) + "'";
        statements += "CREATE USER IF NOT EXISTS " + account + ";\n";
        statements += "ALTER USER " + account + " IDENTIFIED BY " + password + ";\n";
        statements += "GRANT ALL PRIVILEGES ON *.* TO " + account + " WITH GRANT OPTION;\n";
    }
    statements += "FLUSH PRIVILEGES;\n";
    const ProcessResult result = runProcess(adminCommand(), statements);
    if (result.exitCode != 0)
        throw std::runtime_error(name_ + ": " + trimmed(result.err.empty() ? result.out : result.err));
    activePassword_ = rootPassword_;
    configured_ = true;
}

std::string MariaDbServer::logTail() const
{
    std::string tail = "--- end of " + logPath().string() + " ---\n" + lastLines(readFile(logPath()), 30);
    const std::string early = readFile(folder_ / "mariadbd.out");  // errors before the log opens
    if (!trimmed(early).empty())
        tail += "\n--- end of mariadbd.out ---\n" + lastLines(early, 10);
    return tail;
}

std::vector<std::string> MariaDbServer::clientCommand() const
{
    // Port 0 would make the client go to 3306, where a real server may be.
    if (port_ == 0)
        throw std::logic_error(name_ + ": the server was never started");
    return {"mariadb", "--no-defaults", "--protocol=TCP", "--host=" + address_, "--port=" + std::to_string(port_),
            "--user=root", "--connect-timeout=10",
            // Otherwise taken from the locale: under LANG=C, UTF-8 text would be stored mangled.
            "--default-character-set=utf8mb4",
            // TLS costs the client a tenth of a second per run; tests that want it add --ssl.
            "--skip-ssl", "-N", "-B"};
}

std::vector<std::string> MariaDbServer::adminCommand() const
{
    // Until its accounts are set, a server in another namespace knows only root@localhost:
    // its socket, a path in the file system, reaches it from here.
    if (netns_.empty() || configured_)
        return clientCommand();
    return {"mariadb",
            "--no-defaults",
            "--protocol=SOCKET",
            "--socket=" + socketPath().string(),
            "--user=root",
            "--connect-timeout=10",
            "--default-character-set=utf8mb4",
            "-N",
            "-B"};
}

std::string MariaDbServer::sql(const std::string& statements, const std::string& database) const
{
    auto command = clientCommand();
    if (!activePassword_.empty())
        command.push_back("--password=" + activePassword_);
    if (!database.empty())
        command.push_back("--database=" + database);
    const ProcessResult result = runProcess(command, statements);
    if (result.exitCode != 0)
        throw std::runtime_error(name_ + ": " + trimmed(result.err.empty() ? result.out : result.err));
    return result.out;
}

// ---- TestServers ----

TestServers& TestServers::instance()
{
    static TestServers servers;
    return servers;
}

TestServers::TestServers() : ownerPid_(::getpid())
{
    Spawner::instance();  // made first, so it outlives the servers at exit
    char pattern[] = "/tmp/replicador-tests-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error(errnoText("mkdtemp"));
    root_ = pattern;
    try {
        startJanitor();
        origin_ = std::make_unique<MariaDbServer>("origin", root_ / "origin", "");
        destination_ = std::make_unique<MariaDbServer>("destination", root_ / "destination", "destino-secreto");
        startAll();
    } catch (...) {
        cleanUp();
        throw;
    }
}

TestServers::~TestServers()
{
    if (::getpid() == ownerPid_)
        cleanUp();
}

MariaDbServer& TestServers::origin() { return *origin_; }
MariaDbServer& TestServers::destination() { return *destination_; }
const std::filesystem::path& TestServers::folder() const { return root_; }

void TestServers::startAll()
{
    // The install takes most of the time and is mostly disk writes: one install, copied before
    // either server runs, costs half of two (ctest -j runs many test programs at once).
    auto destinationCertificate = std::async(std::launch::async, [this] { destination_->makeCertificate(); });
    origin_->install();
    destinationCertificate.get();
    destination_->copyInstallation(*origin_);
    origin_->launch();
    destination_->launch();
    for (MariaDbServer* server : {origin_.get(), destination_.get()}) {
        server->awaitReady();
        server->configureAccounts();
    }
}

// A crashed or killed test process runs no destructors. Its servers die with it (PDEATHSIG);
// this child waits for the pipe to close with the process and then removes the folder.
void TestServers::startJanitor()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(errnoText("pipe"));
    const Fd readEnd(fds[0]);
    janitorPipe_ = fds[1];
    const Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull)
        throw std::runtime_error(errnoText("/dev/null"));
    const PreparedCommand remove({"rm", "-rf", "--", root_.string()});
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(errnoText("fork"));
    if (pid == 0) {
        ::setsid();  // out of the terminal's process group: a Ctrl-C must not take it along
        ::close(janitorPipe_);
        char byte;
        for (;;) {
            const ssize_t got = ::read(readEnd.get(), &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        const timespec pause{0, 300'000'000};  // let the killed servers go first
        ::nanosleep(&pause, nullptr);
        remove.exec(0, devNull.get(), devNull.get(), devNull.get(), false);
    }
}

void TestServers::cleanUp() noexcept
{
    if (origin_)
        origin_->kill();
    if (destination_)
        destination_->kill();
    std::error_code ignored;
    if (!root_.empty())
        fs::remove_all(root_, ignored);
    if (janitorPipe_ >= 0)
        ::close(janitorPipe_);
    janitorPipe_ = -1;
}

}  // namespace testsupport
