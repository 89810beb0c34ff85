#include "replication_fixture.h"
#include "short_role.h"

#include "db/db_error.h"
#include "db/statement.h"
#include "support/running_copy.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

// The replication role between copies of the program on one origin: sessions ended from the
// server in the middle of a backlog, an account without rights trying to take it, a copy
// that stops or ends, and a long row-lock wait during a large copy.

namespace {

using namespace std::chrono_literals;
using testsupport::Clock;

// The role's limits shortened, so that a lease runs out in seconds.
using testsupport::kShortRole;
const auto kRoleBound = kShortRole.lease + kShortRole.renewEvery + kShortRole.controlLimit * 2 + 10s;

using testsupport::waitUntil;

std::string firstCell(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryTeste");
    query.setText(sql);
    query.open();
    return query.eof() || query.value(0).isNull() ? std::string() : query.value(0).bytesValue();
}

// What a statement on `connection` fails with: its error number, 0 when it runs.
unsigned failureOf(db::Connection& connection, const std::string& sql)
{
    try {
        db::Statement statement(connection, "qryIntruso");
        statement.setText(sql);
        statement.execute();
    } catch (const db::DbError& error) {
        return error.code();
    }
    return 0;
}

}  // namespace

class ReplicationRoleTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        for (testsupport::MariaDbServer* server : {&origin(), &destination()})
            addCopyAccounts(*server);
        onOrigin("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));");
        // Every row a copy writes is logged with its account, its session and the moment the
        // server wrote it (SYSDATE, not the statement's start).
        std::string destinationSql =
            "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));"
            "CREATE TABLE escritas (n INT AUTO_INCREMENT PRIMARY KEY, usuario VARCHAR(80), conexao BIGINT,"
            " chave INT, quando DATETIME(6));";
        for (const auto& [event, row] : {std::pair{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}})
            destinationSql += std::string("CREATE TRIGGER a_") + event + " BEFORE " + event +
                              " ON a FOR EACH ROW INSERT INTO escritas (usuario, conexao, chave, quando)"
                              " VALUES (SUBSTRING_INDEX(USER(), '@', 1), CONNECTION_ID(), " +
                              row + ".id, SYSDATE(6));";
        onDestination(destinationSql);
    }
    void TearDown() override
    {
        onOrigin("DROP USER IF EXISTS 'copia_a'@'%', 'copia_b'@'%', 'intruso'@'%'");
        ReplicationFixture::TearDown();
    }

    // The accounts of two copies, each limited in its sessions, so that the server counts them
    // from the start.
    static void addCopyAccounts(const testsupport::MariaDbServer& server)
    {
        std::string accounts;
        for (const char* account : {"copia_a", "copia_b"})
            accounts += std::string("DROP USER IF EXISTS '") + account + "'@'%'; CREATE USER '" + account +
                        "'@'%' IDENTIFIED BY '" + account +
                        "' WITH MAX_USER_CONNECTIONS 10;"
                        " GRANT ALL ON beleza.* TO '" +
                        account + "'@'%';";
        server.sql(accounts);
    }

    // The databases, connections and engine of a new case of a table.
    void startAfresh()
    {
        replicator.reset();  // before the connections it uses
        SetUp();
    }

    static std::unique_ptr<testsupport::RunningCopy> startCopy(
        const std::string& account, std::chrono::milliseconds pause,
        const testsupport::MariaDbServer& originServer = origin())
    {
        testsupport::CopySetup setup;
        setup.program = account;
        setup.account = account;
        setup.origin = {originServer.host(), std::to_string(originServer.port())};
        setup.destination = {destination().host(), std::to_string(destination().port())};
        setup.database = kDatabase;
        setup.timing = kShortRole;
        setup.interval = 200ms;
        setup.pause = pause;
        return std::make_unique<testsupport::RunningCopy>(setup);
    }

    // The program named in the role's row while its lease runs; empty when none holds it.
    static std::string holder()
    {
        return trimmed(
            onOrigin("SELECT IF(dono IS NULL OR expira < UTC_TIMESTAMP(6), '', programa) FROM replicador_papel"));
    }
    static int writesBy(const std::string& account)
    {
        return std::stoi(onDestination("SELECT COUNT(*) FROM escritas WHERE usuario = '" + account + "'"));
    }
    static bool carried()
    {
        return pendingIds() == "NULL" &&
               onDestination("SELECT * FROM a ORDER BY id") == onOrigin("SELECT * FROM a ORDER BY id");
    }

    static std::string overlappingWriters()
    {
        return testsupport::overlappingWriters(
            onDestination("SELECT usuario, conexao, MIN(quando), MAX(quando) FROM escritas GROUP BY usuario, conexao"));
    }

    static std::string copyLog(const testsupport::RunningCopy& copy)
    {
        std::string text;
        for (const testsupport::LoggedLine& line : copy.log())
            text += "  " + line.text + "\n";
        return text;
    }
};

