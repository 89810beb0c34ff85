#include "db/statement.h"
#include "replication/replicator.h"
#include "support/connections.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

// Random writes through the change-log triggers while the servers are killed (or stopped) at
// random moments, and the destination refuses single records by trigger or keeps them waiting
// on row locks. The writer reuses keys, so a change applied out of order leaves a difference.
// Afterwards the destination must equal the origin and the log be empty. Every failed cycle
// must be explained by an outage of the origin in it, every failed record by a fault the test
// made; anything else fails the test with its text.
// REPLICADOR_CHAOS_SEED replays a run; REPLICADOR_CHAOS_OPERATIONS sets its length.

namespace {

using namespace std::chrono_literals;
using testsupport::MariaDbServer;
using testsupport::TestServers;

constexpr const char* kDatabase = "caos";
constexpr int kKeys = 25;  // key numbers per table: small, so that keys come back
constexpr const char* kRefusal = "caos: registro recusado";

// The sessions' time limits, short so that a stopped server is given up soon, yet longer than
// the destination's row-lock limit (1 s), which must end a lock wait first.
const db::TimeLimits kTimeLimits{2s, 2s, 2s};
// How long a stopped server stays stopped: past the read limit, so that a stop is an outage.
constexpr std::chrono::milliseconds kStopFor{3000};

std::unique_ptr<db::Connection> chaosConnection(const MariaDbServer& server, const std::string& name)
{
    auto connection = testsupport::connectionTo(server, kDatabase, name);
    connection->setTimeLimits(kTimeLimits);
    return connection;
}

struct Table {
    const char* name;
    const char* definition;
    const char* orderBy;
    const char* number;  // the writer's key number of a row, as SQL
    std::vector<const char*> keyColumns;
};

const Table kTables[] = {
    {"t_int", "(id INT PRIMARY KEY, v VARCHAR(40), n INT)", "id", "id", {"id"}},
    {"t_big", "(id BIGINT UNSIGNED PRIMARY KEY, v VARCHAR(40))", "id", "id - 18446744073709551000", {"id"}},
    {"t_str",
     "(k VARCHAR(40) PRIMARY KEY, v INT) COLLATE utf8mb4_bin",
     "k",
     "CAST(SUBSTRING(k, 2) AS UNSIGNED)",
     {"k"}},
    {"t_two",
     "(a INT, b VARCHAR(10), v INT, PRIMARY KEY (a, b)) COLLATE utf8mb4_bin",
     "a, b",
     "a + 5 * CAST(SUBSTRING(b, 2) AS UNSIGNED)",
     {"a", "b"}},
    {"t_lob", "(id INT PRIMARY KEY, txt TEXT, bin BLOB)", "id", "id", {"id"}},
};

bool isTable(const Table& table, const char* name) { return std::string(table.name) == name; }

// The key of key number `number` as SQL values, in the order of the key columns.
std::vector<std::string> keyValues(const Table& table, int number)
{
    const std::string n = std::to_string(number);
    if (isTable(table, "t_big"))
        return {std::to_string(18446744073709551000ull + static_cast<unsigned>(number))};
    if (isTable(table, "t_str"))
        return {"'k" + n + (number % 3 ? "" : " ''é\\\\😀") + "'"};
    if (isTable(table, "t_two"))
        return {std::to_string(number % 5), "'b" + std::to_string(number / 5) + "'"};
    return {n};
}

// "col = value" for each key column, joined by `separator`.
std::string keyAssignments(const Table& table, int number, const char* separator)
{
    const std::vector<std::string> values = keyValues(table, number);
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? separator : "") + std::string(table.keyColumns[i]) + " = " + values[i];
    return text;
}

std::string keyCondition(const Table& table, int number) { return keyAssignments(table, number, " AND "); }

