/*
 * Runs one row copy or one change-log drain in a process of its own, so that the peak memory
 * reported belongs to that run alone. The parent half starts this same executable again with a
 * mode word and positional arguments; the child half opens its own connections, times the work and
 * prints one line of name=value pairs, which the parent reads back. The two halves share no state
 * but the argument order and that line's format, so a change to either must be made on both sides,
 * and in the argument counts main() tests before it calls the child functions.
 */
#include "child_runs.h"

#include "direct_client.h"
#include "printing.h"

#include "apply/row_copy.h"
#include "db/statement.h"
#include "replication/replicator.h"
#include "support/recording_view.h"
#include "support/test_servers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Reads the kernel's high-water mark for this process, which covers everything since it started,
// connections included. Gives -1 when no such line is found.
long ownPeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    // A line such as "VmHWM:   51200 kB" gives 51200: the six characters of the label are cut, and
    // stol skips the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::unique_ptr<db::Connection> childConnection(const char* name, const char* host, const char* port,
                                                const char* database, const char* password)
{
    auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
    connection->configure({.endereco = host, .porta = port, .banco = database, .usuario = "root", .senha = password});
    connection->open();
    return connection;
}

// Counts the changes carried and asks the cycle to end after `limit` of them.
class DrainView : public testsupport::RecordingView {
public:
    DrainView(unsigned long long limit, Clock::time_point start) : limit_(limit), start_(start) {}
    // Becomes true with the change that reaches the limit and stays true; a limit of 0 asks for
    // the end from the start.
    bool endRequested() const override { return carried >= limit_; }
    // One Registros status counts as one change carried; the other status lines go to the base
    // class and leave the count and times alone.
    void setStatus(replication::StatusLine line, const QString& text) override
    {
        RecordingView::setStatus(line, text);
        if (line != replication::StatusLine::Registros)
            return;
        last = secondsSince(start_);
        // The old count is tested, so only the first change sets `first`; after a single change
        // `first` and `last` are equal.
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

// The child started as `words`, under /usr/bin/time -v where it is installed: what it printed.
testsupport::ProcessResult runMeasured(const std::vector<std::string>& words, const std::string& what)
{
    std::vector<std::string> command;
    if (haveTime())
        command = {"/usr/bin/time", "-v"};
    command.insert(command.end(), words.begin(), words.end());
    auto result = testsupport::runProcess(command, {}, std::chrono::minutes(15));
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err + result.out);
    return result;
}

// The child's peak memory as /usr/bin/time saw it, or else as the child said.
double timedPeak(const testsupport::ProcessResult& result, long childSaid)
{
    double peak = static_cast<double>(childSaid);
    const std::string mark = "Maximum resident set size (kbytes): ";
    if (const auto at = result.err.find(mark); at != std::string::npos)
        peak = std::stod(result.err.substr(at + mark.size()));
    return peak;
}

// The link names the running executable itself, so the child is the same program whatever the
// working directory or argv[0].
std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

bool haveTime() { return ::access("/usr/bin/time", X_OK) == 0; }

ChildResult copyInChild(unsigned originPort, const Endpoint& to, const std::string& database, const std::string& table,
                        const std::string& mode, const std::string& environment)
{
    std::vector<std::string> words;
    // The environment is one word for env, so it holds a single NAME=VALUE. env then replaces
    // itself with the program, and the peak measured is still the program's.
    if (!environment.empty())
        words = {"env", environment};
    words.insert(words.end(), {self(), "--child-copy", std::to_string(originPort), to.host, std::to_string(to.port),
                               to.password, database, table, mode});
    const auto result = runMeasured(words, "the child copy of " + table);
    ChildResult child;
    long hwm = 0;
    // All three fields must be read; a partial match throws instead of leaving zeros in the
    // result.
    if (std::sscanf(result.out.c_str(), "rows=%llu seconds=%lf hwm_kib=%ld", &child.rows, &child.seconds, &hwm) != 3)
        throw std::runtime_error("the child copy said: " + result.out + result.err);
    child.peakRssKiB = timedPeak(result, hwm);
    return child;
}

DrainResult drainInChild(const Endpoint& from, const Endpoint& to, const std::string& database, std::size_t window,
                         unsigned long long changes, bool warm)
{
    const auto result = runMeasured(
        {self(), "--child-drain", from.host, std::to_string(from.port), from.password, to.host, std::to_string(to.port),
         to.password, database, std::to_string(window), std::to_string(changes), warm ? "warm" : "cold"},
        "the child drain");
    DrainResult drain;
    long hwm = 0;
    if (std::sscanf(result.out.c_str(),
                    "changes=%llu first_s=%lf last_s=%lf seconds=%lf hwm_kib=%ld origin_statements=%lld "
                    "destination_statements=%lld log=%d start_epoch=%lf end_epoch=%lf",
                    &drain.changes, &drain.first, &drain.last, &drain.seconds, &hwm, &drain.originStatements,
                    &drain.destinationStatements, &drain.logLines, &drain.startEpoch, &drain.endEpoch) != 10)
        throw std::runtime_error("the child drain said: " + result.out + result.err);
    drain.peakRssKiB = timedPeak(result, hwm);
    return drain;
}

// A cycle that carries one change of no effect (a delete, of a key no row has, of the log's
// first table and column) over a change log of its own: the log is set aside (renamed) meanwhile
// and put back. After it the program has open what a running program has: its sessions, the
// role taken, the destination's fence made.
void warmUp(replication::Replicator& replicator, db::Connection& origem)
{
    const auto run = [&](const std::string& sql) {
        db::Statement statement(origem, "qryAquece");
        statement.setText(sql);
        statement.execute();
    };
    run("CREATE TABLE replicacaodb_vazia LIKE replicacaodb");
    // Both renames are in one statement, which the server does as a unit: no other session finds
    // the name replicacaodb missing in between.
    run("RENAME TABLE replicacaodb TO replicacaodb_cheia, replicacaodb_vazia TO replicacaodb");
    // The table and column come from the oldest record of the log set aside. If that log is empty,
    // nothing is inserted and the cycle has no change to carry.
    run("INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) SELECT 'D', tabela, campo, '-1', "
        "campo, '-1' FROM replicacaodb_cheia ORDER BY id LIMIT 1");
    // With the largest possible limit this view does not ask the cycle to end.
    DrainView idle(std::numeric_limits<unsigned long long>::max(), Clock::now());
    replicator.runCycle(idle);
    run("RENAME TABLE replicacaodb TO replicacaodb_vazia, replicacaodb_cheia TO replicacaodb");
    run("DROP TABLE replicacaodb_vazia");
}

// --child-copy ORIGIN_PORT DEST_HOST DEST_PORT DEST_PASSWORD DATABASE TABLE MODE
int childCopy(char** argv)
{
    auto origem = childConnection("Origem", "127.0.0.1", argv[0], argv[4], "");
    auto destino = childConnection("Destino", argv[1], argv[2], argv[4], argv[3]);
    const std::string table = argv[5], mode = argv[6];
    unsigned long long rows = 0;
    // The clock starts with both connections already open, so connecting is not in the seconds.
    const auto start = Clock::now();
    // The number after the eight characters of "library-" is the rows per statement: "library-100"
    // gives 100.
    if (mode.rfind("library-", 0) == 0) {
        const unsigned rowsPerStatement = static_cast<unsigned>(std::stoul(mode.substr(8)));
        rows = directCopy(sessionOf(*origem), sessionOf(*destino), table, rowsPerStatement);
    } else if (mode != "connect") {
        using replication::RowCopy;
        RowCopy copy(*origem, *destino);
        rows = copy.run({table,
                         "SELECT * FROM `" + table + "` WHERE grupo = ?",
                         {db::Value::signedInteger(1)},
                         std::nullopt},
                        table, mode == "update" ? RowCopy::Mode::Update : RowCopy::Mode::Append)
                   .rowsWritten;
    }
    std::printf("rows=%llu seconds=%.6f hwm_kib=%ld\n", rows, secondsSince(start), ownPeakRssKiB());
    return 0;
}

// --child-drain ORIGIN_HOST ORIGIN_PORT ORIGIN_PASSWORD DEST_HOST DEST_PORT DEST_PASSWORD DATABASE WINDOW CHANGES
//               warm|cold
int childDrain(char** argv)
{
    auto origem = childConnection("Origem", argv[0], argv[1], argv[6], argv[2]);
    auto destino = childConnection("Destino", argv[3], argv[4], argv[6], argv[5]);
    replication::Replicator replicator(*origem, *destino);
    replicator.setPause(std::chrono::milliseconds(0));
    replicator.setWindowSize(std::stoull(argv[7]));
    // Before the counters are read and the clock starts, so that neither the statements nor the
    // time of the warm-up enter the results.
    if (std::string(argv[9]) == "warm")
        warmUp(replicator, *origem);
    const long long originBefore = sessionQuestions(*origem), destinationBefore = sessionQuestions(*destino);
    // The epoch times place the run on the wall clock; the durations come from `start`, which the
    // view shares, so `first`, `last` and `seconds` have the same zero.
    const double startEpoch = epochSeconds();
    const auto start = Clock::now();
    DrainView view(std::stoull(argv[8]), start);
    replicator.runCycle(view);
    const double seconds = secondsSince(start);
    const double endEpoch = epochSeconds();
    // The counting statements themselves are left out.
    const long long originStatements = sessionQuestions(*origem) - originBefore - 1;
    const long long destinationStatements = sessionQuestions(*destino) - destinationBefore - 1;
    std::printf(
        "changes=%llu first_s=%.6f last_s=%.6f seconds=%.6f hwm_kib=%ld origin_statements=%lld "
        "destination_statements=%lld log=%d start_epoch=%.6f end_epoch=%.6f\n",
        view.carried, view.first, view.last, seconds, ownPeakRssKiB(), originStatements, destinationStatements,
        static_cast<int>(view.log.size()), startEpoch, endEpoch);
    return 0;
}

}  // namespace bench