// A backlog the first copy is carrying when the server ends its origin sessions, the second
// copy waiting. Ended are every session of its account (the copy comes back at once), or the
// role's own session while the account may open no other (its data session goes on working,
// its role can no longer be renewed). The accounts are made with a connection limit, so that
// the server counts their sessions from the start.
TEST_F(ReplicationRoleTest, OriginSessionsEndedFromTheServerInTheMiddleOfABacklog)
{
    enum class Ended { EverySession, RoleSessionAndNoNewOne };
    for (const Ended ended : {Ended::EverySession, Ended::RoleSessionAndNoNewOne}) {
        SCOPED_TRACE(ended == Ended::EverySession ? "every session" : "the role's session");
        startAfresh();
        // Updates of rows both sides have: a row that both copies write is logged twice (an
        // insert the other copy made first would fail as a duplicate and leave no trace). The
        // first copy pauses before each change, so that its backlog outlasts a lease by far.
        constexpr int kBacklog = 600;
        const std::string rows = "SELECT seq, CONCAT('v', seq) FROM seq_1_to_" + std::to_string(kBacklog);
        onDestination("INSERT INTO a " + rows + "; DELETE FROM escritas;");
        onOrigin("INSERT INTO a " + rows +
                 "; UPDATE a SET v = CONCAT('novo', id);"
                 "INSERT INTO replicacaodb (tipo, tabela, campo, dados) SELECT 'U', 'a', 'id', seq FROM seq_1_to_" +
                 std::to_string(kBacklog));
        auto first = startCopy("copia_a", 25ms);
        const int endedAfter = ended == Ended::EverySession ? 150 : 20;
        ASSERT_TRUE(waitUntil(30s, [&] { return writesBy("copia_a") >= endedAfter; }));
        auto second = startCopy("copia_b", 0ms);
        const std::string sessions = trimmed(
            onOrigin("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM information_schema.PROCESSLIST WHERE USER = 'copia_a'"));
        // Its origin session was opened before the role's own.
        ASSERT_EQ(std::count(sessions.begin(), sessions.end(), ','), 1) << sessions;
        const auto endedAt = Clock::now();
        if (ended == Ended::EverySession) {
            onOrigin("KILL " + sessions.substr(0, sessions.find(',')) + "; KILL " +
                     sessions.substr(sessions.find(',') + 1));
        } else {
            onOrigin("ALTER USER 'copia_a'@'%' WITH MAX_USER_CONNECTIONS 1; KILL " +
                     sessions.substr(sessions.find(',') + 1));
        }
        EXPECT_TRUE(waitUntil(60s, [] { return carried(); }));
        std::cout << "role: " << (ended == Ended::EverySession ? "every session" : "the role's session")
                  << " ended: carried " << std::chrono::duration<double>(Clock::now() - endedAt).count() << " s later, "
                  << writesBy("copia_a") << " rows written by the first copy, " << writesBy("copia_b")
                  << " by the second" << std::endl;
        second->stop();
        first->stop();
        EXPECT_EQ(overlappingWriters(), "");
        EXPECT_TRUE(carried());
        if (ended == Ended::EverySession) {
            EXPECT_TRUE(first->firstLine(endedAt, testsupport::saysConnectionLost))
                << "the lost session did not end the cycle:\n"
                << copyLog(*first);
        } else {
            EXPECT_TRUE(first->firstLine(endedAt, [](const std::string& line) {
                return line.find("could not be renewed in time") != std::string::npos;
            })) << copyLog(*first);
            EXPECT_GT(writesBy("copia_b"), 0) << "the waiting copy never took over:\n" << copyLog(*first);
        }
    }
}