unsigned environmentNumber(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

// Waits until the process has ended without collecting it, so that its id stays reserved.
void awaitDeath(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

void killNow(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    awaitDeath(pid);
}

// Waits until no statement runs on the server: one that a stop cut off from its client goes on
// when the server does, and must not land in the middle of what follows.
void awaitQuiet(const MariaDbServer& server)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                      " WHERE COMMAND = 'Query' AND ID <> CONNECTION_ID()") != "0\n") {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("a statement of a lost session still runs on " + server.name());
        std::this_thread::sleep_for(50ms);
    }
}

// Writes to the origin tables through its own connection, remembering which keys exist. Keys
// are deleted and inserted again, moved away and back, so that their records depend on order.
class Writer {
public:
    explicit Writer(std::mt19937& random) : random_(random), connection_(chaosConnection(origin(), "Escritor")) {}

    void writeSome(int count)
    {
        for (int i = 0; i < count && !lost_; ++i)
            writeOne();
    }

    // The origin died under the writer: what its last write did is unknown.
    bool lost() const { return lost_; }

    // After the origin is back: a fresh session, and the keys as the origin has them once a
    // write that a stop cut off has run its course on the server.
    void resume()
    {
        awaitQuiet(origin());
        connection_->open();
        for (size_t index = 0; index < std::size(kTables); ++index) {
            std::istringstream numbers(origin().sql(
                "SELECT " + std::string(kTables[index].number) + " FROM " + kTables[index].name, kDatabase));
            keys_[index].clear();
            for (int number; numbers >> number;)
                keys_[index].insert(number);
        }
        lost_ = false;
    }

private:
    static MariaDbServer& origin() { return TestServers::instance().origin(); }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    std::string rowValues(const Table& table, int number)
    {
        std::string key;
        for (const std::string& value : keyValues(table, number))
            key += (key.empty() ? "" : ", ") + value;
        const std::string v = std::to_string(pick(100000));
        if (isTable(table, "t_int"))
            return key + ", 'v" + v + "', " + v;
        if (isTable(table, "t_lob"))
            return key + ", REPEAT('x" + v + "', " + std::to_string(pick(50)) + "), UNHEX('00FF" + v + "')";
        if (isTable(table, "t_two") || isTable(table, "t_str"))
            return key + ", " + v;
        return key + ", 'v" + v + "'";
    }

    std::string setValue(const Table& table)
    {
        const std::string v = std::to_string(pick(100000));
        if (isTable(table, "t_lob"))
            return "txt = CONCAT(IFNULL(txt, ''), '" + v + "')";
        if (isTable(table, "t_int") || isTable(table, "t_big"))
            return "v = 'u" + v + "'";
        return "v = " + v;
    }

    int absentKey(const std::set<int>& keys)
    {
        for (int tries = 0; tries < 10; ++tries)
            if (const int number = pick(kKeys); !keys.count(number))
                return number;
        return -1;
    }

    void writeOne()
    {
        const size_t index = static_cast<size_t>(pick(static_cast<int>(std::size(kTables))));
        const Table& table = kTables[index];
        std::set<int>& keys = keys_[index];
        const int number = pick(kKeys);
        if (!keys.count(number)) {
            insert(table, keys, number);
            return;
        }
        const int operation = pick(100);
        if (operation < 35) {
            run("UPDATE " + std::string(table.name) + " SET " + setValue(table) + " WHERE " +
                keyCondition(table, number));
        } else if (operation < 55) {
            remove(table, keys, number);
        } else if (operation < 80) {
            if (remove(table, keys, number))
                insert(table, keys, number);  // the same key again, with other values
        } else if (const int away = absentKey(keys); away >= 0) {
            if (move(table, keys, number, away) && pick(2))
                move(table, keys, away, number);  // and back
        }
    }

    bool insert(const Table& table, std::set<int>& keys, int number)
    {
        const bool done = run("INSERT INTO " + std::string(table.name) + " VALUES (" + rowValues(table, number) + ")");
        if (done)
            keys.insert(number);
        return done;
    }

    bool remove(const Table& table, std::set<int>& keys, int number)
    {
        const bool done = run("DELETE FROM " + std::string(table.name) + " WHERE " + keyCondition(table, number));
        if (done)
            keys.erase(number);
        return done;
    }

