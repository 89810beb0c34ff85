// Replicador's benchmarks: the row copy, the per-change path and the queue read against two
// private MariaDB servers, next to the server's own tools and to the client library doing the
// same transfer.
//
//   replicador_bench [--repeats N] [--cases 1234567BDVRCL] [--out results.json] [--quick] [--source TEXT] [--hold]
//
// Progress goes to stderr, the results table to stdout, the numbers to results.json.

#include "bench_data.h"
#include "direct_client.h"
#include "report.h"

#include "db/process_tuning.h"
#include "db/statement.h"
#include "replication/change_log.h"
#include "consistency/chunk_checksum.h"
#include "consistency/key_chunks.h"
#include "replication/replicator.h"
#include "apply/row_copy.h"
#include "consistency/row_hash.h"
#include "consistency/session_pair.h"
#include "apply/table_key.h"
#include "apply/table_structure.h"
#include "support/connections.h"
#include "support/recording_view.h"
#include "support/test_servers.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using replication::RowCopy;
using testsupport::MariaDbServer;
namespace fs = std::filesystem;

const Clock::time_point kStarted = Clock::now();

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void progress(const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[bench %4.0f s] ", secondsSince(kStarted));
    std::cerr << stamp << text << std::endl;
}

std::string number(double value, const char* pattern = "%.0f")
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// 200000 -> "200 000"
std::string grouped(unsigned long long value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string shellCommand(const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words) {
        if (!line.empty())
            line += ' ';
        line += shellQuote(word);
    }
    return line;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string copySql(const std::string& table) { return "SELECT * FROM `" + table + "` WHERE grupo = ?"; }

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                         : static_cast<int>(std::thread::hardware_concurrency());
}

long ownPeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Whether something accepts TCP connections at host:port (IPv4).
bool acceptsTcp(const std::string& host, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// A program that runs beside the bench, in its own process group, its output in a file. Its
// standard input is a pipe the bench holds: it closes when the bench ends, however it ends.
class Background {
public:
    Background(std::vector<std::string> command, const fs::path& log) : command_(std::move(command))
    {
        std::vector<char*> argv;
        for (auto& word : command_)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = out < 0 ? -1 : ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::closefrom(3);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        if (out >= 0)
            ::close(out);
        input_ = fds[1];
        if (pid_ < 0) {
            ::close(input_);
            throw std::runtime_error("cannot start " + command_.front());
        }
    }
    ~Background() { finish(std::chrono::seconds(30)); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running()
    {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }

    // Closes its input and waits `grace` for it to end; then ends its process group.
    void finish(std::chrono::seconds grace)
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
        const auto deadline = Clock::now() + grace;
        while (running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Asks the process group to end now, and waits for its leader.
    void stop()
    {
        if (running())
            ::kill(-pid_, SIGTERM);
        finish(std::chrono::seconds(10));
    }

private:
    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// The slow link of case L, as bench/shaped_link.sh reports it.
struct Link {
    bool ready = false;
    std::string netns;
    std::string address;  // of the far end, inside the namespace
    std::string direct;   // inside the namespace too, reached without the link (a veth pair)
    std::string reason;   // why there is no link
};

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Link awaitLink(const fs::path& folder, Background& script)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (fs::exists(folder / "state")) {
            std::istringstream state(readText(folder / "state"));
            std::string word;
            Link link;
            state >> word;
            if (word == "ready" && state >> link.netns >> link.address >> link.direct) {
                link.ready = true;
                return link;
            }
            std::getline(state, link.reason);
            link.reason = trimmed(link.reason.empty() ? "the link script said nothing" : link.reason.substr(1));
            return link;
        }
        if (!script.running())
            return {false, {}, {}, {}, "the link script ended: " + trimmed(readText(folder / "shaped_link.log"))};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {false, {}, {}, {}, "the link was not ready within 30 s"};
}

// ---- the child process of the row-copy cases: its peak memory is the copy's own ----

std::unique_ptr<db::Connection> childConnection(const char* name, const char* host, const char* port,
                                                const char* database, const char* password)
{
    auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
    connection->configure({.endereco = host, .porta = port, .banco = database, .usuario = "root", .senha = password});
    connection->open();
    return connection;
}

// --child-copy ORIGIN_PORT DEST_HOST DEST_PORT DEST_PASSWORD DATABASE TABLE MODE
// MODE: append, update, connect (nothing copied), or library-N (the client library, N rows a
// statement, on the engine's connections).
int childCopy(char** argv)
{
    auto origem = childConnection("Origem", "127.0.0.1", argv[0], argv[4], "");
    auto destino = childConnection("Destino", argv[1], argv[2], argv[4], argv[3]);
    const std::string table = argv[5], mode = argv[6];
    unsigned long long rows = 0;
    const auto start = Clock::now();
    if (mode.rfind("library-", 0) == 0) {
        const unsigned rowsPerStatement = static_cast<unsigned>(std::stoul(mode.substr(8)));
        rows = bench::directCopy(bench::sessionOf(*origem), bench::sessionOf(*destino), table, rowsPerStatement);
    } else if (mode != "connect") {
        RowCopy copy(*origem, *destino);
        rows = copy.run({table, copySql(table), {db::Value::signedInteger(1)}, std::nullopt}, table,
                        mode == "update" ? RowCopy::Mode::Update : RowCopy::Mode::Append)
                   .rowsWritten;
    }
    std::printf("rows=%llu seconds=%.6f hwm_kib=%ld\n", rows, secondsSince(start), ownPeakRssKiB());
    return 0;
}

// ---- the child process of the change-log drains (cases B and L) ----

// Counts the changes carried and asks the cycle to end after `limit` of them.
class DrainView : public testsupport::RecordingView {
public:
    DrainView(unsigned long long limit, Clock::time_point start) : limit_(limit), start_(start) {}
    bool endRequested() const override { return carried >= limit_; }
    void setStatus(replication::StatusLine line, const QString& text) override
    {
        RecordingView::setStatus(line, text);
        if (line != replication::StatusLine::Registros)
            return;
        last = secondsSince(start_);
        if (carried++ == 0)
            first = last;
    }

    unsigned long long carried = 0;
    double first = 0;  // seconds from the cycle's start to the first change carried
    double last = 0;   // and to the last

private:
    unsigned long long limit_;
    Clock::time_point start_;
};

// The statements the server counted on this session.
long long sessionQuestions(db::Connection& connection)
{
    db::Statement status(connection, "qryQuestoes");
    status.setText("SHOW SESSION STATUS LIKE 'Questions'");
    status.open();
    return std::stoll(status.value(1).bytesValue());
}

// --child-drain ORIGIN_PORT DEST_HOST DEST_PORT DEST_PASSWORD DATABASE WINDOW CHANGES
// One runCycle at Pausa=0 with change-log windows of WINDOW records, ended after CHANGES
// changes (0: the program idle, its cycle ended before the change log is read).
int childDrain(char** argv)
{
    auto origem = childConnection("Origem", "127.0.0.1", argv[0], argv[4], "");
    auto destino = childConnection("Destino", argv[1], argv[2], argv[4], argv[3]);
    replication::Replicator replicator(*origem, *destino);
    replicator.setPause(std::chrono::milliseconds(0));
    replicator.setWindowSize(std::stoull(argv[5]));
    const long long originBefore = sessionQuestions(*origem), destinationBefore = sessionQuestions(*destino);
    const auto start = Clock::now();
    DrainView view(std::stoull(argv[6]), start);
    replicator.runCycle(view);
    const double seconds = secondsSince(start);
    // The counting statements themselves are left out.
    const long long originStatements = sessionQuestions(*origem) - originBefore - 1;
    const long long destinationStatements = sessionQuestions(*destino) - destinationBefore - 1;
    std::printf(
        "changes=%llu first_s=%.6f last_s=%.6f seconds=%.6f hwm_kib=%ld origin_statements=%lld "
        "destination_statements=%lld log=%d\n",
        view.carried, view.first, view.last, seconds, ownPeakRssKiB(), originStatements, destinationStatements,
        static_cast<int>(view.log.size()));
    return 0;
}

// ---- the benchmark ----

struct Options {
    int repeats = 3;
    std::string out = "results.json";
    unsigned rows = 200000;        // the whole group
    unsigned sampleRows = 5000;    // the sample of what is too slow for the whole group
    unsigned largeRows = 1000000;  // the memory case's large group
    unsigned changes = 10000;
    unsigned queue = 100000;
    unsigned linkRows = 20000;   // of each table, copied over the slow link
    unsigned backlog = 1000000;  // records in the change log of case B
    unsigned linkChanges = 200;  // records drained over the slow link, a sample of case 5's
    // Seconds that runs on the whole (or the large) group may take, past which a case runs on
    // its sample (or, for the memory case, not at all): per case, and for all of them together.
    double copyBudget = 60;
    double memoryBudget = 160;
    double sharedBudget = 270;
    unsigned verifyRows = 1000000;  // the table of the verify, repair and slow-link verify cases
    std::string cases = "1234567BDVRCL";
    std::string source;  // which sources were built, as the caller tells
    bool hold = false;
};

// One table to copy: where it is and how many rows it holds.
struct Group {
    std::string database;
    std::string table;
    unsigned rows = 0;
};

struct ChildResult {
    unsigned long long rows = 0;
    double seconds = 0;
    double peakRssKiB = 0;
};

class Bench {
public:
    explicit Bench(Options options)
        : options_(std::move(options)),
          servers_(testsupport::TestServers::instance()),
          origin_(servers_.origin()),
          destination_(servers_.destination())
    {}

    void run()
    {
        prepare();
        if (options_.hold) {  // servers and data left up, to try things by hand
            std::cout << "origin " << origin_.port() << " destination " << destination_.port() << " folder "
                      << servers_.folder().string() << std::endl;
            std::string line;
            std::getline(std::cin, line);
            return;
        }
        auto wanted = [&](char number) { return options_.cases.find(number) != std::string::npos; };
        if (wanted('1') || wanted('2') || wanted('3'))
            transfers(wanted('1'), wanted('2'), wanted('3'));
        if (wanted('4'))
            updates();
        if (wanted('5'))
            perChange();
        if (wanted('6'))
            queueRead();
        if (wanted('B'))
            backlog();
        if (wanted('D'))
            transport();
        if (wanted('V'))
            verifyClean();
        if (wanted('R'))
            repairScattered();
        if (wanted('C'))
            loads();
        if (wanted('L'))
            slowLink();
        if (wanted('7'))
            peakMemory();
        finish();
    }

private:
    // ---- set-up ----

    void prepare()
    {
        setting_["load average at start"] = loadAverage();
        if (!options_.source.empty())
            setting_["sources"] = options_.source;
        progress("servers up (origin port " + std::to_string(origin_.port()) + ", destination port " +
                 std::to_string(destination_.port()) + ")");
        bench::tuneServer(origin_);
        bench::tuneServer(destination_);
        bench::createSchema(origin_, bench::kDatabase);
        bench::createSchema(destination_, bench::kDatabase);
        progress("filling the origin: " + grouped(options_.rows) + " rows in produto and in produto_curto");
        bench::fillTable(origin_, bench::kDatabase, bench::kProduto, options_.rows);
        bench::fillTable(origin_, bench::kDatabase, bench::kProdutoCurto, options_.rows);
        bench::fillSamples(origin_, bench::kDatabase, options_.sampleRows, options_.changes);
        progress("data ready");

        setting_["rows"] = grouped(options_.rows) + " per table in one grupo (sample tables " +
                           grouped(options_.sampleRows) + ", memory case " + grouped(options_.largeRows) + ")";
        setting_["runs per case"] = std::to_string(options_.repeats);
        setting_["server"] = trimmed(bench::runSql(origin_, "SELECT VERSION()"));
        setting_["server settings"] =
            "innodb_buffer_pool_size 1G, innodb_log_file_size 512M, "
            "innodb_flush_log_at_trx_commit 2, no binary log (both servers)";
        setting_["cores"] =
            std::to_string(usableCores()) + " usable of " + std::to_string(std::thread::hardware_concurrency());
        // What the engine's own connection settled on with the server.
        auto probe = testsupport::connectionTo(origin_, bench::kDatabase, "Origem");
        probe->open();
        setting_["engine transport"] = transportOf(*probe);
        setting_["tool transport"] = "mariadb / mariadb-dump over TCP, neither TLS nor compression";
        setting_["client library"] = REPLICADOR_TEST_MYSQL_LIBRARY;
    }

    // "compressed, TLS <cipher>": what an open engine connection settled on with its server.
    static std::string transportOf(db::Connection& connection)
    {
        db::Statement compression(connection, "qryCompressao");
        compression.setText("SHOW SESSION STATUS LIKE 'Compression'");
        compression.open();
        const bool compressed = !compression.eof() && compression.value(1).bytesValue() == "ON";
        const std::string cipher = connection.sslCipher();
        return std::string(compressed ? "compressed" : "not compressed") + ", TLS " + (cipher.empty() ? "off" : cipher);
    }

    const bench::TableSum& originSum(const std::string& database, const std::string& table)
    {
        const std::string key = database + "." + table;
        auto found = originSums_.find(key);
        if (found == originSums_.end())
            found = originSums_.emplace(key, bench::tableSum(origin_, database, table)).first;
        return found->second;
    }

    void emptyDestination(const std::string& database, const std::string& table)
    {
        bench::runSql(destination_, "TRUNCATE TABLE `" + table + "`", database);
    }

    // The destination table (on `at`, the destination when not given) must now equal the
    // origin's, row for row.
    void verify(bench::Measurement& m, const std::string& database, const std::string& table,
                const MariaDbServer* at = nullptr)
    {
        const bench::TableSum expected = originSum(database, table);
        const bench::TableSum got = bench::tableSum(at ? *at : destination_, database, table);
        if (got == expected) {
            if (m.check.empty()) {
                m.verified = true;
                m.check = grouped(got.rows) + " rows, CHECKSUM TABLE " + got.checksum + " as origin";
            }
        } else {
            fail(m, "destination " + std::to_string(got.rows) + " rows, checksum " + got.checksum + "; origin " +
                        std::to_string(expected.rows) + " rows, checksum " + expected.checksum);
        }
    }

    static void fail(bench::Measurement& m, const std::string& why)
    {
        m.verified = false;
        m.check = why;
        progress("  check failed: " + why);
    }

    static void pass(bench::Measurement& m, const std::string& how)
    {
        if (m.check.empty()) {
            m.verified = true;
            m.check = how;
        }
    }

    bench::Measurement& add(bench::Measurement m)
    {
        measurements_.push_back(std::move(m));
        return measurements_.back();
    }

    const bench::Measurement* find(const std::string& id) const
    {
        for (const auto& m : measurements_)
            if (m.id == id && !m.skipped)
                return &m;
        return nullptr;
    }

    // One run of a case: what it needs first, the timed work (returning its seconds), its check.
    struct Run {
        std::function<void()> before;
        std::function<double()> work;
        std::function<void()> after;
    };
    struct Contender {
        bench::Measurement* m;
        Run run;
    };

    static std::function<double()> wallClock(std::function<void()> work)
    {
        return [work = std::move(work)] {
            const auto start = Clock::now();
            work();
            return secondsSince(start);
        };
    }

    // The contenders' runs taken in turn, so that a change in the machine's load falls on
    // all of them alike.
    void interleaved(const std::vector<Contender>& contenders)
    {
        for (int run = 0; run < options_.repeats; ++run) {
            for (const Contender& c : contenders) {
                if (c.run.before)
                    c.run.before();
                c.m->seconds.push_back(c.run.work());
                if (c.run.after)
                    c.run.after();
            }
        }
        for (const Contender& c : contenders)
            progress("  " + c.m->title + ": median " + number(c.m->medianSeconds(), "%.3f") + " s");
    }

    // Whether work estimated at `seconds` for all its runs fits its own cap and what is left
    // of the time shared by every whole-group run; takes the time when it does.
    bool affordable(double seconds, double cap)
    {
        if (seconds > cap || seconds > flexLeft_)
            return false;
        flexLeft_ -= seconds;
        return true;
    }

    static std::string csv(const std::vector<std::string>& words)
    {
        std::string text;
        for (const auto& word : words)
            text += (text.empty() ? "" : ", ") + word;
        return text;
    }

    std::vector<std::string> destinationClient(const std::string& database) const
    {
        auto command = destination_.clientCommand();
        command.push_back("--password=" + destination_.rootPassword());
        command.push_back("--database=" + database);
        return command;
    }

    static void mustSucceed(const testsupport::ProcessResult& result, const std::string& what)
    {
        if (result.exitCode != 0)
            throw std::runtime_error(what + " failed: " + result.err + result.out);
    }

    // ---- 1, 2 and 3: the server's tools and the row copy, taking turns ----

    void transfers(bool dump, bool loadData, bool rowCopy)
    {
        for (const char* table : {bench::kProdutoCurto, bench::kProduto}) {
            std::vector<Contender> contenders;
            if (dump)
                contenders.push_back(baselineDump(table));
            if (loadData)
                contenders.push_back(baselineLoadData(table));
            if (rowCopy) {
                Group group;
                contenders.push_back(copyCase(RowCopy::Mode::Append, table, &group));
                contenders.push_back(copyFloor(group, bench::hasText(table) ? 1 : 100));
            }
            interleaved(contenders);
        }
        fs::remove(outfile());
    }

    Contender baselineDump(const std::string& table, const std::string& id = "baseline_dump_",
                           const std::string& title = "1 baseline A: mariadb-dump | mariadb, ")
    {
        auto& m = add({id + table, title + table, "rows", options_.rows});
        const std::vector<std::string> dump = {"mariadb-dump",
                                               "--no-defaults",
                                               "--protocol=TCP",
                                               "--host=" + origin_.host(),
                                               "--port=" + std::to_string(origin_.port()),
                                               "--user=root",
                                               "--skip-ssl",
                                               "--default-character-set=utf8mb4",
                                               "--no-create-info",
                                               "--skip-triggers",
                                               "--where=grupo=1",
                                               bench::kDatabase,
                                               table};
        const std::string pipeline = shellCommand(dump) + " | " + shellCommand(destinationClient(bench::kDatabase));
        return {&m,
                {[this, table] { emptyDestination(bench::kDatabase, table); }, wallClock([pipeline] {
                     mustSucceed(testsupport::runProcess({"bash", "-o", "pipefail", "-c", pipeline}, {},
                                                         std::chrono::minutes(10)),
                                 "mariadb-dump | mariadb");
                 }),
                 [this, &m, table] { verify(m, bench::kDatabase, table); }}};
    }

    std::string outfile() const { return (servers_.folder() / "baseline.tsv").string(); }

    // The group written to a file by the origin and loaded into the destination.
    void outfileAndLoad(const Group& group)
    {
        const std::string file = outfile();
        fs::remove(file);
        bench::runSql(
            origin_,
            "SELECT * FROM `" + group.table + "` WHERE grupo = 1 INTO OUTFILE '" + file + "' CHARACTER SET utf8mb4",
            group.database);
        auto load = destinationClient(group.database);
        load.push_back("--local-infile=1");
        mustSucceed(
            testsupport::runProcess(
                load, "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE `" + group.table + "` CHARACTER SET utf8mb4",
                std::chrono::minutes(10)),
            "LOAD DATA LOCAL INFILE");
    }

    Contender baselineLoadData(const std::string& table)
    {
        auto& m = add({"baseline_load_data_" + table, "2 baseline B: INTO OUTFILE + LOAD DATA LOCAL, " + table, "rows",
                       options_.rows});
        const Group group{bench::kDatabase, table, options_.rows};
        return {&m,
                {[this, table] { emptyDestination(bench::kDatabase, table); },
                 wallClock([this, group] { outfileAndLoad(group); }),
                 [this, &m, table] { verify(m, bench::kDatabase, table); }}};
    }

    // ---- 3 and 4. RowCopy, in a child process ----

    // Where the child copies to: the destination server, or another way to a server.
    struct Endpoint {
        std::string host;
        unsigned port = 0;
        std::string password;
    };
    Endpoint destinationEndpoint() const
    {
        return {destination_.host(), destination_.port(), destination_.rootPassword()};
    }

    // environment: VARIABLE=value for the child, or empty. to: the destination when not given.
    ChildResult runChild(const Group& group, const std::string& mode, const std::string& environment = {},
                         std::optional<Endpoint> to = {})
    {
        const Endpoint target = to ? *to : destinationEndpoint();
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> command;
        if (haveTime())
            command = {"/usr/bin/time", "-v"};
        if (!environment.empty())
            command.insert(command.end(), {"env", environment});
        command.insert(command.end(),
                       {self, "--child-copy", std::to_string(origin_.port()), target.host, std::to_string(target.port),
                        target.password, group.database, group.table, mode});
        const auto result = testsupport::runProcess(command, {}, std::chrono::minutes(15));
        mustSucceed(result, "the child copy of " + group.table);
        ChildResult child;
        long hwm = 0;
        if (std::sscanf(result.out.c_str(), "rows=%llu seconds=%lf hwm_kib=%ld", &child.rows, &child.seconds, &hwm) !=
            3)
            throw std::runtime_error("the child copy said: " + result.out + result.err);
        child.peakRssKiB = static_cast<double>(hwm);
        const std::string mark = "Maximum resident set size (kbytes): ";
        if (const auto at = result.err.find(mark); at != std::string::npos)
            child.peakRssKiB = std::stod(result.err.substr(at + mark.size()));
        return child;
    }

    static bool haveTime() { return ::access("/usr/bin/time", X_OK) == 0; }

    struct DrainResult {
        unsigned long long changes = 0;
        double first = 0;  // s from the cycle's start to the first change carried
        double last = 0;
        double seconds = 0;
        double peakRssKiB = 0;
        long long originStatements = 0;
        long long destinationStatements = 0;
        int logLines = 0;
    };

    // One runCycle in a child process over the origin's change log of `database`.
    DrainResult runDrain(const std::string& database, std::size_t window, unsigned long long changes,
                         std::optional<Endpoint> to = {})
    {
        const Endpoint target = to ? *to : destinationEndpoint();
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> command;
        if (haveTime())
            command = {"/usr/bin/time", "-v"};
        command.insert(command.end(),
                       {self, "--child-drain", std::to_string(origin_.port()), target.host, std::to_string(target.port),
                        target.password, database, std::to_string(window), std::to_string(changes)});
        const auto result = testsupport::runProcess(command, {}, std::chrono::minutes(15));
        mustSucceed(result, "the child drain");
        DrainResult drain;
        long hwm = 0;
        if (std::sscanf(result.out.c_str(),
                        "changes=%llu first_s=%lf last_s=%lf seconds=%lf hwm_kib=%ld origin_statements=%lld "
                        "destination_statements=%lld log=%d",
                        &drain.changes, &drain.first, &drain.last, &drain.seconds, &hwm, &drain.originStatements,
                        &drain.destinationStatements, &drain.logLines) != 8)
            throw std::runtime_error("the child drain said: " + result.out + result.err);
        drain.peakRssKiB = static_cast<double>(hwm);
        const std::string mark = "Maximum resident set size (kbytes): ";
        if (const auto at = result.err.find(mark); at != std::string::npos)
            drain.peakRssKiB = std::stod(result.err.substr(at + mark.size()));
        return drain;
    }

    // The destination holds an exact copy of the group (loaded by the server's tools when not).
    void ensureCopy(const Group& group)
    {
        if (bench::tableSum(destination_, group.database, group.table) == originSum(group.database, group.table))
            return;
        emptyDestination(group.database, group.table);
        outfileAndLoad(group);
    }

    // Before a run: an empty destination table, or for an update an existing copy that is
    // out of date in every row.
    void beforeCopy(const Group& group, RowCopy::Mode mode)
    {
        if (mode == RowCopy::Mode::Append) {
            emptyDestination(group.database, group.table);
            return;
        }
        ensureCopy(group);
        bench::runSql(destination_, "UPDATE `" + group.table + "` SET preco = preco + 1, observacao = 'desatualizado'",
                      group.database);
    }

    // One run of the row copy of `group`: its time is the copy's own, measured in the child.
    // childMode: as --child-copy takes it, when not the row copy of `mode`.
    Run copyRun(bench::Measurement& m, const Group& group, RowCopy::Mode mode, std::string childMode = {},
                std::string environment = {})
    {
        auto child = std::make_shared<ChildResult>();
        if (childMode.empty())
            childMode = mode == RowCopy::Mode::Append ? "append" : "update";
        return {[this, group, mode] { beforeCopy(group, mode); },
                [this, group, childMode, environment, child] {
                    *child = runChild(group, childMode, environment);
                    return child->seconds;
                },
                [this, &m, group, child] {
                    m.peakRssKiB.push_back(child->peakRssKiB);
                    if (child->rows != group.rows)
                        fail(m, "the copy counted " + std::to_string(child->rows) + " rows written");
                    verify(m, group.database, group.table);
                }};
    }

    // A first copy of the sample tells how long the whole group would take; the case runs on
    // the whole group when that fits the budget, on the sample otherwise.
    Contender copyCase(RowCopy::Mode mode, const std::string& table, Group* chosen = nullptr)
    {
        const bool append = mode == RowCopy::Mode::Append;
        const Group full{bench::kDatabase, table, options_.rows};
        const Group sample{bench::kDatabase, bench::sampleOf(table), options_.sampleRows};
        const std::string id = std::string(append ? "copy_append_" : "copy_update_") + table;
        const std::string how = std::string(append ? "3 RowCopy append, " : "4 RowCopy update, ") + table +
                                (bench::hasText(table) ? " (TEXT column)" : " (no TEXT)");

        bench::Measurement probe(id, how, "rows", sample.rows);
        const Run warmUp = copyRun(probe, sample, mode);
        warmUp.before();
        const double sampleSeconds = warmUp.work();
        warmUp.after();
        if (!probe.verified)
            progress("  the first copy of " + sample.table + " failed its check: " + probe.check);
        const double perRun = sampleSeconds * full.rows / sample.rows;
        if (affordable(perRun * options_.repeats, options_.copyBudget)) {
            auto& m = add({id, how + ", " + grouped(full.rows) + " rows", "rows", full.rows});
            if (chosen)
                *chosen = full;
            return {&m, copyRun(m, full, mode)};
        }
        if (chosen)
            *chosen = sample;
        auto& m = add({id, how + ", " + grouped(sample.rows) + "-row sample", "rows", sample.rows});
        m.note = m.title + ": the whole group would take about " + number(perRun) + " s a run (" +
                 number(perRun * options_.repeats) + " s for " + std::to_string(options_.repeats) +
                 " runs, over the budget), so the copy runs on its first " + grouped(sample.rows) + " rows";
        return {&m, copyRun(m, sample, mode)};
    }

    // The same rows as the row copy, sent by the client library in the same statement shape
    // over the engine's own transport, in a child process like the copy.
    Contender copyFloor(const Group& group, unsigned rowsPerStatement)
    {
        auto& m = add({"copy_floor_" + group.table,
                       "3 floor: client library, " + std::to_string(rowsPerStatement) + " row" +
                           (rowsPerStatement == 1 ? "" : "s") + "/statement, engine transport, " + group.table,
                       "rows", group.rows});
        return {&m, copyRun(m, group, RowCopy::Mode::Append, "library-" + std::to_string(rowsPerStatement))};
    }

    void updates()
    {
        for (const char* table : {bench::kProdutoCurto, bench::kProduto})
            interleaved({copyCase(RowCopy::Mode::Update, table)});
    }

    // ---- 5. per change ----

    void perChange()
    {
        const std::string table = bench::kProdutoMil;
        auto origem = testsupport::connectionTo(origin_, bench::kDatabase, "Origem");
        auto destino = testsupport::connectionTo(destination_, bench::kDatabase, "Destino");
        origem->open();
        destino->open();
        const bench::RawSession plainOrigin(origem->api(), origin_.host(), origin_.port(), bench::kDatabase, "root",
                                            origin_.rootPassword(), false, false);
        const bench::RawSession plainDestination(origem->api(), destination_.host(), destination_.port(),
                                                 bench::kDatabase, "root", destination_.rootPassword(), false, false);
        std::vector<replication::ChangeRecord> records;
        std::vector<bench::ChangeKey> keys;
        auto before = [&] {
            emptyDestination(bench::kDatabase, table);
            bench::fillChangeLog(origin_, bench::kDatabase, table, options_.changes);
            records = replication::ChangeLog(*origem).read();
            if (records.size() != options_.changes)
                throw std::runtime_error("the change log holds " + std::to_string(records.size()) + " records");
            keys.clear();
            for (const auto& r : records)
                keys.push_back({r.id.toStdString(), r.dado.toStdString()});
        };
        auto check = [&](bench::Measurement& m) {
            const std::string left =
                trimmed(bench::runSql(origin_, "SELECT COUNT(*) FROM replicacaodb", bench::kDatabase));
            if (left != "0")
                fail(m, left + " change records left in the log");
            verify(m, bench::kDatabase, table);
        };

        auto& engine = add(
            {"per_change_cycle", "5 runCycle, one insert record each, Pausa=0, " + table, "changes", options_.changes});
        replication::Replicator replicator(*origem, *destino);
        replicator.setPause(std::chrono::milliseconds(0));
        testsupport::RecordingView view;
        auto& floor = add({"per_change_floor", "5 floor: client library, prepared once, engine transport", "changes",
                           options_.changes});
        auto& plain = add({"per_change_floor_plain", "5 floor: client library, prepared once, plain TCP", "changes",
                           options_.changes});
        interleaved({{&engine,
                      {before, wallClock([&] { replicator.runCycle(view); }),
                       [&] {
                           if (!view.log.isEmpty())
                               fail(engine, "message log: " + view.log.join(" | ").toStdString());
                           check(engine);
                       }}},
                     {&floor,
                      {before, wallClock([&] {
                           bench::directChanges(bench::sessionOf(*origem), bench::sessionOf(*destino), table, keys);
                       }),
                       [&] { check(floor); }}},
                     {&plain,
                      {before, wallClock([&] {
                           bench::directChanges(plainOrigin.session(), plainDestination.session(), table, keys);
                       }),
                       [&] { check(plain); }}}});
    }

    // ---- 6. queue read ----

    void queueRead()
    {
        auto origem = testsupport::connectionTo(origin_, bench::kDatabase, "Origem");
        origem->open();
        bench::fillChangeLog(origin_, bench::kDatabase, bench::kProduto, options_.queue);
        size_t got = 0;
        auto count = [&](bench::Measurement& m) {
            if (got != options_.queue)
                fail(m, "read " + std::to_string(got) + " records");
            pass(m, "all " + grouped(got) + " records read");
        };
        auto& engine = add({"queue_read_changelog", "6 ChangeLog::read, " + grouped(options_.queue) + " records",
                            "records", options_.queue});
        auto& floor = add(
            {"queue_read_floor", "6 floor: same query, client library, engine transport", "records", options_.queue});
        replication::ChangeLog log(*origem);
        interleaved({{&engine, {{}, wallClock([&] { got = log.read().size(); }), [&] { count(engine); }}},
                     {&floor, {{}, wallClock([&] { got = bench::directQueueRead(bench::sessionOf(*origem)); }), [&] {
                                   count(floor);
                               }}}});
        bench::runSql(origin_, "TRUNCATE TABLE replicacaodb", bench::kDatabase);
    }

    // ---- B. a long backlog: memory, the first change, the drain rate ----

    // A change log of options_.backlog insert records, their keys going round case 5's
    // table; each run carries the first options_.changes of them (every row of that table
    // once) and ends its cycle, and the records it removed are put back for the next run.
    // Beside the engine's windows: the program idle, the whole log in one window (one
    // read, as before windows), and other window sizes, for the choice of the size.
    void backlog()
    {
        const std::string table = bench::kProdutoMil;
        const unsigned records = options_.backlog, changes = options_.changes;
        progress("case B: " + grouped(records) + " records in the change log");
        bench::runSql(origin_, "TRUNCATE TABLE replicacaodb", bench::kDatabase);
        bench::fillBacklog(origin_, bench::kDatabase, table, records, changes);
        const std::string what = "B " + grouped(records) + "-record backlog, runCycle at Pausa=0, ";
        auto& idle =
            add({"backlog_idle", "B memory: the program idle (connected, its cycle ended at once)", "changes", 0});
        struct Size {
            std::size_t window;
            std::string key;
            std::string name;
        };
        const std::vector<Size> sizes = {
            {records + 1u, "whole", "the whole log in one window"},
            {replication::ChangeLog::kWindowRecords, "windows",
             "windows of " + grouped(replication::ChangeLog::kWindowRecords) + " (the engine's)"},
            {100, "windows_100", "windows of 100"},
            {10000, "windows_10000", "windows of 10 000"}};
        std::vector<Contender> contenders = {{&idle,
                                              {{},
                                               [this, &idle] {
                                                   const DrainResult drain = runDrain(bench::kDatabase, 1000, 0);
                                                   idle.peakRssKiB.push_back(drain.peakRssKiB);
                                                   return drain.seconds;
                                               },
                                               [this, &idle] { pass(idle, "connected"); }}}};
        for (const Size& size : sizes) {
            auto& drain = add({"backlog_drain_" + size.key,
                               what + size.name + ": drain of the first " + grouped(changes), "changes", changes});
            auto& first = add({"backlog_first_" + size.key, what + size.name + ": first change carried", "changes", 1});
            auto result = std::make_shared<DrainResult>();
            contenders.push_back({&drain,
                                  {[this, table] { emptyDestination(bench::kDatabase, table); },
                                   [this, size, changes, result, &first] {
                                       *result = runDrain(bench::kDatabase, size.window, changes);
                                       first.seconds.push_back(result->first);
                                       // The drain's own rate, from the first change carried to the last.
                                       return result->last - result->first;
                                   },
                                   [this, &drain, &first, result, records, changes, table] {
                                       drain.items = changes - 1;
                                       drain.peakRssKiB.push_back(result->peakRssKiB);
                                       if (result->changes != changes || result->logLines != 0)
                                           fail(drain, std::to_string(result->changes) + " changes carried, " +
                                                           std::to_string(result->logLines) + " log lines");
                                       const std::string left = trimmed(bench::runSql(
                                           origin_, "SELECT COUNT(*) FROM replicacaodb", bench::kDatabase));
                                       if (left != std::to_string(records - changes))
                                           fail(drain, left + " records left in the log");
                                       verify(drain, bench::kDatabase, table);
                                       pass(first, "carried");
                                       bench::fillBacklog(origin_, bench::kDatabase, table, records, changes);
                                   }}});
        }
        interleaved(contenders);
        bench::runSql(origin_, "TRUNCATE TABLE replicacaodb", bench::kDatabase);
    }

    // ---- D. what the transport and the statement shape cost, through the client library ----

    void transport()
    {
        auto origem = testsupport::connectionTo(origin_, bench::kDatabase, "Origem");
        auto destino = testsupport::connectionTo(destination_, bench::kDatabase, "Destino");
        origem->open();
        destino->open();
        const bench::RawSession plainOrigin(origem->api(), origin_.host(), origin_.port(), bench::kDatabase, "root",
                                            origin_.rootPassword(), false, false);
        const bench::RawSession plainDestination(origem->api(), destination_.host(), destination_.port(),
                                                 bench::kDatabase, "root", destination_.rootPassword(), false, false);
        struct Transport {
            std::string name;
            std::string key;
            bench::Session origin;
            bench::Session destination;
        };
        const std::vector<Transport> transports = {
            {"engine transport", "engine", bench::sessionOf(*origem), bench::sessionOf(*destino)},
            {"plain TCP", "plain", plainOrigin.session(), plainDestination.session()}};
        const unsigned trips = 2000;
        std::vector<Contender> roundTrips;
        for (const Transport& t : transports) {
            auto& m = add({"round_trip_" + t.key, "D round trip (DO 1), " + t.name, "round trips", trips});
            roundTrips.push_back(
                {&m, {{}, wallClock([&t, trips] { bench::roundTrips(t.destination, trips); }), [this, &m] {
                          pass(m, "answered");
                      }}});
        }
        interleaved(roundTrips);

        const Group sample{bench::kDatabase, bench::kProdutoAmostra, options_.sampleRows};
        std::vector<Contender> copies;
        for (unsigned rowsPerStatement : {1u, 100u}) {
            for (const Transport& t : transports) {
                auto& m = add({"direct_copy_" + std::to_string(rowsPerStatement) + "_" + t.key,
                               "D client library, " + sample.table + ", " + std::to_string(rowsPerStatement) +
                                   (rowsPerStatement == 1 ? " row" : " rows") + "/statement, " + t.name,
                               "rows", sample.rows});
                auto written = std::make_shared<unsigned long long>(0);
                copies.push_back({&m,
                                  {[this, sample] { emptyDestination(sample.database, sample.table); },
                                   wallClock([&t, sample, rowsPerStatement, written] {
                                       *written =
                                           bench::directCopy(t.origin, t.destination, sample.table, rowsPerStatement);
                                   }),
                                   [this, &m, sample, written] {
                                       if (*written != sample.rows)
                                           fail(m, std::to_string(*written) + " rows written");
                                       verify(m, sample.database, sample.table);
                                   }}});
            }
        }
        interleaved(copies);

        // The row copy once more, with glibc keeping freed memory instead of handing it back:
        // each compressed packet takes zlib's state afresh from the allocator.
        const std::string kept = "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456";
        auto& asIs = add({"copy_malloc_as_is", "D RowCopy append, " + sample.table + ", glibc malloc as it comes",
                          "rows", sample.rows});
        auto& tuned = add({"copy_malloc_kept", "D RowCopy append, " + sample.table + ", malloc trim threshold 256 MiB",
                           "rows", sample.rows});
        tuned.note = tuned.title + ": the same program run with " + kept;
        interleaved({{&asIs, copyRun(asIs, sample, RowCopy::Mode::Append)},
                     {&tuned, copyRun(tuned, sample, RowCopy::Mode::Append, "append", kept)}});
    }

    // ---- V, R, C: the table commands of replicadord, the program itself ----

    // What a run of replicadord said, and how long it took from start to end.
    struct ServiceRun {
        int exitCode = -1;
        std::string out;
        double seconds = 0;
    };

    // replicadord --settings FILE ARGUMENTS..., its origin the origin server and its
    // destination `to`, both in `database`.
    ServiceRun runService(const std::vector<std::string>& arguments, const std::string& database,
                          std::optional<Endpoint> to = {})
    {
        const Endpoint target = to ? *to : destinationEndpoint();
        const fs::path folder = servers_.folder() / "service";
        fs::create_directories(folder / "data");
        // The key of stored passwords would live here; the bench's passwords are plain.
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        const fs::path settings = folder / "Replica.ini";
        std::ofstream(settings) << "[Origem]\nEndereco=" << origin_.host() << "\nPorta=" << origin_.port()
                                << "\nBanco=" << database << "\nUsuario=root\nSenha=" << origin_.rootPassword()
                                << "\n[Destino]\nEndereco=" << target.host << "\nPorta=" << target.port
                                << "\nBanco=" << database << "\nUsuario=root\nSenha=" << target.password
                                << "\n[Tempo]\nTempo=15\n";
        std::vector<std::string> command = {REPLICADOR_BENCH_SERVICE, "--settings", settings.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto start = Clock::now();
        const auto result = testsupport::runProcess(command, {}, std::chrono::minutes(10));
        ServiceRun run{result.exitCode, trimmed(result.out + result.err), secondsSince(start)};
        return run;
    }

    static void expectService(bench::Measurement& m, const ServiceRun& run, int exitCode, const std::string& part)
    {
        if (run.exitCode != exitCode || run.out.find(part) == std::string::npos)
            fail(m, "replicadord ended with " + std::to_string(run.exitCode) + ": " + run.out);
    }

    // Bytes the server received and sent, all sessions together, since it started.
    static unsigned long long serverBytes(const MariaDbServer& server)
    {
        std::istringstream lines(
            runSql(server, "SHOW GLOBAL STATUS WHERE Variable_name IN ('Bytes_received', 'Bytes_sent')"));
        unsigned long long total = 0;
        std::string name;
        unsigned long long value = 0;
        while (lines >> name >> value)
            total += value;
        return total;
    }

    static std::string runSql(const MariaDbServer& server, const std::string& sql, const std::string& database = {})
    {
        return bench::runSql(server, sql, database);
    }

    // The 1 000 000-row produto of the verify cases, on the origin and (unless only the
    // origin is asked for) the same rows on the destination.
    void prepareVerifyTable(bool destinationToo)
    {
        if (verifyTableOn_ < 1) {
            progress("filling " + grouped(options_.verifyRows) + " rows of " + bench::kLargeDatabase + "." +
                     bench::kProduto + " on the origin" + (destinationToo ? " and on the destination" : ""));
            auto fill = [this](const MariaDbServer& server) {
                bench::createSchema(server, bench::kLargeDatabase);
                bench::fillTable(server, bench::kLargeDatabase, bench::kProduto, options_.verifyRows);
            };
            auto onDestination = std::async(std::launch::async, [&] {
                if (destinationToo)
                    fill(destination_);
            });
            fill(origin_);
            onDestination.get();
            verifyTableOn_ = destinationToo ? 2 : 1;
        } else if (verifyTableOn_ < 2 && destinationToo) {
            bench::createSchema(destination_, bench::kLargeDatabase);
            bench::fillTable(destination_, bench::kLargeDatabase, bench::kProduto, options_.verifyRows);
            verifyTableOn_ = 2;
        }
    }

    // ---- V. verify of a clean table ----

    void verifyClean()
    {
        prepareVerifyTable(true);
        const std::string database = bench::kLargeDatabase;
        const std::string table = bench::kProduto;
        const unsigned rows = options_.verifyRows;
        auto origem = testsupport::connectionTo(origin_, database, "Origem");
        auto destino = testsupport::connectionTo(destination_, database, "Destino");
        origem->open();
        destino->open();
        const replication::TableStructure structure = replication::readTableStructure(*origem, table);
        const replication::TableKey key = replication::tableKey(table, structure);
        const std::string rowHash =
            replication::rowHashExpression(structure, replication::readTableStructure(*destino, table));
        const std::string columns = replication::keyColumnList(key);
        auto keyOf = [](const std::optional<std::string>& value) {
            return value ? std::optional<replication::KeyValues>(replication::KeyValues{*value}) : std::nullopt;
        };
        // The statements of the verify's chunks (replication/key_chunks, chunk_checksum).
        const bench::ChunkQueries queries{
            [&](const std::optional<std::string>& after, unsigned chunk) {
                return "SELECT " + columns + " FROM `" + table + "` WHERE " +
                       replication::keyRangeCondition(key, keyOf(after), std::nullopt) + " ORDER BY " + columns +
                       " LIMIT 1 OFFSET " + std::to_string(chunk - 1);
            },
            [&](const std::optional<std::string>& after, const std::optional<std::string>& upTo) {
                return replication::chunkSumQuery(table, rowHash,
                                                  replication::keyRangeCondition(key, keyOf(after), keyOf(upTo)));
            }};
        const unsigned chunkRows = static_cast<unsigned>(replication::ChunkSizing{}.maxRows);
        // As many session pairs as the command uses by default, each with a chunk of its own.
        std::vector<std::unique_ptr<db::Connection>> more;
        std::vector<std::pair<bench::Session, bench::Session>> floorPairs{
            {bench::sessionOf(*origem), bench::sessionOf(*destino)}};
        while (floorPairs.size() < replication::kDefaultSessionPairs) {
            auto pairOrigin = testsupport::connectionTo(origin_, database, "Origem");
            auto pairDestination = testsupport::connectionTo(destination_, database, "Destino");
            pairOrigin->open();
            pairDestination->open();
            floorPairs.push_back({bench::sessionOf(*pairOrigin), bench::sessionOf(*pairDestination)});
            more.push_back(std::move(pairOrigin));
            more.push_back(std::move(pairDestination));
        }

        auto& verify = add({"verify_clean_produto",
                            "V replicadord --verify, produto, " + grouped(rows) + " rows, clean", "rows", rows});
        auto& floor = add({"verify_floor_produto",
                           "V floor: the same chunk queries, client library alone (" + grouped(chunkRows) +
                               "-row chunks, " + std::to_string(floorPairs.size()) + " session pairs open)",
                           "rows", rows});
        auto& checksum =
            add({"verify_checksum_table_produto", "V CHECKSUM TABLE produto on both servers at once", "rows", rows});
        auto bytes = std::make_shared<std::vector<double>>();
        auto before = std::make_shared<unsigned long long>(0);
        // What reading the counters itself adds to them.
        const unsigned long long reading = [&] {
            const unsigned long long first = serverBytes(origin_) + serverBytes(destination_);
            return serverBytes(origin_) + serverBytes(destination_) - first;
        }();
        auto run = std::make_shared<ServiceRun>();
        unsigned long long counted = 0;
        std::pair<std::string, std::string> sums;
        interleaved({{&verify,
                      {[&, before] { *before = serverBytes(origin_) + serverBytes(destination_); },
                       [&, run] {
                           *run = runService({"--verify", table}, database);
                           return run->seconds;
                       },
                       [&, run, before, bytes] {
                           const unsigned long long after = serverBytes(origin_) + serverBytes(destination_);
                           bytes->push_back(static_cast<double>(after - *before - std::min(reading, after - *before)));
                           expectService(verify, *run, 0, table + ": equal, " + std::to_string(rows) + " rows");
                           pass(verify, "exit 0: " + run->out);
                       }}},
                     {&floor,
                      {{},
                       wallClock([&] { counted = bench::directChunkSums(floorPairs, queries, chunkRows); }),
                       [&] {
                           if (counted != rows)
                               fail(floor, "counted " + std::to_string(counted) + " rows");
                           pass(floor, "every chunk's sums equal, " + grouped(counted) + " rows");
                       }}},
                     {&checksum,
                      {{},
                       wallClock([&] {
                           sums = bench::bothAtOnce(bench::sessionOf(*origem), bench::sessionOf(*destino),
                                                    "CHECKSUM TABLE `" + table + "`");
                       }),
                       [&] {
                           if (sums.first != sums.second)
                               fail(checksum, "CHECKSUM TABLE differs: " + sums.first + " and " + sums.second);
                           pass(checksum, "equal on both: " + sums.first);
                       }}}});
        verifyBytes_ = bench::median(*bytes);
        verify.note = verify.title + ": " + number(verifyBytes_) +
                      " bytes received and sent by both servers together (the median of the runs' deltas of "
                      "Bytes_received and Bytes_sent), connecting included";
    }

    // ---- R. repair of scattered differences ----

    void repairScattered()
    {
        prepareVerifyTable(true);
        const std::string database = bench::kLargeDatabase;
        const std::string table = bench::kProduto;
        const unsigned rows = options_.verifyRows;
        // 1 000 differing rows in a 1 000 000-row table, one in every thousand: half changed,
        // half deleted on the destination. Made again before every run: on a table still
        // drifted (after the verify) it makes the same differences.
        const unsigned every = 2 * rows / 1000;
        const std::string drift = "UPDATE `" + table + "` SET preco = preco + 1 WHERE id % " + std::to_string(every) +
                                  " = 1; DELETE FROM `" + table + "` WHERE id % " + std::to_string(every) + " = " +
                                  std::to_string(every / 2 + 1);
        const std::string differing = std::to_string(rows / every);
        auto& finding = add({"verify_drifted_produto",
                             "R replicadord --verify, produto, " + grouped(rows) + " rows, " +
                                 grouped(2 * rows / every) + " scattered differences",
                             "rows", rows});
        auto& repair = add({"repair_scattered_produto",
                            "R replicadord --repair, produto, " + grouped(rows) + " rows, " +
                                grouped(2 * rows / every) + " scattered differences",
                            "rows", rows});
        auto run = std::make_shared<ServiceRun>();
        auto drifted = [this, drift, database] { runSql(destination_, drift, database); };
        interleaved({{&finding,
                      {drifted,
                       [&, run] {
                           *run = runService({"--verify", table}, database);
                           return run->seconds;
                       },
                       [&, run] {
                           expectService(finding, *run, 1, differing + " missing");
                           pass(finding, "exit 1: " + run->out);
                       }}},
                     {&repair,
                      {drifted,
                       [&, run] {
                           *run = runService({"--repair", table}, database);
                           return run->seconds;
                       },
                       [&, run] {
                           expectService(repair, *run, 0,
                                         "repaired: " + differing + " inserted, " + differing + " updated, 0 deleted");
                           verify(repair, database, table);
                           pass(repair, "exit 0: " + run->out);
                       }}}});
    }

    // ---- C. load into an empty destination, beside the dump pipe ----

    void loads()
    {
        for (const char* table : {bench::kProdutoCurto, bench::kProduto}) {
            auto& m = add({std::string("load_") + table,
                           std::string("C replicadord --load, ") + table + ", " + grouped(options_.rows) +
                               " rows, into an empty table",
                           "rows", options_.rows});
            auto run = std::make_shared<ServiceRun>();
            const std::string name = table;
            Contender dump = baselineDump(table, "load_dump_", "C mariadb-dump | mariadb, ");
            interleaved({dump,
                         {&m,
                          {[this, name] {
                               emptyDestination(bench::kDatabase, name);
                               runSql(destination_, "DROP TABLE IF EXISTS replicador_carga", bench::kDatabase);
                           },
                           [this, name, run] {
                               *run = runService({"--load", name}, bench::kDatabase);
                               return run->seconds;
                           },
                           [this, &m, name, run] {
                               expectService(m, *run, 0, name + ": loaded");
                               verify(m, bench::kDatabase, name);
                               pass(m, "exit 0: " + run->out);
                           }}}});
        }
    }

    // ---- L. the row copy over a slow link, with and without compression ----

    static constexpr unsigned kLinkDelayMs = 20;              // each way
    static constexpr unsigned kLinkBytesPerSecond = 2500000;  // 20 Mbit/s

    // The same rows copied to the destination on loopback and, over a link of 20 Mbit/s and
    // 20 ms each way (bench/shaped_link.sh), to a server in a network namespace of the bench's
    // own: once at its address (the program compresses), once through a relay on 127.0.0.1
    // (the program does not); and to that server without the link (a veth pair, compressed).
    // Not run, with the reason, where the link cannot be made.
    void slowLink()
    {
        const unsigned rows = std::min(options_.linkRows, options_.rows);
        const fs::path folder = servers_.folder() / "link";
        fs::create_directories(folder);
        std::string why;
        {
            progress("case L: making the link (network namespace, vde_switch, wirefilter)");
            Background script({"bash", REPLICADOR_BENCH_LINK_SCRIPT, folder.string(), std::to_string(kLinkDelayMs),
                               std::to_string(kLinkBytesPerSecond)},
                              folder / "shaped_link.log");
            const Link link = awaitLink(folder, script);
            if (!link.ready)
                why = link.reason;
            else
                try {
                    copiesOverLink(link, rows, folder);
                } catch (const std::exception& error) {
                    why = error.what();
                }
        }  // the script takes the link down
        if (why.empty())
            return;
        progress("case L not run: " + why);
        auto& m = add({"link_copy", "L RowCopy append over a 20 Mbit/s, 20 ms link", "rows", rows});
        m.skipped = true;
        m.note = m.title + ": not run, " + why;
    }

    void copiesOverLink(const Link& link, unsigned rows, const fs::path& folder)
    {
        MariaDbServer far("destination over the link", folder / "server", destination_.rootPassword());
        far.serveInNetworkNamespace(link.netns, link.address);
        far.setExtraOptions({"--bind-address=" + link.address + "," + link.direct});  // the last one counts
        progress("case L: a destination server in namespace " + link.netns + " at " + link.address);
        far.start();
        bench::tuneServer(far);
        bench::createSchema(far, bench::kDatabase);
        bench::fillLinkTables(origin_, bench::kDatabase, rows);

        const unsigned relayPort = testsupport::freeLoopbackPorts(1).front();
        // The relay and the connections it forks end with its input, when the bench ends.
        Background relay({"bash", "-c", "socat \"$@\" & cat >/dev/null; kill 0", "relay",
                          "TCP-LISTEN:" + std::to_string(relayPort) + ",bind=127.0.0.1,reuseaddr,fork",
                          "TCP:" + link.address + ":" + std::to_string(far.port())},
                         folder / "relay.log");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!acceptsTcp("127.0.0.1", relayPort)) {
            if (!relay.running() || Clock::now() > deadline)
                throw std::runtime_error("the relay (socat) did not listen: " +
                                         trimmed(readText(folder / "relay.log")));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Endpoint loopback = destinationEndpoint();
        const Endpoint direct{link.address, far.port(), far.rootPassword()};
        const Endpoint relayed{"127.0.0.1", relayPort, far.rootPassword()};
        const Endpoint unshaped{link.direct, far.port(), far.rootPassword()};
        describeLink(direct, relayed, unshaped, rows);

        verifyOverLink(link, far, direct);
        linkDrain(far, direct);
        for (const char* table : {bench::kProdutoCurtoLink, bench::kProdutoLink}) {
            const Group group{bench::kDatabase, table, rows};
            const std::string what = "L RowCopy append, " + grouped(rows) + " rows of " +
                                     (bench::hasText(table) ? bench::kProduto : bench::kProdutoCurto) + ": ";
            auto& near = add({std::string("link_loopback_") + table, what + "loopback", "rows", rows});
            auto& veth = add({std::string("link_veth_") + table, what + "no link, compressed", "rows", rows});
            auto& zipped = add({std::string("link_compressed_") + table, what + "link, compressed", "rows", rows});
            auto& plain = add({std::string("link_plain_") + table, what + "link, not compressed", "rows", rows});
            interleaved({{&near, linkRun(near, group, destination_, loopback)},
                         {&veth, linkRun(veth, group, far, unshaped)},
                         {&zipped, linkRun(zipped, group, far, direct)},
                         {&plain, linkRun(plain, group, far, relayed)}});
        }
    }

    // Bytes through the link's far end (its tap in the namespace), both ways, as the kernel counts
    // them: every packet with its headers.
    static unsigned long long linkBytes(const Link& link)
    {
        const auto result = testsupport::runProcess({"ip", "netns", "exec", link.netns, "cat", "/proc/net/dev"}, {},
                                                    std::chrono::seconds(10));
        mustSucceed(result, "reading the namespace's interfaces");
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            if (name.rfind("rplB", 0) != 0)
                continue;
            unsigned long long value = 0;
            unsigned long long received = 0;
            fields >> received;
            for (int i = 0; i < 7; ++i)
                fields >> value;
            unsigned long long sent = 0;
            fields >> sent;
            return received + sent;
        }
        throw std::runtime_error("the link's interface is not in " + link.netns + ": " + result.out);
    }

    // The verify of case V with its destination over the link: the program compresses there.
    void verifyOverLink(const Link& link, MariaDbServer& far, const Endpoint& direct)
    {
        const std::string database = bench::kLargeDatabase;
        const std::string table = bench::kProduto;
        const unsigned rows = options_.verifyRows;
        prepareVerifyTable(false);
        progress("case L: filling " + grouped(rows) + " rows of " + database + "." + table + " on the far server");
        bench::createSchema(far, database);
        bench::fillTable(far, database, table, rows);
        auto& m = add({"link_verify_produto",
                       "L replicadord --verify, produto, " + grouped(rows) + " rows, destination over the link", "rows",
                       rows});
        auto run = std::make_shared<ServiceRun>();
        auto before = std::make_shared<unsigned long long>(0);
        auto wire = std::make_shared<std::vector<double>>();
        interleaved({{&m,
                      {[&link, before] { *before = linkBytes(link); },
                       [this, run, database, table, direct] {
                           *run = runService({"--verify", table}, database, direct);
                           return run->seconds;
                       },
                       [&link, &m, run, before, wire, table, rows] {
                           wire->push_back(static_cast<double>(linkBytes(link) - *before));
                           expectService(m, *run, 0, table + ": equal, " + std::to_string(rows) + " rows");
                           pass(m, "exit 0: " + run->out);
                       }}}});
        linkVerifyBytes_ = bench::median(*wire);
        m.note = m.title + ": " + number(linkVerifyBytes_) +
                 " bytes through the link both ways (the far end's interface counters, TCP/IP and TLS included, "
                 "connecting included)";
    }

    // Case 5's drain at Pausa=0 to the server over the link (compressed, at its address), on
    // a sample of its records: each change waits for the link, a drain of all of case 5's
    // would take many minutes. With the statements a change needs on each side.
    void linkDrain(const MariaDbServer& far, const Endpoint& direct)
    {
        const std::string table = bench::kProdutoMil;
        const unsigned changes = std::min(options_.linkChanges, options_.changes);
        auto& m =
            add({"link_drain", "L runCycle at Pausa=0 over the link, " + grouped(changes) + " of case 5's records",
                 "changes", changes});
        auto result = std::make_shared<DrainResult>();
        std::vector<DrainResult> all;
        interleaved({{&m,
                      {[this, &far, table, changes] {
                           bench::runSql(far, "TRUNCATE TABLE `" + table + "`", bench::kDatabase);
                           bench::runSql(origin_, "TRUNCATE TABLE replicacaodb", bench::kDatabase);
                           bench::fillBacklog(origin_, bench::kDatabase, table, changes, changes);
                       },
                       [this, direct, changes, result] {
                           *result =
                               runDrain(bench::kDatabase, replication::ChangeLog::kWindowRecords, changes, direct);
                           return result->seconds;
                       },
                       [this, &m, &far, table, changes, result, &all] {
                           all.push_back(*result);
                           if (result->changes != changes || result->logLines != 0)
                               fail(m, std::to_string(result->changes) + " changes carried, " +
                                           std::to_string(result->logLines) + " log lines");
                           const std::string carried =
                               trimmed(bench::runSql(far, "SELECT COUNT(*) FROM `" + table + "`", bench::kDatabase));
                           if (carried != std::to_string(changes))
                               fail(m, carried + " rows at the far end");
                           pass(m, grouped(changes) + " rows carried, the change log empty");
                       }}}});
        bench::runSql(origin_, "TRUNCATE TABLE replicacaodb", bench::kDatabase);
        if (all.empty())
            return;
        const DrainResult& one = all.back();
        const double perChangeMs = m.medianSeconds() * 1000 / changes;
        m.note = m.title + ": " + number(perChangeMs, "%.1f") + " ms a change, " +
                 number(perChangeMs / linkRoundTripMs_, "%.2f") + " link round trips of " +
                 number(linkRoundTripMs_, "%.1f") + " ms; statements a change needs: " +
                 number(static_cast<double>(one.destinationStatements) / changes, "%.2f") + " at the far end, " +
                 number(static_cast<double>(one.originStatements) / changes, "%.2f") +
                 " on the origin (Questions of the engine's own sessions, the cycle's reads included)";
        linkPerChangeRoundTrips_ = perChangeMs / linkRoundTripMs_;
    }

    // What the engine's connection settles on at each way to the far server, and the link's
    // round trip.
    void describeLink(const Endpoint& direct, const Endpoint& relayed, const Endpoint& unshaped, unsigned rows)
    {
        auto open = [](const Endpoint& to) {
            auto connection = std::make_unique<db::Connection>("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
            connection->configure({.endereco = to.host,
                                   .porta = std::to_string(to.port),
                                   .banco = bench::kDatabase,
                                   .usuario = "root",
                                   .senha = to.password});
            connection->open();
            return connection;
        };
        auto atAddress = open(direct);
        auto throughRelay = open(relayed);
        auto withoutLink = open(unshaped);
        const unsigned trips = 20;
        const auto start = Clock::now();
        bench::roundTrips(bench::sessionOf(*atAddress), trips);
        const double roundTripMs = secondsSince(start) * 1000 / trips;
        linkRoundTripMs_ = roundTripMs;
        setting_["link (case L)"] =
            "vde_switch hub and wirefilter -d " + std::to_string(kLinkDelayMs) + " -b " +
            std::to_string(kLinkBytesPerSecond) + " (20 ms each way, 20 Mbit/s) to a server in a network namespace; " +
            "round trip " + number(roundTripMs, "%.1f") + " ms; at its address " + direct.host + ": " +
            transportOf(*atAddress) + "; through a relay on 127.0.0.1 (socat): " + transportOf(*throughRelay) +
            "; loopback: the destination server, not compressed; no link: the same server at " + unshaped.host +
            " on a plain veth pair: " + transportOf(*withoutLink) + "; the first " + grouped(rows) +
            " rows of each table (" + bench::kProdutoCurtoLink + ", " + bench::kProdutoLink +
            "), fewer than the group, so that the case stays short";
    }

    // One run of the row copy of `group` to `server`, reached at `to`.
    Run linkRun(bench::Measurement& m, const Group& group, const MariaDbServer& server, const Endpoint& to)
    {
        auto child = std::make_shared<ChildResult>();
        return {[&server, group] { bench::runSql(server, "TRUNCATE TABLE `" + group.table + "`", group.database); },
                [this, group, to, child] {
                    *child = runChild(group, "append", {}, to);
                    return child->seconds;
                },
                [this, &m, group, &server, child] {
                    if (child->rows != group.rows)
                        fail(m, "the copy counted " + std::to_string(child->rows) + " rows written");
                    verify(m, group.database, group.table, &server);
                }};
    }

    // ---- 7. peak memory of the row copy ----

    void peakMemory()
    {
        setting_["peak RSS from"] = haveTime() ? "/usr/bin/time -v of the child process that runs the copy"
                                               : "VmHWM of the child process that runs the copy";
        auto& idle = add({"memory_connect_only", "7 memory: child that only connects", "rows", 0});
        interleaved({{&idle,
                      {{},
                       [this, &idle] {
                           const ChildResult child = runChild({bench::kDatabase, bench::kProduto, 0}, "connect");
                           idle.peakRssKiB.push_back(child.peakRssKiB);
                           return child.seconds;
                       },
                       [this, &idle] { pass(idle, "connected"); }}}});
        bool largeSchema = false;
        for (const char* table : {bench::kProdutoCurto, bench::kProduto}) {
            const Group large{bench::kLargeDatabase, table, options_.largeRows};
            const std::string id = "memory_copy_" + std::string(table) + "_" + std::to_string(large.rows);
            const std::string title =
                "7 memory: RowCopy append, " + std::string(table) + ", " + grouped(large.rows) + " rows";
            // The speed of case 3, on the whole group or on its sample.
            const bench::Measurement* copy = find(std::string("copy_append_") + table);
            if (!copy) {
                auto& m = add({id, title, "rows", large.rows});
                m.skipped = true;
                m.note = title + ": needs case 3 for its speed";
                continue;
            }
            const double perRun = large.rows / copy->itemsPerSecond();
            if (!affordable(perRun * options_.repeats + 30, options_.memoryBudget)) {
                auto& m = add({id, title, "rows", large.rows});
                m.skipped = true;
                const double grewKiB = copy->medianPeakRssMiB() * 1024 - idle.medianPeakRssMiB() * 1024;
                const double perRowKiB = copy->items ? grewKiB / static_cast<double>(copy->items) : 0;
                m.note = title + ": not run, it would take about " + number(perRun) + " s a run at case 3's " +
                         number(copy->itemsPerSecond()) + " rows/s, over the budget; case 3 grew " +
                         number(perRowKiB * 1024) + " bytes per row over the child that only connects, " +
                         "which would make about " + number(idle.medianPeakRssMiB() + perRowKiB * large.rows / 1024) +
                         " MiB (an estimate, not a measurement)";
                continue;
            }
            if (!largeSchema) {
                bench::createSchema(origin_, bench::kLargeDatabase);
                bench::createSchema(destination_, bench::kLargeDatabase);
                largeSchema = true;
            }
            progress("filling the origin: " + grouped(large.rows) + " rows in " + bench::kLargeDatabase + "." + table);
            bench::fillTable(origin_, large.database, large.table, large.rows);
            auto& m = add({id, title, "rows", large.rows});
            interleaved({{&m, copyRun(m, large, RowCopy::Mode::Append)}});
        }
    }

    // ---- report ----

    void finish()
    {
        auto ratio = [&](const std::string& name, const std::string& a, const std::string& b, double goal, bool atMost,
                         bool perItem) {
            const auto* x = find(a);
            const auto* y = find(b);
            if (!x || !y)
                return;
            const double value =
                perItem ? x->microsPerItem() / y->microsPerItem() : x->itemsPerSecond() / y->itemsPerSecond();
            targets_.push_back({name, value, goal, atMost, "x"});
        };
        ratio("3 produto_curto append rows/s vs baseline A (mariadb-dump | mariadb)", "copy_append_produto_curto",
              "baseline_dump_produto_curto", 1.4, false, false);
        ratio("3 produto append rows/s vs baseline A (mariadb-dump | mariadb)", "copy_append_produto",
              "baseline_dump_produto", 1.6, false, false);
        ratio("3 produto_curto append rows/s vs LOAD DATA (the single-stream limit, no goal)",
              "copy_append_produto_curto", "baseline_load_data_produto_curto", 0.0, false, false);
        ratio("3 produto append rows/s vs LOAD DATA (the single-stream limit, no goal)", "copy_append_produto",
              "baseline_load_data_produto", 0.0, false, false);
        auto rate = [&](const std::string& name, const std::string& id, double goal) {
            if (const auto* m = find(id))
                targets_.push_back({name, m->itemsPerSecond(), goal, false, "rows/s"});
        };
        rate("3 produto (TEXT column) append rows/s", "copy_append_produto", 40000);
        rate("4 produto (TEXT column) update rows/s", "copy_update_produto", 20000);
        rate("4 produto_curto update rows/s", "copy_update_produto_curto", 30000);
        ratio("5 runCycle µs per change vs floor (engine transport)", "per_change_cycle", "per_change_floor", 1.3, true,
              true);
        if (const auto* idle = find("memory_connect_only"))
            if (const auto* big = find("memory_copy_produto_1000000"); big && !big->skipped)
                targets_.push_back({"7 peak RSS of the 1 000 000-row produto copy over the idle child",
                                    big->medianPeakRssMiB() - idle->medianPeakRssMiB(), 64, true, "MiB"});
        if (const auto* idle = find("backlog_idle"))
            if (const auto* drain = find("backlog_drain_windows"))
                targets_.push_back({"B peak RSS at a " + grouped(options_.backlog) +
                                        "-record backlog over the idle program, windows of " +
                                        grouped(replication::ChangeLog::kWindowRecords),
                                    drain->medianPeakRssMiB() - idle->medianPeakRssMiB(), 64, true, "MiB"});
        if (const auto* first = find("backlog_first_windows"))
            targets_.push_back({"B first change carried after the cycle starts, windows of " +
                                    grouped(replication::ChangeLog::kWindowRecords),
                                first->medianSeconds(), 1, true, "s"});
        ratio("B drain rate, windows of " + grouped(replication::ChangeLog::kWindowRecords) +
                  " vs the whole log in one read",
              "backlog_drain_windows", "backlog_drain_whole", 1.0, false, false);
        if (linkPerChangeRoundTrips_ > 0)
            targets_.push_back({"L link round trips a change needs at Pausa=0 (no goal)", linkPerChangeRoundTrips_, 0,
                                false, "round trips"});
        ratio("L produto_curto over the link: compressed vs not (no goal)", "link_compressed_produto_curto_link",
              "link_plain_produto_curto_link", 0.0, false, false);
        ratio("L produto over the link: compressed vs not (no goal)", "link_compressed_produto_link",
              "link_plain_produto_link", 0.0, false, false);
        ratio("L produto_curto, no link: compressed vs loopback (no goal)", "link_veth_produto_curto_link",
              "link_loopback_produto_curto_link", 0.0, false, false);
        ratio("L produto, no link: compressed vs loopback (no goal)", "link_veth_produto_link",
              "link_loopback_produto_link", 0.0, false, false);
        ratio("V --verify vs the same chunk queries alone (client library)", "verify_clean_produto",
              "verify_floor_produto", 1.5, true, true);
        ratio("V --verify time vs CHECKSUM TABLE on both servers at once (no goal)", "verify_clean_produto",
              "verify_checksum_table_produto", 0.0, false, true);
        rate("V --verify rows/s, clean produto", "verify_clean_produto", 500000);
        if (find("verify_clean_produto"))
            targets_.push_back({"V bytes over the wire, clean produto (both servers, sent + received)",
                                verifyBytes_ / 1048576, 1.0, true, "MiB"});
        if (const auto* m = find("repair_scattered_produto"))
            targets_.push_back(
                {"R --repair of 1 000 scattered differing rows in produto", m->medianSeconds(), 2.0, true, "s"});
        ratio("C --load produto_curto rows/s vs mariadb-dump | mariadb", "load_produto_curto",
              "load_dump_produto_curto", 1.4, false, false);
        ratio("C --load produto rows/s vs mariadb-dump | mariadb", "load_produto", "load_dump_produto", 1.6, false,
              false);
        if (const auto* m = find("link_verify_produto")) {
            targets_.push_back(
                {"L --verify over the link: bytes through it (no goal)", linkVerifyBytes_ / 1048576, 0, false, "MiB"});
            targets_.push_back({"L --verify over the link: seconds (no goal)", m->medianSeconds(), 0, false, "s"});
        }
        setting_["load average at end"] = loadAverage();
        setting_["wall time of the bench"] = number(secondsSince(kStarted)) + " s";
        const std::vector<bench::Measurement> all(measurements_.begin(), measurements_.end());
        bench::printTable(std::cout, all, targets_, setting_);
        bench::writeJson(options_.out, all, targets_, setting_);
        std::cout << "\nwritten: " << options_.out << std::endl;
    }

    Options options_;
    testsupport::TestServers& servers_;
    MariaDbServer& origin_;
    MariaDbServer& destination_;
    std::map<std::string, bench::TableSum> originSums_;
    std::deque<bench::Measurement> measurements_;  // references to entries stay valid
    std::vector<bench::Target> targets_;
    std::map<std::string, std::string> setting_;
    double flexLeft_ = options_.sharedBudget;
    int verifyTableOn_ = 0;  // the verify cases' table: 1 on the origin, 2 on both servers
    double verifyBytes_ = 0;
    double linkVerifyBytes_ = 0;
    double linkRoundTripMs_ = 0;
    double linkPerChangeRoundTrips_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // The copy runs with the program's own process settings.
    db::tuneProcessForClientLibrary();
    try {
        if (argc == 9 && std::string(argv[1]) == "--child-copy")
            return childCopy(argv + 2);
        if (argc == 9 && std::string(argv[1]) == "--child-drain")
            return childDrain(argv + 2);
        Options options;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--repeats" && i + 1 < argc)
                options.repeats = std::max(1, std::atoi(argv[++i]));
            else if (arg == "--out" && i + 1 < argc)
                options.out = argv[++i];
            else if (arg == "--cases" && i + 1 < argc)
                options.cases = argv[++i];
            else if (arg == "--source" && i + 1 < argc)
                options.source = argv[++i];
            else if (arg == "--hold")
                options.hold = true;
            else if (arg == "--quick") {  // a small run, to try the bench itself
                options.rows = 20000;
                options.sampleRows = 1000;
                options.largeRows = 50000;
                options.queue = 10000;
                options.changes = 1000;
                options.linkRows = 5000;
                options.verifyRows = 100000;
                options.backlog = 50000;
                options.linkChanges = 50;
            } else {
                std::cerr
                    << "usage: replicador_bench [--repeats N] [--cases 1234567BDVRCL] [--out results.json] [--quick]"
                       " [--source TEXT] [--hold]\n";
                return 2;
            }
        }
        Bench(std::move(options)).run();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "replicador_bench: " << error.what() << std::endl;
        return 1;
    }
}