using testsupport::SteppedClock;

// Renewals blocked by a lock on the role's row: the write gate closes lease − write bound −
// margin (4 s here) after the sending of the last renewal that went through, on the lease's
// monotonic clock, within 0.5 s before and 0.4 s after. That clock is stepped forward once
// renewals are blocked, so a gate counted on the wall clock closes that much later on it.
TEST_F(ReplicationRoleTest, TheWriteGateClosesLeaseLessWriteBoundLessMarginAfterTheLastRenewalWasSent)
{
    // The renewal is seen on the server a little after it was sent (its time in flight, then up
    // to one look of 50 ms), and the closing is seen up to one look late.
    constexpr auto kEarlier = 500ms;
    constexpr auto kLater = 400ms;
    constexpr auto kStep = 2s;
    const auto expected = kShortRole.lease - kShortRole.writeBound - kShortRole.margin;
    // Shared with the role, whose keeper may still look at it after the test's body.
    const auto clock = std::make_shared<SteppedClock>();
    replicator->role().setTiming(kShortRole);
    replicator->role().setLeaseClock([clock] { return clock->now(); });
    replicator->runCycle(view);
    ASSERT_EQ(holder(), "replicador");
    auto watcher = testsupport::connectionTo(origin(), kDatabase, "Vigia");
    auto locker = testsupport::connectionTo(origin(), kDatabase, "Bloqueio");
    const std::string renewal = "SELECT CAST(expira AS CHAR) FROM replicador_papel";

    // The moment a renewal is first seen on the server follows its sending; the row is locked
    // right after, and a renewal that slipped in between makes the test look again.
    Clock::time_point seen;
    db::Statement lock(*locker, "qryBloqueio");
    for (bool locked = false; !locked;) {
        const std::string before = firstCell(*watcher, renewal);
        std::string now;
        ASSERT_TRUE(waitUntil(5s, [&] {
            now = firstCell(*watcher, renewal);
            return now != before;
        }));
        seen = clock->now();
        lock.setText("START TRANSACTION");
        lock.execute();
        lock.setText(renewal + " FOR UPDATE");
        lock.open();
        locked = lock.value(0).bytesValue() == now;
        if (!locked) {
            lock.setText("ROLLBACK");
            lock.execute();
        }
    }
    clock->step(kStep);
    Clock::time_point closed;
    ASSERT_TRUE(waitUntil(expected + 10s, [&] {
        try {
            replicator->role().confirm();
            return false;
        } catch (const db::DbError&) {
            closed = clock->now();
            return true;
        }
    }));
    lock.setText("ROLLBACK");
    lock.execute();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(closed - seen);
    std::cout << "role: the gate closed " << after.count() << " ms after the last renewal was seen, expected "
              << std::chrono::milliseconds(expected).count() << " ms" << std::endl;
    EXPECT_GE(after, expected - kEarlier);
    EXPECT_LE(after, expected + kLater);
}