    bool move(const Table& table, std::set<int>& keys, int from, int to)
    {
        const bool done = run("UPDATE " + std::string(table.name) + " SET " + keyAssignments(table, to, ", ") +
                              " WHERE " + keyCondition(table, from));
        if (done) {
            keys.erase(from);
            keys.insert(to);
        }
        return done;
    }

    // False when the origin went away; any other error is a fault of the test itself.
    bool run(const std::string& sql)
    {
        db::Statement statement(*connection_, "qryEscrita");
        statement.setText(sql);
        try {
            statement.execute();
            return true;
        } catch (const db::DbError& error) {
            if (connection_->connected() || !error.lostConnection())
                throw;
            lost_ = true;
            return false;
        }
    }

    std::mt19937& random_;
    std::unique_ptr<db::Connection> connection_;
    std::map<size_t, std::set<int>> keys_;
    bool lost_ = false;
};

// Faults of the destination that make single records fail while its connection stays up.
class DestinationFaults {
public:
    explicit DestinationFaults(std::mt19937& random) : random_(random) {}

    // The lock waits of new sessions end after a second; a restart forgets it.
    static void shortenLockWaits() { destination().sql("SET GLOBAL innodb_lock_wait_timeout = 1"); }

    // On some tables a trigger refuses one kind of write for a random subset of keys.
    void refuseSomeKeys()
    {
        const std::string salt = std::to_string(pick(1000000));
        for (const Table& table : kTables) {
            if (pick(2))
                continue;
            const char* event = pick(2) ? "DELETE" : pick(2) ? "INSERT" : "UPDATE";
            const std::string row = std::string(event) == "DELETE" ? "OLD." : "NEW.";
            std::string key;
            for (const char* column : table.keyColumns)
                key += ", " + row + column;
            const std::string name = std::string("caos_recusa_") + table.name;
            triggers_.insert(name);  // before: a creation that failed on its way may have happened
            try {
                definition("DELIMITER $$\nCREATE TRIGGER " + name + " BEFORE " + event + " ON " + table.name +
                           " FOR EACH ROW IF CRC32(CONCAT_WS(','" + ", '" + salt + "'" + key +
                           ")) % 3 = 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" + kRefusal +
                           "'; END IF$$\nDELIMITER ;\n");
            } catch (const std::runtime_error&) {
                // the table's rows are locked by the other session: no refusals there this time
            }
        }
    }

    // Drops the triggers; false (and the rest stay) while the destination does not answer or
    // the other session's locks keep a table.
    bool stopRefusing()
    {
        try {
            for (auto name = triggers_.begin(); name != triggers_.end(); name = triggers_.erase(name))
                definition("DROP TRIGGER IF EXISTS " + *name);
        } catch (const std::runtime_error&) {
            return false;
        }
        return true;
    }

    bool refusing() const { return !triggers_.empty(); }

    // Another session holds row locks (and the gaps of absent keys) on one or two tables.
    void lockSomeRows()
    {
        locker_ = chaosConnection(destination(), "Bloqueio");
        run("START TRANSACTION");
        const int tables = 1 + pick(2);
        for (int i = 0; i < tables; ++i) {
            const Table& table = kTables[pick(static_cast<int>(std::size(kTables)))];
            for (int k = 0; k < 5; ++k) {
                db::Statement statement(*locker_, "qryBloqueio");
                statement.setText("SELECT * FROM " + std::string(table.name) + " WHERE " +
                                  keyCondition(table, pick(kKeys)) + " FOR UPDATE");
                statement.open();
            }
        }
    }

    void releaseRows()
    {
        if (!locker_)
            return;
        try {
            run("ROLLBACK");
        } catch (const db::DbError&) {
            // the destination died and took the locks with it
        }
        locker_.reset();
    }

    bool locking() const { return locker_ != nullptr; }

private:
    static MariaDbServer& destination() { return TestServers::instance().destination(); }

