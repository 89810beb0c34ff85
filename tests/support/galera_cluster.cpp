/*
 * Builds a Galera cluster of mariadbd processes on loopback ports and lets tests kill, stop and
 * restart single nodes. The cluster picks the group ports first, because each node's configuration
 * names them all, then installs and bootstraps the first node and starts the others one by one,
 * each filling its empty data folder by state transfer. A node launches its server with fork and
 * exec and polls it over SQL until it is synced. The methods that start or end a server share
 * pid_, which is -1 when there is no child to wait for.
 */
#include "support/galera_cluster.h"

#include "support/test_files.h"
#include "support/test_servers.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kProvider = "/usr/lib/galera/libgalera_smm.so";
constexpr auto kJoinTimeout = std::chrono::seconds(120);
// Short failure detection, so that the cluster drops a killed node within seconds.
constexpr const char* kProviderTimeouts =
    "evs.keepalive_period=PT0.3S;evs.inactive_check_period=PT0.5S;evs.suspect_timeout=PT1.5S;"
    "evs.inactive_timeout=PT3S;evs.install_timeout=PT3S;gcache.size=32M";

// mariadbd refuses to run as root, and the rsync daemon of a state transfer started by root
// drops to "nobody": run as root, the nodes run as nobody and own their folders.
bool runAsNobody() { return ::geteuid() == 0; }

// Needs root, since it changes owners. lchown changes a symbolic link itself, not the file it
// points at.
void giveToNobody(const fs::path& folder)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        throw std::runtime_error("the user nobody is missing");
    ::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Running the version command shows that mariadbd can be found and executed, which a check for a
// file would not.
bool galeraAvailable() { return fs::exists(kProvider) && runProcess({"mariadbd", "--version"}).exitCode == 0; }

// ---- GaleraNode ----

GaleraNode::GaleraNode(int index, fs::path folder, std::vector<unsigned> clusterPorts)
    : index_(index), folder_(std::move(folder)), clusterPorts_(std::move(clusterPorts)), ownerPid_(::getpid())
{
    const std::vector<unsigned> ports = testsupport::freeLoopbackPorts(3);
    // port_ serves SQL clients, istPort_ incremental and sstPort_ full state transfers. They are
    // chosen once, so a restarted node keeps its address.
    port_ = ports[0];
    istPort_ = ports[1];
    sstPort_ = ports[2];
    fs::create_directories(folder_ / "data");
    fs::create_directories(folder_ / "tmp");
}

GaleraNode::~GaleraNode()
{
    // A forked copy of the test process may run this destructor too; only the process that made
    // the node may end its server.
    if (::getpid() == ownerPid_)
        kill();
}

std::string GaleraNode::address() const { return "127.0.0.1:" + std::to_string(port_); }