// An account with USAGE alone can neither take the role's row nor stop replication with the
// names of a former lock.
TEST_F(ReplicationRoleTest, AnAccountWithUsageOnlyCannotTakeTheRole)
{
    replicator->role().setTiming(kShortRole);
    replicator->runCycle(view);  // makes the role's table and takes the role
    replicator->releaseRole();
    onOrigin("CREATE USER 'intruso'@'%' IDENTIFIED BY 'intruso'");
    db::Connection intruder("Intruso", REPLICADOR_TEST_MYSQL_LIBRARY);
    intruder.configure({.endereco = origin().host(),
                        .porta = std::to_string(origin().port()),
                        .banco = "",
                        .usuario = "intruso",
                        .senha = "intruso"});
    intruder.open();
    const struct {
        const char* sql;
        unsigned refusal;
    } attempts[] = {
        {"UPDATE beleza.replicador_papel SET dono = REPEAT('x', 32), host = 'intruso',"
         " expira = UTC_TIMESTAMP() + INTERVAL 1 DAY",
         1142},
        {"INSERT INTO beleza.replicador_papel (papel, dono, expira) VALUES ('outro', 'x', '2100-01-01')", 1142},
        {"REPLACE INTO beleza.replicador_papel (papel, dono, expira) VALUES ('replicacaodb', 'x', '2100-01-01')", 1142},
        {"DELETE FROM beleza.replicador_papel", 1142},
        {"CREATE TABLE beleza.replicador_papel2 (papel INT)", 1142},
    };
    for (const auto& attempt : attempts)
        EXPECT_EQ(failureOf(intruder, attempt.sql), attempt.refusal) << attempt.sql;
    // Locks are anyone's: the one a former version took is held, for ever if it likes.
    EXPECT_EQ(firstCell(intruder, "SELECT GET_LOCK('replicador:beleza', 0)"), "1");
    EXPECT_EQ(firstCell(intruder, "SELECT GET_LOCK('replicador_papel', 0)"), "1");

    onOrigin("INSERT INTO a VALUES (1, 'um')");
    record("I", "a", "id", "1");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL") << "replication stopped while the account tried";
    EXPECT_EQ(onDestination("SELECT id, v FROM a"), "1\tum\n");
    EXPECT_EQ(holder(), "replicador");
}

// "Parar" and the program's end give the role up: a second copy takes it at its next cycle,
// without waiting for the lease of the program's own length to run out.
TEST_F(ReplicationRoleTest, StoppingOrEndingACopyLetsTheNextTakeTheRoleAtOnce)
{
    enum class Ends { Parar, Sair };
    for (const Ends ends : {Ends::Parar, Ends::Sair}) {
        SCOPED_TRACE(ends == Ends::Parar ? "Parar" : "Sair");
        startAfresh();
        ASSERT_EQ(replicator->role().timing().lease, 50s);
        replicator->runCycle(view);
        ASSERT_EQ(holder(), "replicador");
        auto origem2 = testsupport::connectionTo(origin(), kDatabase, "Origem");
        auto destino2 = testsupport::connectionTo(destination(), kDatabase, "Destino");
        replication::Replicator second(*origem2, *destino2, "segunda");
        testsupport::RecordingView secondView;
        onOrigin("INSERT INTO a VALUES (1, 'um')");
        record("I", "a", "id", "1");
        second.runCycle(secondView);
        ASSERT_EQ(pendingIds(), "1") << "the second copy applied while the first held the role";

        if (ends == Ends::Parar)
            replicator->releaseRole();
        else
            replicator.reset();
        second.runCycle(secondView);
        EXPECT_EQ(pendingIds(), "NULL") << "the second copy waited for the lease";
        EXPECT_EQ(holder(), "segunda");
        EXPECT_EQ(onDestination("SELECT id, v FROM a"), "1\tum\n");
    }
}

// A destination row lock held past the destination's lock-wait limit in the middle of a large
// copy: the group fails once, as it is; it is not sent again row by row to wait a second time.
// The role stays with the copy throughout, and the record goes once the lock is gone.
TEST_F(ReplicationRoleTest, ALockWaitDuringALargeCopyIsWaitedOnceAndTheRoleStays)
{
    replicator->role().setTiming(kShortRole);
    destino->setServerStatementLimit(kShortRole.writeBound);
    replicator->setPause(0ms);
    const std::string table = "CREATE TABLE grande (id INT PRIMARY KEY, grupo INT, v VARCHAR(40));";
    onOrigin(table + "INSERT INTO grande SELECT seq, 1, CONCAT('valor ', seq) FROM seq_1_to_20000;");
    onDestination(table + "INSERT INTO grande VALUES (15000, 1, 'valor 15000');");
    record("I", "grande", "grupo", "1");
    auto locker = testsupport::connectionTo(destination(), kDatabase, "Bloqueio");
    db::Statement lock(*locker, "qryBloqueio");
    lock.setText("START TRANSACTION");
    lock.execute();
    lock.setText("SELECT v FROM grande WHERE id = 15000 FOR UPDATE");
    lock.open();
    auto lockWaits = [] {
        const std::string row = onDestination("SHOW GLOBAL STATUS LIKE 'Innodb_row_lock_waits'");
        return std::stoll(row.substr(row.find('\t') + 1));
    };
    const long long waitsBefore = lockWaits();

    replicator->runCycle(view);
    EXPECT_EQ(lockWaits() - waitsBefore, 1) << "the lock was waited for more than once";
    EXPECT_EQ(pendingIds(), "1");
    ASSERT_FALSE(view.log.empty());
    EXPECT_NE(view.log.join("\n").indexOf("Lock wait timeout"), -1) << view.log.join("\n").toStdString();
    EXPECT_EQ(view.log.join("\n").indexOf("could not be renewed"), -1) << view.log.join("\n").toStdString();
    EXPECT_EQ(holder(), "replicador");

    lock.setText("ROLLBACK");
    lock.execute();
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(id), MIN(v), MAX(v) FROM grande"),
              onOrigin("SELECT COUNT(*), SUM(id), MIN(v), MAX(v) FROM grande"));
}