    // A trigger's creation or removal waits for the tables the locking session holds; not long.
    static void definition(const std::string& sql)
    {
        destination().sql("SET SESSION lock_wait_timeout = 2;\n" + sql, kDatabase);
    }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    void run(const std::string& sql)
    {
        db::Statement statement(*locker_, "qryBloqueio");
        statement.setText(sql);
        statement.execute();
    }

    std::mt19937& random_;
    std::set<std::string> triggers_;
    std::unique_ptr<db::Connection> locker_;
};

// Where a cycle is, as far as the view can tell.
enum class Phase { BetweenCycles, ReadingLog, ApplyingRecord, CountedNotRemoved, LettingEventsRun, BetweenRecords };

const char* phaseName(Phase phase)
{
    switch (phase) {
    case Phase::BetweenCycles:
        return "between cycles";
    case Phase::ReadingLog:
        return "reading the change log";
    case Phase::ApplyingRecord:
        return "applying a record";
    case Phase::CountedNotRemoved:
        return "between the count and the removal";
    case Phase::LettingEventsRun:
        return "while events run";
    case Phase::BetweenRecords:
        return "between records";
    }
    return "?";
}

// Signals one server after a delay from a thread of its own, so that the signal lands
// wherever the cycle happens to be. The process is never collected here (that stays with the
// main thread, after disarm), so its id cannot have been given to another process meanwhile.
class RandomKiller {
public:
    struct Shot {
        bool origin = false;
        bool stop = false;
        Phase phase = Phase::BetweenCycles;
    };

    ~RandomKiller() { disarm(); }

    void arm(pid_t pid, Shot shot, std::chrono::microseconds delay, const std::atomic<Phase>& phase)
    {
        cancelled_ = false;
        fired_.reset();
        thread_ = std::thread([this, pid, shot, delay, &phase] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, delay, [this] { return cancelled_; }))
                return;
            fired_ = shot;
            fired_->phase = phase.load();
            if (!shot.stop) {
                killNow(pid);
                return;
            }
            ::kill(pid, SIGSTOP);
            wake_.wait_for(lock, kStopFor, [this] { return cancelled_; });
            ::kill(pid, SIGCONT);
        });
    }

    // Cancels a shot not yet fired (a stopped server goes on at once) and waits for the thread.
    std::optional<Shot> disarm()
    {
        if (!thread_.joinable())
            return std::nullopt;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::optional<Shot> fired_;
    std::thread thread_;
};

// Records what the engine shows, tells the killer where the cycle is, and kills the origin
// between a count and its removal when asked.
class ChaosView : public testsupport::RecordingView {
public:
    void setStatus(replication::StatusLine line, const QString& text) override
    {
        RecordingView::setStatus(line, text);
        if (line == replication::StatusLine::Verificacao)
            firstEvents_ = true;
        if (line == replication::StatusLine::UltTransmissao) {
            phase = Phase::CountedNotRemoved;
            if (std::exchange(killOriginAtNextTransmission, false)) {
                killNow(originPid);
                ++originKilledAtTransmission;
            }
        }
    }
    void processEvents() override
    {
        phase = Phase::LettingEventsRun;
        RecordingView::processEvents();
        phase = std::exchange(firstEvents_, false) ? Phase::ReadingLog : Phase::BetweenRecords;
    }
    void pause(std::chrono::milliseconds duration) override
    {
        RecordingView::pause(duration);
        phase = Phase::ApplyingRecord;
    }

    std::atomic<Phase> phase{Phase::BetweenCycles};
    pid_t originPid = -1;
    bool killOriginAtNextTransmission = false;
    int originKilledAtTransmission = 0;

private:
    bool firstEvents_ = false;
};

// The kinds of failure a record can meet, by the text the engine logged.
std::string failureKind(const std::string& text)
{
    if (text.find(kRefusal) != std::string::npos)
        return "refused by a trigger";
    if (text.find("Lock wait timeout") != std::string::npos)
        return "lock wait";
    // An update whose row is gone from the origin and back: the later insert record carries it.
    if (text.find(" não tem a linha ") != std::string::npos)
        return "row not yet there";
    static const std::regex outage(
        "Lost connection|gone away|Can't connect|Connection refused|"
        "Error while reading|TLS|SSL|read timeout|timed out|Broken pipe|Connection reset",
        std::regex::icase);
    if (std::regex_search(text, outage))
        return "server outage";
    return {};
}

