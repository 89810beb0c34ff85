#pragma once

// Private MariaDB servers for the test programs: each test process gets its own origin and
// destination, on free loopback ports, in a folder under /tmp that goes away with the process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // exit status, or 128 + signal number when the program was killed
    std::string out;
    std::string err;
};

// Runs a program to its end, `input` on its standard input. The program is looked up in PATH and
// then in the sbin folders (mariadbd lives there and ordinary users often lack it in PATH).
// MYSQL_* and MARIADB_* variables are left out of its environment so that they cannot override
// the options given. Throws std::runtime_error if the program can't be found or the timeout ends.
ProcessResult runProcess(const std::vector<std::string>& command, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::minutes(2));

class MariaDbServer {
public:
    // name: "origin" or "destination"; folder: a private folder for this server (data, socket,
    // log, pid); rootPassword: empty for none.
    MariaDbServer(std::string name, std::filesystem::path folder, std::string rootPassword);
    ~MariaDbServer();  // stops the server (SIGKILL if a clean stop fails)
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // First call: mariadb-install-db into a fresh data folder, then mariadbd, then the root
    // accounts. Returns when the server answers queries over TCP; throws with the tail of the
    // error log if it does not within a minute.
    void start();
    // Before the first start: serve without TLS, so clients fall back to plain text.
    void disableTls() { tls_ = false; }
    void stop();     // clean shutdown: SIGTERM, wait for exit (SIGKILL after a minute)
    void kill();     // SIGKILL, wait for exit
    void restart();  // stop if running, start again on the same port and data
    // SIGSTOP / SIGCONT: the server keeps its sockets but answers nothing until resumed.
    void suspend();
    void resume();
    // Before the first start: run mariadbd inside the network namespace `netns` (made by the
    // caller), listening on `address` there; host() and the client then use that address.
    void serveInNetworkNamespace(std::string netns, std::string address)
    {
        netns_ = std::move(netns);
        address_ = std::move(address);
    }
    // From the next start on: mariadbd under libfaketime, its wall clock offset by what
    // `offsetFile` says ("+0", "+60"), read anew at every look at the clock, so that writing the
    // file steps the server's clock; its monotonic clock is left alone.
    void runUnderFakeTime(std::filesystem::path offsetFile) { fakeTimeFile_ = std::move(offsetFile); }
    // Further mariadbd options from the next start on ("--autocommit=0"); empty for none.
    void setExtraOptions(std::vector<std::string> options) { extraOptions_ = std::move(options); }
    bool running() const;
    // The server's process id while it runs (-1 before a start and once it has been collected).
    // For signals sent from another thread; collecting the process stays with running() and kill().
    pid_t pid() const { return pid_; }

    std::string host() const;  // "127.0.0.1", or the address inside the server's namespace
    unsigned port() const;     // 0 before the first start
    const std::string& rootPassword() const;
    const std::filesystem::path& folder() const;
    const std::string& name() const;

    // The `mariadb` client command for this server: as root, over TCP, -N -B, utf8mb4, without
    // TLS and without a password (append --ssl, --password=... or other options as needed).
    std::vector<std::string> clientCommand() const;

    // Runs SQL as root through the `mariadb` client over TCP, optionally in `database`; returns
    // its standard output (rows of tab-separated values, NULL as NULL, tabs and newlines inside
    // values escaped as \t and \n); throws std::runtime_error with the client's stderr on failure.
    std::string sql(const std::string& statements, const std::string& database = {}) const;

private:
    friend class TestServers;

    void makeCertificate() const;
    void install();
    void copyInstallation(const MariaDbServer& installed);  // a fresh install, not yet started
    void launch();
    void awaitReady();
    void configureAccounts();
    bool reap() const;  // true if the server process had exited (and was collected)
    std::filesystem::path dataDir() const;
    std::filesystem::path tmpDir() const;
    std::filesystem::path socketPath() const;
    std::filesystem::path logPath() const;
    std::string logTail() const;
    std::vector<std::string> serverCommand() const;
    std::vector<std::string> adminCommand() const;  // the client for start-up checks and accounts

    bool tls_ = true;
    std::string netns_;  // empty: this machine's own network
    std::string address_ = "127.0.0.1";
    std::vector<std::string> extraOptions_;
    std::filesystem::path fakeTimeFile_;  // empty: the machine's own clock
    std::string name_;
    std::filesystem::path folder_;
    std::string rootPassword_;
    std::string activePassword_;  // the password root has now: none until the accounts are set
    unsigned port_ = 0;
    mutable pid_t pid_ = -1;
    mutable int lastStatus_ = 0;
    bool installed_ = false;
    bool configured_ = false;
    std::uintmax_t logOffset_ = 0;  // size of the error log when the current mariadbd began
    pid_t ownerPid_;
};

// `count` distinct loopback ports that nobody has bound right now, never 3306 (each held
// until all are chosen). For servers of the tests' own and for a port where none listens.
// They lie below the local ports of outgoing connections, and no other test process of
// this machine is given them while this one runs.
std::vector<unsigned> freeLoopbackPorts(int count);

class TestServers {
public:
    // Both servers of this test process, started on first call (side by side), stopped and their
    // folder removed at process exit, also when tests fail or the process crashes. Origin has no
    // root password; destination has root password "destino-secreto".
    // A test that stops or kills a server must start it again before it ends.
    static TestServers& instance();
    MariaDbServer& origin();
    MariaDbServer& destination();
    const std::filesystem::path& folder() const;  // holds origin/ and destination/

    TestServers(const TestServers&) = delete;
    TestServers& operator=(const TestServers&) = delete;
    ~TestServers();

private:
    TestServers();
    void startAll();
    void startJanitor();
    void cleanUp() noexcept;

    std::filesystem::path root_;
    std::unique_ptr<MariaDbServer> origin_;
    std::unique_ptr<MariaDbServer> destination_;
    int janitorPipe_ = -1;
    pid_t ownerPid_;
};

}  // namespace testsupport