// The lease is judged on the waiting copy's own monotonic clock, never on the servers' clocks.
// A holder carrying a backlog renews every second on an origin whose clock libfaketime moves;
// a second copy waits. Right after a renewal either the origin's clock steps 60 s forward, or
// from then on the holder's expiry is written 60 s behind the clock the waiting copy's
// statements read (as on two members of a cluster whose clocks differ). The backlog lasts well
// over a lease after that: the waiting copy never takes the role from the live holder, and no
// two copies write at once.
TEST_F(ReplicationRoleTest, AServerClockAheadOrSteppedLetsNoCopyTakeTheRoleFromALiveHolder)
{
    const std::filesystem::path folder = testsupport::TestServers::instance().folder() / "origin-faketime";
    const std::filesystem::path offset = testsupport::TestServers::instance().folder() / "origin-faketime.offset";
    auto setOffset = [&](const char* text) { std::ofstream(offset, std::ios::trunc) << text << "\n"; };
    setOffset("+0");
    testsupport::MariaDbServer stepping("origin-faketime", folder, "");
    stepping.runUnderFakeTime(offset);
    stepping.start();
    addCopyAccounts(stepping);
    auto onStepping = [&](const std::string& sql) { return trimmed(stepping.sql(sql, kDatabase)); };

    enum class Clocks { StepAfterARenewal, HolderWritesBehind };
    for (const Clocks clocks : {Clocks::StepAfterARenewal, Clocks::HolderWritesBehind}) {
        SCOPED_TRACE(clocks == Clocks::StepAfterARenewal ? "the clock steps" : "the holder's clock behind");
        startAfresh();
        setOffset("+0");
        testsupport::recreateDatabase(stepping, kDatabase);
        constexpr int kBacklog = 600;
        const std::string rows = "INSERT INTO a SELECT seq, CONCAT('v', seq) FROM seq_1_to_600;";
        onStepping(
            "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
            " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));"
            "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));" +
            rows + "UPDATE a SET v = CONCAT('novo ', id);" +
            "INSERT INTO replicacaodb (tipo, tabela, campo, dados) SELECT 'U', 'a', 'id', seq FROM seq_1_to_" +
            std::to_string(kBacklog));
        onDestination(rows);

        auto first = startCopy("copia_a", 25ms, stepping);
        ASSERT_TRUE(waitUntil(30s, [&] { return writesBy("copia_a") >= 20; })) << copyLog(*first);
        auto second = startCopy("copia_b", 0ms, stepping);
        const int cycles = second->cycles();
        ASSERT_TRUE(waitUntil(10s, [&] { return second->cycles() >= cycles + 2; }));
        const std::string renewal = "SELECT CAST(expira AS CHAR) FROM replicador_papel";
        const std::string before = onStepping(renewal);
        ASSERT_TRUE(waitUntil(5s, [&] { return onStepping(renewal) != before; }));
        if (clocks == Clocks::StepAfterARenewal)
            setOffset("+60");
        else
            onStepping(
                "CREATE TRIGGER papel_atrasado BEFORE UPDATE ON replicador_papel FOR EACH ROW"
                " SET NEW.expira = IF(NEW.dono <=> OLD.dono, NEW.expira - INTERVAL 60 SECOND, NEW.expira)");
        const std::string left = onStepping("SELECT COUNT(*) FROM replicacaodb");
        ASSERT_GT(std::stoi(left), kBacklog / 2) << "the backlog would not outlast a lease";

        EXPECT_TRUE(waitUntil(90s, [&] { return onStepping("SELECT COUNT(*) FROM replicacaodb") == "0"; }))
            << copyLog(*first);
        second->stop();
        first->stop();
        std::cout << "role: " << (clocks == Clocks::StepAfterARenewal ? "clock stepped" : "holder's clock behind")
                  << ": " << writesBy("copia_a") << " rows written by the holder, " << writesBy("copia_b")
                  << " by the waiting copy" << std::endl;
        EXPECT_EQ(writesBy("copia_b"), 0) << copyLog(*second);
        EXPECT_EQ(overlappingWriters(), "");
        EXPECT_EQ(onDestination("SELECT * FROM a ORDER BY id"), stepping.sql("SELECT * FROM a ORDER BY id", kDatabase));
    }
    setOffset("+0");
}