// Lines that go with a failure logged just before them: its statement, and how long the
// same record has been failing.
// The lines that follow a failure's error (its statement, the waiting table, the count), the
// line of a record carried at last and of a side open again: none is a failure of its own.
bool isShownStatement(const QString& line)
{
    QString text = line;
    if (text.startsWith(QLatin1String("ORIGEM ")) || text.startsWith(QLatin1String("DESTINO ")))
        text = text.mid(text.indexOf(QLatin1String(": ")) + 2);
    for (const char* start : {"select * from `", "delete from `", "INSERT INTO `", "UPDATE `", "COMMIT",
                              "START TRANSACTION", "As alterações seguintes da tabela ", "conectado de novo após "})
        if (text.startsWith(QString::fromUtf8(start)))
            return true;
    return text.startsWith(QLatin1String("O registro ")) &&
           (text.contains(QLatin1String(" ciclos seguidos desde ")) ||
            text.contains(QString::fromUtf8(" foi transmitido após ")));
}

std::string tableRows(MariaDbServer& server, const Table& table)
{
    return server.sql("SELECT * FROM " + std::string(table.name) + " ORDER BY " + table.orderBy, kDatabase);
}

std::string checksum(MariaDbServer& server, const Table& table)
{
    return server.sql("CHECKSUM TABLE " + std::string(table.name), kDatabase);
}

}  // namespace

