/*
 * Checks private MariaDB servers through real client logins, restarts, a failed start and a crash.
 * The tests that need servers share the one pair behind TestServers::instance(), so what they
 * create they drop, and what they take down they bring back. Expected results are the client's raw
 * -N -B output, tabs and final newline included. Two tests use a second process: one forks to
 * choose ports beside this one, the other runs this program again so that the crash hits a child.
 */
#include "test_servers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

bool acceptsTcp(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The value of a `SHOW STATUS LIKE ...` line printed by the client with -N -B.
std::string statusValue(const std::string& line)
{
    // "Ssl_cipher\tNAME\n" gives "NAME"; "Ssl_cipher\t\n", with an empty value, gives "", and so
    // does output without a tab.
    const auto tab = line.find('\t');
    std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::vector<MariaDbServer*> bothServers()
{
    auto& servers = TestServers::instance();
    return {&servers.origin(), &servers.destination()};
}

std::vector<std::string> withPassword(std::vector<std::string> command, const std::string& password)
{
    // An empty password adds no option at all, so the client tries to log in without one.
    if (!password.empty())
        command.push_back("--password=" + password);
    return command;
}

TEST(TestServers, BothAnswerOverTcpOnTheirOwnLoopbackPorts)
{
    auto& servers = TestServers::instance();
    EXPECT_NE(servers.origin().port(), servers.destination().port());
    for (MariaDbServer* server : bothServers()) {
        SCOPED_TRACE(server->name());
        EXPECT_TRUE(server->running());
        EXPECT_EQ(server->host(), "127.0.0.1");
        EXPECT_NE(server->port(), 3306u);
        EXPECT_EQ(server->folder().parent_path(), servers.folder());
        // The server's own port and the client address it sees: the session really went over TCP.
        EXPECT_EQ(server->sql("SELECT @@port, SUBSTRING_INDEX(USER(), '@', -1), @@character_set_server"),
                  std::to_string(server->port()) + "\t127.0.0.1\tutf8mb4\n");
    }
}

TEST(TestServers, RootPasswordIsEnforcedOverTcpAndSocket)
{
    auto& servers = TestServers::instance();
    ASSERT_EQ(servers.origin().rootPassword(), "");
    ASSERT_EQ(servers.destination().rootPassword(), "destino-secreto");
    struct Case {
        MariaDbServer* server;
        bool socket;
        std::string password;
        bool accepted;
    };
    // The socket rows are needed beside the TCP ones: an account using unix_socket authentication
    // could let a matching system user in without the password.
    const Case cases[] = {
        {&servers.origin(), false, "", true},
        {&servers.origin(), true, "", true},
        {&servers.destination(), false, "", false},
        {&servers.destination(), false, "errada", false},
        {&servers.destination(), true, "", false},
        {&servers.destination(), false, "destino-secreto", true},
        {&servers.destination(), true, "destino-secreto", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server->name() + (c.socket ? " socket" : " tcp") + " password '" + c.password + "'");
        std::vector<std::string> command = c.server->clientCommand();
        if (c.socket) {
            // socketPath() is private, so the server is asked over TCP, where sql() logs in with
            // the working password whatever c.password is. The final newline must not become part
            // of the path.
            const std::string socket = c.server->sql("SELECT @@socket");
            command = {"mariadb",
                       "--no-defaults",
                       "--protocol=SOCKET",
                       "--socket=" + socket.substr(0, socket.size() - 1),
                       "--user=root",
                       "-N",
                       "-B"};
        }
        const ProcessResult result = runProcess(withPassword(command, c.password), "SELECT 1");
        if (c.accepted) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, "1\n");
        } else {
            EXPECT_NE(result.exitCode, 0);
            // A non-zero exit could also mean a wrong socket path or a server that is down; the
            // message shows that the login itself was refused.
            EXPECT_NE(result.err.find("Access denied"), std::string::npos) << result.err;
        }
    }
}

TEST(TestServers, SessionIsEncryptedWhenTheClientAsksForTls)
{
    const struct {
        const char* option;
        bool encrypted;
    } cases[] = {{"--ssl", true}, {"--skip-ssl", false}};
    for (MariaDbServer* server : bothServers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(server->name() + " " + c.option);
            auto command = withPassword(server->clientCommand(), server->rootPassword());
            // clientCommand() asks for no TLS. The client lets the later of two conflicting
            // options win, so the one appended here decides.
            command.emplace_back(c.option);
            const ProcessResult result = runProcess(command, "SHOW STATUS LIKE 'Ssl_cipher'");
            ASSERT_EQ(result.exitCode, 0) << result.err;
            // Ssl_cipher is empty in a plain session. Comparing both ways also catches a session
            // that is encrypted despite --skip-ssl.
            EXPECT_EQ(!statusValue(result.out).empty(), c.encrypted) << result.out;
        }
    }
}