// An account that cannot take the role is told why, with the file that creates or grants the
// table: the table missing and not to be created, made by an earlier version and not to be
// altered, or not to be written. The same answer comes from a copy asking for the role and
// from the look that `--check` takes; a table the account may make or alter is made ready.
TEST_F(ReplicationRoleTest, AnAccountThatCannotTakeTheRoleIsToldWhyAndWhichFileHelps)
{
    const std::string contribTable = testsupport::contribFile("replicacaodb.sql");
    const std::string earlierTable =
        "CREATE TABLE replicador_papel (papel VARCHAR(64) NOT NULL PRIMARY KEY, dono CHAR(32) NULL,"
        " host VARCHAR(255) NULL, programa VARCHAR(64) NULL, pid BIGINT NULL, desde DATETIME(6) NULL,"
        " expira DATETIME(6) NOT NULL) ENGINE=InnoDB;"
        "INSERT INTO replicador_papel (papel, expira) VALUES ('replicacaodb', '2000-01-01 00:00:00');";
    // The version before the fence: the mark there, the generation and the identity not.
    const std::string markedTable =
        "CREATE TABLE replicador_papel (papel VARCHAR(64) NOT NULL PRIMARY KEY, dono CHAR(32) NULL,"
        " host VARCHAR(255) NULL, programa VARCHAR(64) NULL, pid BIGINT NULL, desde DATETIME(6) NULL,"
        " expira DATETIME(6) NOT NULL, marca BIGINT NOT NULL DEFAULT 0, espera INT NOT NULL DEFAULT 0) ENGINE=InnoDB;"
        "INSERT INTO replicador_papel (papel, expira) VALUES ('replicacaodb', '2000-01-01 00:00:00');";
    const struct {
        const char* name;
        std::string table;  // made by root before the account asks; empty: none
        const char* grants;
        const char* told;  // empty: the role is taken
    } cases[] = {
        {"missing, the account may create it", "", "ALL ON beleza.*", ""},
        {"missing, the account may not create it", "", "SELECT, INSERT, UPDATE, DELETE ON beleza.*",
         "it is missing, and this account may not create it: create it with contrib/replicacaodb.sql"},
        {"missing, the account has the change log alone", "", "SELECT, DELETE ON beleza.replicacaodb",
         "the table is missing, or the account lacks them; contrib/replicacaodb.sql creates it and "
         "contrib/origin_account.sql grants them"},
        {"there, the account may only read it", contribTable,
         "SELECT ON beleza.replicador_papel TO 'caso'@'%'; GRANT SELECT, DELETE ON beleza.replicacaodb",
         "the table is missing, or the account lacks them"},
        {"of an earlier version, the account may alter it", earlierTable, "ALL ON beleza.*", ""},
        {"of an earlier version, the account may not alter it", earlierTable,
         "SELECT, INSERT, UPDATE, DELETE ON beleza.*",
         "made by an earlier version, and this account may not alter it: run ALTER TABLE replicador_papel"
         " ADD COLUMN marca BIGINT NOT NULL DEFAULT 0, ADD COLUMN espera INT NOT NULL DEFAULT 0, ADD COLUMN geracao"
         " BIGINT UNSIGNED NOT NULL DEFAULT 0, ADD COLUMN identidade CHAR(32) NULL, as contrib/replicacaodb.sql says"},
        {"of the version before the fence, the account may alter it", markedTable, "ALL ON beleza.*", ""},
        {"of the version before the fence, the account may not alter it", markedTable,
         "SELECT, INSERT, UPDATE, DELETE ON beleza.*",
         "may not alter it: run ALTER TABLE replicador_papel ADD COLUMN geracao BIGINT UNSIGNED NOT NULL DEFAULT 0,"
         " ADD COLUMN identidade CHAR(32) NULL, as contrib/replicacaodb.sql says"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        onOrigin(c.table + "DROP USER IF EXISTS 'caso'@'%'; CREATE USER 'caso'@'%' IDENTIFIED BY 'caso'; GRANT " +
                 c.grants + " TO 'caso'@'%';");
        db::Connection account("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
        account.configure({.endereco = origin().host(),
                           .porta = std::to_string(origin().port()),
                           .banco = kDatabase,
                           .usuario = "caso",
                           .senha = "caso"});
        account.open();
        std::vector<std::string> answers;
        for (const bool look : {true, false}) {
            try {
                if (look) {
                    replication::ensureRoleCanBeTaken(account);
                } else {
                    replication::ReplicationRole role("caso", REPLICADOR_TEST_MYSQL_LIBRARY);
                    role.setTiming(kShortRole);
                    EXPECT_TRUE(role.hold(account, view));
                }
                answers.emplace_back();
            } catch (const db::DbError& error) {
                answers.emplace_back(error.what());
            }
        }
        for (const std::string& answer : answers) {
            if (std::string(c.told).empty())
                EXPECT_EQ(answer, "");
            else
                EXPECT_NE(answer.find(c.told), std::string::npos) << answer;
            EXPECT_EQ(answer.find("replicador_papel.sql"), std::string::npos) << answer;
        }
        if (std::string(c.told).empty()) {
            EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'beleza'"
                               " AND TABLE_NAME = 'replicador_papel'"
                               " AND COLUMN_NAME IN ('marca', 'espera', 'geracao', 'identidade')"),
                      "4\n");
        }
    }
    onOrigin("DROP USER IF EXISTS 'caso'@'%'");
}