TEST(Chaos, DestinationConvergesToTheOriginWhateverTheServersDo)
{
    const unsigned seed = environmentNumber("REPLICADOR_CHAOS_SEED", std::random_device{}());
    const unsigned operations = environmentNumber("REPLICADOR_CHAOS_OPERATIONS", 3000);
    std::cout << "chaos seed " << seed << " (replay with REPLICADOR_CHAOS_SEED=" << seed << ")" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    auto rare = [&](int in) { return std::uniform_int_distribution<int>(0, in - 1)(random) == 0; };

    MariaDbServer& origin = TestServers::instance().origin();
    MariaDbServer& destination = TestServers::instance().destination();
    testsupport::recreateDatabase(origin, kDatabase);
    testsupport::recreateDatabase(destination, kDatabase);
    const std::string contrib = std::string(REPLICADOR_SOURCE_DIR) + "/contrib/";
    origin.sql(testsupport::readFile(contrib + "replicacaodb.sql") +
                   testsupport::readFile(contrib + "replication_triggers.sql"),
               kDatabase);
    for (const Table& table : kTables) {
        const std::string create = "CREATE TABLE " + std::string(table.name) + " " + table.definition + ";";
        origin.sql(create + "CALL replicador_create_triggers('caos', '" + table.name + "');", kDatabase);
        destination.sql(create, kDatabase);
    }
    // Counts the records as they are logged, in the writes' own transactions (the log's
    // AUTO_INCREMENT also counts writes that a kill undid).
    origin.sql(
        "CREATE TABLE caos_contagem (n BIGINT NOT NULL); INSERT INTO caos_contagem VALUES (0);"
        "CREATE TRIGGER caos_conta AFTER INSERT ON replicacaodb FOR EACH ROW UPDATE caos_contagem SET n = n + 1;",
        kDatabase);
    DestinationFaults::shortenLockWaits();

    auto origem = chaosConnection(origin, "Origem");
    auto destino = chaosConnection(destination, "Destino");
    replication::Replicator replicator(*origem, *destino);
    replicator.setPause(std::chrono::milliseconds(0));
    ChaosView view;
    Writer writer(random);
    DestinationFaults faults(random);
    RandomKiller killer;

    std::map<std::string, int> kills;     // "<server> <point>" -> count
    std::map<std::string, int> failures;  // kind -> count
    pid_t destinationPid = -1;
    // While a cycle lets events run, the writer goes on, the destination may die and its
    // faults may end. No process is collected inside a cycle, only signalled.
    view.onProcessEvents = [&] {
        writer.writeSome(chance(50) ? 1 : 0);
        if (chance(2) && destinationPid > 0) {
            killNow(std::exchange(destinationPid, -1));
            ++kills["destination while events run"];
        }
        if (faults.refusing() && rare(200))
            faults.stopRefusing();
        if (faults.locking() && rare(200))
            faults.releaseRows();
    };

    auto restartWhatIsDown = [&](bool destinationToo) {
        const bool originDown = !origin.running();
        if (originDown)
            origin.restart();
        if (originDown || writer.lost())
            writer.resume();
        if (!destination.running() && destinationToo) {
            faults.releaseRows();
            destination.restart();
            DestinationFaults::shortenLockWaits();
        }
    };

    // Outages per cycle: a failure is explained by one in its own cycle or, when it killed a
    // session the cycle had finished with, in the cycle before.
    struct Outages {
        int origin = 0;
        int destination = 0;
    } previous, current;
    int cycles = 0, failedCycles = 0;
    std::deque<std::chrono::microseconds> recentCycles{20ms};  // the killer aims within the longest
    auto cycle = [&](bool randomKill) {
        ++cycles;
        const bool destinationUpAtStart = destination.running();
        destinationPid = destination.pid();
        view.originPid = origin.pid();
        const bool refusing = faults.refusing(), locking = faults.locking();
        if (randomKill) {
            RandomKiller::Shot shot;
            shot.origin = chance(50);
            shot.stop = chance(20);
            const pid_t target = shot.origin ? view.originPid : destinationPid;
            if (target > 0)
                killer.arm(target, shot,
                           std::chrono::microseconds(std::uniform_int_distribution<long>(
                               0, std::max_element(recentCycles.begin(), recentCycles.end())->count())(random)),
                           view.phase);
        }
        const int killedAtTransmission = view.originKilledAtTransmission;
        const size_t logBefore = static_cast<size_t>(view.log.size());
        const auto began = std::chrono::steady_clock::now();
        std::optional<std::string> cycleError;
        try {
            replicator.runCycle(view);
        } catch (const std::exception& error) {
            cycleError = error.what();
        }
        recentCycles.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began));
        if (recentCycles.size() > 8)
            recentCycles.pop_front();
        view.phase = Phase::BetweenCycles;
        if (const auto shot = killer.disarm()) {
            ++(shot->origin ? current.origin : current.destination);
            ++kills[std::string(shot->origin ? "origin " : "destination ") + (shot->stop ? "stopped " : "") +
                    phaseName(shot->phase)];
            if (!shot->origin)
                destinationPid = -1;
            if (MariaDbServer& stopped = shot->origin ? origin : destination; shot->stop && stopped.running())
                awaitQuiet(stopped);
        }
        if (destinationPid < 0 && destinationUpAtStart)
            ++current.destination;
        if (view.originKilledAtTransmission != killedAtTransmission)
            ++current.origin;

        const bool originOutage = current.origin + previous.origin > 0;
        const bool anyOutage = originOutage || current.destination + previous.destination > 0 || !destinationUpAtStart;
        if (cycleError) {
            ++failedCycles;
            ++failures["failed cycle (origin outage)"];
            EXPECT_TRUE(originOutage) << "cycle " << cycles
                                      << " failed without an outage of the origin: " << *cycleError << "; seed "
                                      << seed;
        }
        for (size_t i = logBefore; i < static_cast<size_t>(view.log.size()); ++i) {
            const QString& line = view.log[static_cast<qsizetype>(i)];
            if (isShownStatement(line))
                continue;
            const std::string text = line.toStdString();
            const std::string kind = failureKind(text);
            ++failures[kind.empty() ? "unexplained" : kind];
            const bool explained = kind == "server outage"          ? anyOutage
                                   : kind == "refused by a trigger" ? refusing
                                   : kind == "lock wait"            ? locking
                                   : kind == "row not yet there"    ? true
                                                                    : false;
            EXPECT_TRUE(explained) << "cycle " << cycles << ": " << text << "; seed " << seed;
        }
        previous = std::exchange(current, Outages{});
    };

    // The writer pauses and the faults end; with both servers up, cycles drain the log, and then
    // the destination must equal the origin. Done now and then, not only at the end: a change
    // applied out of order shows until a later change of the same key covers it.
    int checkpoints = 0;
    std::string compared;
    auto settle = [&] {
        ++checkpoints;
        const auto writing = std::exchange(view.onProcessEvents, nullptr);
        view.killOriginAtNextTransmission = false;
        restartWhatIsDown(true);
        faults.releaseRows();
        EXPECT_TRUE(faults.stopRefusing());
        for (int i = 0; i < 30 && origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase) != "0\n"; ++i)
            cycle(false);
        view.onProcessEvents = writing;
        const std::string where = "checkpoint " + std::to_string(checkpoints) + " after cycle " +
                                  std::to_string(cycles) + ", seed " + std::to_string(seed);
        bool same = origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase) == "0\n";
        EXPECT_TRUE(same) << "change log not drained at " << where;
        compared.clear();
        for (const Table& table : kTables) {
            const std::string rows = tableRows(origin, table);
            const bool tableSame =
                tableRows(destination, table) == rows && checksum(destination, table) == checksum(origin, table);
            EXPECT_EQ(tableRows(destination, table), rows) << table.name << " at " << where;
            same = same && tableSame;
            compared += " " + std::string(table.name) + " (" +
                        std::to_string(std::count(rows.begin(), rows.end(), '\n')) + " rows)";
        }
        return same;
    };

    bool differed = false;
    for (unsigned written = 0, round = 1; written < operations && !differed; written += 20, ++round) {
        restartWhatIsDown(chance(50));
        if (destination.running()) {
            if (!faults.refusing() && chance(20))
                faults.refuseSomeKeys();
            else if (faults.refusing() && chance(25))
                faults.stopRefusing();
            if (!faults.locking() && chance(25))
                faults.lockSomeRows();
            else if (faults.locking() && chance(40))
                faults.releaseRows();
        }
        writer.writeSome(20);
        view.killOriginAtNextTransmission = chance(5);
        if (chance(3)) {
            origin.kill();
            ++current.origin;
            ++kills["origin between cycles"];
        }
        cycle(chance(50));
        // One difference is enough; later checkpoints would only repeat it.
        if (round % 10 == 0 && !settle())
            differed = true;
    }
    kills["origin between the count and the removal (fixed)"] = view.originKilledAtTransmission;
    view.onProcessEvents = nullptr;
    if (!differed)
        settle();

    const long long logged = std::stoll(origin.sql("SELECT n FROM caos_contagem", kDatabase));
    // Each record was removed once; a record whose removal died with the origin was counted at
    // its transmission and again when it was carried once more: at most one window of records
    // per outage.
    int originOutages = 0;
    for (const auto& [point, count] : kills)
        if (point.rfind("origin", 0) == 0)
            originOutages += count;
    EXPECT_GE(replicator.registro(), logged) << "seed " << seed;
    EXPECT_LE(replicator.registro(),
              logged + originOutages * static_cast<long long>(replication::ChangeLog::kWindowRecords))
        << "seed " << seed;

    std::cout << "chaos: " << logged << " change records, " << replicator.registro() << " counted, " << cycles
              << " cycles (" << failedCycles << " failed), " << checkpoints
              << " checkpoints; tables compared:" << compared << "\n  kills:";
    for (const auto& [point, count] : kills)
        std::cout << "\n    " << point << ": " << count;
    std::cout << "\n  failures:";
    for (const auto& [kind, count] : failures)
        std::cout << "\n    " << kind << ": " << count;
    std::cout << std::endl;
}