TEST(TestServers, SqlRunsScriptsAndReportsClientErrors)
{
    MariaDbServer& origin = TestServers::instance().origin();
    origin.sql("CREATE DATABASE IF NOT EXISTS support_sql");
    EXPECT_EQ(origin.sql("SELECT DATABASE()", "support_sql"), "support_sql\n");
    // Each sql() call is a client session of its own, so the database chosen by the call before is
    // not carried over.
    EXPECT_EQ(origin.sql("SELECT DATABASE()"), "NULL\n");
    // Several statements in one script; UTF-8 text must arrive as characters, not bytes.
    EXPECT_EQ(origin.sql("SET @word = 'ação';\nSELECT @word, CHAR_LENGTH(@word);"), "ação\t4\n");
    // Larger than a pipe buffer both ways.
    const std::string big(300000, 'x');
    // A helper that waited for the client to exit before reading its output would stall here,
    // because the client could not finish writing.
    EXPECT_EQ(origin.sql("SELECT LENGTH('" + big + "'), REPEAT('y', 300000)"),
              "300000\t" + std::string(300000, 'y') + "\n");

    try {
        origin.sql("SELEC 1");
        ADD_FAILURE() << "a syntax error was not reported";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("SQL syntax"), std::string::npos) << error.what();
    }
    EXPECT_THROW(origin.sql("SELECT 1", "no_such_database"), std::runtime_error);
    origin.sql("DROP DATABASE support_sql");
}

TEST(TestServers, ServerComesBackOnTheSamePortWithItsData)
{
    auto& servers = TestServers::instance();
    // Returns once the thread that ran the work has ended. An exception leaving a std::thread
    // would terminate the program, so it is stored and rethrown here; join() comes first, so both
    // threads never touch it at once.
    const auto runInShortLivedThread = [](const std::function<void()>& work) {
        std::exception_ptr failure;
        std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
    };
    struct Case {
        const char* name;
        MariaDbServer* server;
        std::function<void(MariaDbServer&)> takeDown;  // empty: the server stays up
        std::function<void(MariaDbServer&)> bringBack;
    };
    const Case cases[] = {
        {"kill then restart", &servers.destination(), [](MariaDbServer& s) { s.kill(); },
         [](MariaDbServer& s) { s.restart(); }},
        {"stop then start", &servers.origin(), [](MariaDbServer& s) { s.stop(); }, [](MariaDbServer& s) { s.start(); }},
        // A server must not die with the thread that happened to start it.
        {"restart from a thread that then ends",
         &servers.destination(),
         {},
         [&](MariaDbServer& s) { runInShortLivedThread([&] { s.restart(); }); }},
    };
    // Two cases use the destination's table, so each case needs its own key: 1 and 3 go to the
    // destination, 2 to the origin.
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MariaDbServer& server = *c.server;
        ++id;
        // Written before the takedown. InnoDB matters for the kill case: the committed row has to
        // survive SIGKILL through crash recovery.
        server.sql(
            "CREATE DATABASE IF NOT EXISTS support_restart;"
            "CREATE TABLE IF NOT EXISTS support_restart.kept (id INT PRIMARY KEY, note VARCHAR(60)) "
            "ENGINE=InnoDB;"
            "INSERT INTO support_restart.kept VALUES (" +
            std::to_string(id) + ", '" + c.name + "')");
        const unsigned port = server.port();
        // An empty std::function is false, so the third case goes straight to restart(), which
        // does the stopping itself.
        if (c.takeDown) {
            c.takeDown(server);
            EXPECT_FALSE(server.running());
            EXPECT_FALSE(acceptsTcp(port));
            EXPECT_THROW(server.sql("SELECT 1"), std::runtime_error);
        }
        c.bringBack(server);
        // Gives a server tied to its starting thread, already ended by now, time to die before
        // running() looks.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.port(), port);
        EXPECT_EQ(server.sql("SELECT note FROM support_restart.kept WHERE id = " + std::to_string(id)),
                  std::string(c.name) + "\n");
        server.start();  // whatever happened, leave it up for the next tests
    }
    for (MariaDbServer* server : bothServers())
        server->sql("DROP DATABASE IF EXISTS support_restart");
}