// A role given up while a write of its holder may still land names no holder, and stays closed
// for the write bound as the waiting copy's own clock counts it from when it first saw that. A
// given-up row whose wait no copy wrote (a damaged or edited row) keeps it closed for one lease
// of the waiting copy at most, never for the time the row names.
TEST_F(ReplicationRoleTest, ARoleGivenUpWhileAWriteMayStillLandStaysClosedForTheWriteBoundAndNoLongerThanALease)
{
    struct Case {
        const char* name;
        const char* edit;  // of the given-up row, before the waiting copy first sees it
        std::chrono::milliseconds closed;
    };
    const Case cases[] = {
        {"as given up", nullptr, kShortRole.writeBound},
        {"a wait no copy writes", "UPDATE replicador_papel SET espera = 2000000000, marca = marca + 1",
         kShortRole.lease},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replicator->role().setTiming(kShortRole);
        ASSERT_TRUE(replicator->role().hold(*origem, view));
        replicator->role().release(true);
        EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM replicador_papel WHERE dono IS NULL"), "1\n");
        if (c.edit)
            onOrigin(c.edit);

        const auto clock = std::make_shared<SteppedClock>();
        auto origem2 = testsupport::connectionTo(origin(), kDatabase, "Origem");
        replication::ReplicationRole waiting("segunda", REPLICADOR_TEST_MYSQL_LIBRARY);
        waiting.setTiming(kShortRole);
        waiting.setLeaseClock([clock] { return clock->now(); });
        EXPECT_FALSE(waiting.hold(*origem2, view));
        clock->step(c.closed - 200ms);
        EXPECT_FALSE(waiting.hold(*origem2, view));
        clock->step(200ms);
        EXPECT_TRUE(waiting.hold(*origem2, view));
    }
}