void GaleraNode::writeConfig() const
{
    std::string members;
    for (const unsigned port : clusterPorts_)
        members += (members.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
    // The node's own group port must be the entry at index_, because that is where the other nodes
    // look for it. at() throws when the list is too short.
    const unsigned gcomm = clusterPorts_.at(static_cast<size_t>(index_));
    std::ofstream config(folder_ / "node.cnf");
    // The state-transfer scripts read the same file, so everything is in it.
    config << "[mysqld]\n"
           << "datadir=" << (folder_ / "data").string() << "\n"
           << "tmpdir=" << (folder_ / "tmp").string() << "\n"
           << "socket=" << (folder_ / "node.sock").string() << "\n"
           << "pid-file=" << (folder_ / "node.pid").string() << "\n"
           << "log-error=" << (folder_ / "error.log").string() << "\n"
           << "port=" << port_ << "\nbind-address=127.0.0.1\nskip-name-resolve\n"
           << "skip-log-bin\nskip-performance-schema\n"
           << "character-set-server=utf8mb4\ncollation-server=utf8mb4_general_ci\n"
           << "binlog_format=ROW\ndefault_storage_engine=InnoDB\ninnodb_autoinc_lock_mode=2\n"
           << "innodb_buffer_pool_size=32M\ninnodb_log_file_size=16M\ninnodb_flush_log_at_trx_commit=2\n"
           << "innodb_doublewrite=0\n"
           << "wsrep_on=ON\nwsrep_provider=" << kProvider << "\n"
           << "wsrep_cluster_name=replicador-test\n"
           << "wsrep_cluster_address=gcomm://" << members << "\n"
           << "wsrep_node_name=node" << index_ + 1 << "\n"
           << "wsrep_node_address=127.0.0.1\n"
           << "wsrep_node_incoming_address=127.0.0.1:" << port_ << "\n"
           << "wsrep_provider_options=\"base_port=" << gcomm << ";gmcast.listen_addr=tcp://127.0.0.1:" << gcomm
           << ";ist.recv_addr=127.0.0.1:" << istPort_ << ";" << kProviderTimeouts << "\"\n"
           << "wsrep_sst_method=rsync\n"
           << "wsrep_sst_receive_address=127.0.0.1:" << sstPort_ << "\n";
    if (runAsNobody())
        config << "user=nobody\n";
}

void GaleraNode::start(bool bootstrap)
{
    if (running())
        return;
    writeConfig();
    std::error_code ignored;
    // A killed server leaves its socket file behind; once it is removed, a socket found while
    // polling belongs to the new server. The error code keeps a missing file from throwing.
    fs::remove(folder_ / "node.sock", ignored);
    std::vector<std::string> args = {"mariadbd", "--defaults-file=" + (folder_ / "node.cnf").string()};
    if (bootstrap)
        args.emplace_back("--wsrep-new-cluster");
    const std::string program = fs::exists("/usr/sbin/mariadbd") ? "/usr/sbin/mariadbd" : "mariadbd";
    args[0] = program;
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The path and the parent's PID are taken before the fork, so the child has no string to build
    // and has a PID to compare with.
    const std::string outPath = (folder_ / "mariadbd.out").string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl was called, the death signal would never come. getppid()
        // then gives another PID, and the child ends itself.
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        // O_APPEND keeps the output of earlier starts, so logTail() can still show it after a
        // restart.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    awaitSynced(kJoinTimeout);
}

bool GaleraNode::reap() const
{
    // waitpid gives 0 only while the child still runs; an exit and an error both count as ended.
    // Setting pid_ to -1 keeps later calls from signalling a PID that the system may have given to
    // another process. This happens even in the const running(), hence the mutable field.
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return false;
    pid_ = -1;
    return true;
}

bool GaleraNode::running() const { return !reap(); }

void GaleraNode::kill()
{
    // A child that ends after this check stays a zombie until waitpid, so its PID is still its own
    // when the signal is sent.
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void GaleraNode::stop()
{
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 60s;
    while (!reap()) {
        // On a timeout kill() also waits for the exit, so pid_ is -1 whichever way the loop ends.
        if (Clock::now() > deadline)
            return kill();
        std::this_thread::sleep_for(20ms);
    }
}

std::string GaleraNode::sql(const std::string& statements, const std::string& database) const
{
    // --no-defaults must be the first option; it keeps the machine's own client settings out of
    // the tests.
    std::vector<std::string> command = {"mariadb",
                                        "--no-defaults",
                                        "--socket=" + (folder_ / "node.sock").string(),
                                        "--user=root",
                                        "--default-character-set=utf8mb4",
                                        "-N",
                                        "-B"};
    if (!database.empty())
        command.push_back("--database=" + database);
    const ProcessResult result = runProcess(command, statements, 60s);
    if (result.exitCode != 0)
        throw std::runtime_error("node" + std::to_string(index_ + 1) + ": " + trimmed(result.err));
    return result.out;
}

int GaleraNode::localState() const
{
    // A server that does not accept connections yet makes sql() throw. Turned into -1, that lets
    // awaitSynced() poll from the moment of the fork.
    try {
        const std::string out = sql(
            "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE'");
        // stoi stops at the line break, so "4\n" gives 4.
        return out.empty() ? -1 : std::stoi(out);
    } catch (const std::exception&) {
        return -1;
    }
}

void GaleraNode::awaitSynced(std::chrono::seconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (localState() != kGaleraSyncedState) {
        // Ends the wait as soon as the server has exited, for example over a bad option, instead
        // of using up the whole timeout.
        if (reap())
            throw std::runtime_error("node" + std::to_string(index_ + 1) + " ended while starting\n" + logTail());
        if (Clock::now() > deadline) {
            // The server is killed before the error is built, so none stays half started; its log
            // files remain for logTail() to read.
            kill();
            throw std::runtime_error("node" + std::to_string(index_ + 1) + " did not join within " +
                                     std::to_string(timeout.count()) + " s\n" + logTail());
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::string GaleraNode::logTail() const
{
    // The captured output comes last, so the cut takes from the error log first: with 3900 bytes
    // of log and 300 of output, the log loses its first 200.
    const std::string log = readFile(folder_ / "error.log") + readFile(folder_ / "mariadbd.out");
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// ---- GaleraCluster ----

GaleraCluster::GaleraCluster()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/replicador-galera-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const std::vector<unsigned> clusterPorts = testsupport::freeLoopbackPorts(kNodes);
    for (int index = 0; index < kNodes; ++index)
        nodes_.push_back(
            std::make_unique<GaleraNode>(index, root_ / ("node" + std::to_string(index + 1)), clusterPorts));
    // Only the first node gets a data folder from the installer. The "normal" method gives root an
    // empty password instead of tying the login to the system user, so sql() works whichever user
    // runs the tests.
    std::vector<std::string> install = {
        "mariadb-install-db", "--no-defaults",       "--auth-root-authentication-method=normal",
        "--skip-test-db",     "--skip-name-resolve", "--datadir=" + (root_ / "node1" / "data").string()};
    if (runAsNobody()) {
        // mkdtemp makes the folder accessible to its owner only, so it must change hands before
        // the installer runs as nobody. The node folders already exist by now and change owner
        // with it.
        giveToNobody(root_);
        install.emplace_back("--user=nobody");
    }
    const ProcessResult installed = runProcess(install);
    if (installed.exitCode != 0)
        throw std::runtime_error("mariadb-install-db failed:\n" + installed.out + installed.err);
    nodes_[0]->start(true);
    nodes_[0]->sql(
        "CREATE USER IF NOT EXISTS 'root'@'127.0.0.1'; GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT "
        "OPTION;");
    // start() returns only when the node is synced, so each node joins a cluster whose earlier
    // members are ready.
    for (int index = 1; index < kNodes; ++index)
        nodes_[static_cast<size_t>(index)]->start(false);
}

GaleraCluster::~GaleraCluster()
{
    // The servers must be gone before their folders are removed, or they could still write there.
    for (auto& node : nodes_)
        node->kill();
    nodes_.clear();
    std::error_code ignored;
    if (!std::getenv("REPLICADOR_GALERA_KEEP"))
        fs::remove_all(root_, ignored);
}

std::string GaleraCluster::addressList() const
{
    std::string list;
    for (const auto& node : nodes_)
        list += (list.empty() ? "" : ",") + node->address();
    return list;
}

int GaleraCluster::nodeAt(const std::string& address) const
{
    // Compares the text exactly: an entry with another spelling of the host, such as localhost,
    // gives -1.
    for (size_t index = 0; index < nodes_.size(); ++index)
        if (nodes_[index]->address() == address)
            return static_cast<int>(index);
    return -1;
}

}  // namespace testsupport