TEST(FreeLoopbackPorts, LieBelowTheLocalPortsOfConnectionsAndAreNeverGivenTwiceOnTheMachine)
{
    // A port inside that range can be any client connection's while a node's state transfer
    // or a killed server is not listening on it; a port given to two test processes is a
    // server that cannot start.
    unsigned low = 0, high = 0;
    // The file holds the first and last local port for outgoing connections, often 32768 and
    // 60999. If it can't be read, low stays 0 and the checks below fail.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    // Chosen before the fork, so this process already holds its 40 ports when the child picks.
    const std::vector<unsigned> mine = freeLoopbackPorts(40);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {  // another test process of this machine, choosing while this one runs
        ::close(fds[0]);
        const std::vector<unsigned> theirs = freeLoopbackPorts(40);
        // _exit skips the destructors and exit handlers copied from the parent, which are not the
        // child's to run.
        const auto bytes = static_cast<ssize_t>(theirs.size() * sizeof(unsigned));
        ::_exit(::write(fds[1], theirs.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<unsigned> theirs(40);
    // 40 ports of 4 bytes are 160 bytes, below Linux's PIPE_BUF of 4096, so one write arrives
    // whole in one read. With the parent's write end closed, a child that dies early gives 0
    // instead of an endless wait.
    const ssize_t got = ::read(fds[0], theirs.data(), theirs.size() * sizeof(unsigned));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(theirs.size() * sizeof(unsigned)));
    // The set drops duplicates, so 80 entries mean no port was repeated within a process or
    // between the two.
    std::set<unsigned> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(all.size(), 80u);
    for (const unsigned port : all) {
        EXPECT_LT(port, low);
        EXPECT_GE(port, 1024u);
        EXPECT_NE(port, 3306u);
    }
}

TEST(MariaDbServer, FailedStartReportsTheEndOfTheErrorLog)
{
    // A socket path longer than a Unix socket address can hold: installs fine, then mariadbd quits.
    const auto folder = TestServers::instance().folder() / ("long-" + std::string(120, 'x'));
    // The folder's last part alone has 5 + 120 = 125 characters, while a Linux socket address
    // holds 108. This server is separate from the shared pair, which keeps running.
    MariaDbServer server("broken", folder, "");
    try {
        server.start();
        ADD_FAILURE() << "start() succeeded";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("broken: mariadbd ended while starting"), std::string::npos) << message;
        // This text is mariadbd's own, so finding it shows that the log's tail reached the
        // exception.
        EXPECT_NE(message.find("socket file path is too long"), std::string::npos) << message;
    }
    EXPECT_FALSE(server.running());
}

// Run only by the test below, in a child process.
TEST(TestServersHelper, DISABLED_StartServersThenCrash)
{
    auto& servers = TestServers::instance();
    // std::endl flushes: SIGKILL leaves no later chance, and output to a pipe is normally held in
    // a buffer.
    std::cout << "servers: " << servers.folder().string() << ' ' << servers.origin().port() << ' '
              << servers.destination().port() << std::endl;
    // SIGKILL can't be caught, so no destructor or exit handler runs and the clean-up has to come
    // from outside this process.
    std::raise(SIGKILL);
}

TEST(TestServers, NothingOutlivesACrashedTestProcess)
{
    // Runs this same binary with only the helper test; the DISABLED_ prefix keeps that test out of
    // normal runs, hence the extra flag.
    const ProcessResult child = runProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=TestServersHelper.DISABLED_StartServersThenCrash",
                                            "--gtest_also_run_disabled_tests"});
    // 137 shows that the child reached the kill; a failed server start would have ended in an
    // ordinary exit status.
    ASSERT_EQ(child.exitCode, 128 + SIGKILL) << child.out << child.err;
    const auto line = child.out.find("servers: ");
    ASSERT_NE(line, std::string::npos) << child.out << child.err;
    // gtest prints around the line, so it was searched for; 9 is the length of "servers: ".
    std::istringstream fields(child.out.substr(line + 9));
    std::string folder;
    unsigned originPort = 0, destinationPort = 0;
    fields >> folder >> originPort >> destinationPort;
    // An empty path does not exist, so it would pass the last check without proving anything.
    ASSERT_FALSE(folder.empty());

    // Clean-up may still be going on after the child's death, so it is polled until both ports are
    // closed and the folder is gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (acceptsTcp(originPort) || acceptsTcp(destinationPort) || std::filesystem::exists(folder)))
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acceptsTcp(originPort));
    EXPECT_FALSE(acceptsTcp(destinationPort));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace testsupport
