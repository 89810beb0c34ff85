// One writer, enforced by the destination: every write transaction of a holder carries its
// role's generation, and the destination refuses it once a newer holder has written there.
// The first copy's local gate is defeated on purpose (its lease clock frozen, its renewals cut
// off without an answer, so that it goes on believing it holds the role), so only the
// destination's fence stands between its stale write and the destination.

#include "replication_fixture.h"
#include "short_role.h"

#include "consistency/table_load.h"
#include "consistency/table_repair.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

using testsupport::kShortRole;

using testsupport::SteppedClock;

// A view whose pause before a change can be held, as a stopped process is held: the copy has
// passed its role's check and not yet written.
class HoldingView : public testsupport::RecordingView {
public:
    void pause(std::chrono::milliseconds duration) override
    {
        RecordingView::pause(duration);
        std::unique_lock lock(mutex_);
        paused_ = holding_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
        paused_ = false;
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void letGo()
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    bool paused()
    {
        std::lock_guard lock(mutex_);
        return paused_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool paused_ = false;
};

std::string logText(const QStringList& log) { return log.join("\n").toStdString(); }

}  // namespace

class WriteFenceTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        origin().sql(
            "DROP USER IF EXISTS 'copia_a'@'%'; CREATE USER 'copia_a'@'%' IDENTIFIED BY 'copia_a'"
            " WITH MAX_USER_CONNECTIONS 10; GRANT ALL ON beleza.* TO 'copia_a'@'%';");
    }
    void TearDown() override
    {
        origin().sql("DROP USER IF EXISTS 'copia_a'@'%'");
        ReplicationFixture::TearDown();
    }

    static std::unique_ptr<db::Connection> originAsFirstCopy()
    {
        auto connection = std::make_unique<db::Connection>("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection->configure({.endereco = origin().host(),
                               .porta = std::to_string(origin().port()),
                               .banco = kDatabase,
                               .usuario = "copia_a",
                               .senha = "copia_a"});
        return connection;
    }

    // The first copy's renewals from now on find no session and open none, without an answer
    // that would tell it the role is gone: its data session is the only one its account may have.
    static void cutRenewalsOfFirstCopy(const std::string& dataSession)
    {
        const std::string role = trimmed(
            onOrigin("SELECT GROUP_CONCAT(ID) FROM information_schema.PROCESSLIST WHERE USER = 'copia_a' AND ID <> " +
                     dataSession));
        ASSERT_FALSE(role.empty() || role == "NULL" || role.find(',') != std::string::npos) << role;
        onOrigin("ALTER USER 'copia_a'@'%' WITH MAX_USER_CONNECTIONS 1; KILL " + role);
    }

    static std::string generationOnDestination()
    {
        return trimmed(onDestination("SELECT GROUP_CONCAT(geracao) FROM replicador_geracao"));
    }
};

// The first copy holds the role and stands inside its work, its role's check passed and its
// write still to come: in a window, between reading the origin's rows and opening the
// destination's transaction (its origin read of a second table waits on a lock); one by one,
// in the pause before a change. Meanwhile the second copy takes the role, the lease waited out
// by its own clock, or the role's row edited to look given up, and carries the changes made
// since. The first then goes on: its write is refused by the destination, and the destination
// equals the origin. Without the fence the first's stale rows (the window) or its stale delete
// (one by one) land over the second's.
TEST_F(WriteFenceTest, AHolderPausedPastItsLeaseIsRefusedByTheDestinationOnceTheNextHasWritten)
{
    enum class Path { Window, OneByOne };
    enum class Taken { LeaseWaitedOut, RowEditedAsGivenUp };
    for (const Path path : {Path::Window, Path::OneByOne})
        for (const Taken taken : {Taken::LeaseWaitedOut, Taken::RowEditedAsGivenUp}) {
            SCOPED_TRACE(path == Path::Window ? "in a window" : "one by one");
            SCOPED_TRACE(taken == Taken::LeaseWaitedOut ? "the lease waited out" : "the row edited as given up");
            SetUp();
            const char* tables =
                "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)); CREATE TABLE z (id INT PRIMARY KEY, v "
                "VARCHAR(20));"
                "INSERT INTO a VALUES (1, 'um'), (2, 'dois'); INSERT INTO z VALUES (1, 'z');";
            onOrigin(tables);
            onDestination(tables);

            auto firstOrigem = originAsFirstCopy();
            firstOrigem->open();
            const std::string dataSession =
                trimmed(onOrigin("SELECT MAX(ID) FROM information_schema.PROCESSLIST WHERE USER = 'copia_a'"));
            auto firstDestino = testsupport::connectionTo(destination(), kDatabase, "Destino");
            firstDestino->open();
            auto first = std::make_unique<replication::Replicator>(*firstOrigem, *firstDestino, "primeira");
            first->role().setTiming(kShortRole);
            // Frozen: the first copy's gate never closes by itself.
            const auto frozenAt = std::chrono::steady_clock::now();
            first->role().setLeaseClock([frozenAt] { return frozenAt; });
            first->setPause(path == Path::Window ? 0ms : 1ms);
            HoldingView firstView;
            record("U", "a", "id", "2");
            first->runCycle(firstView);
            ASSERT_EQ(pendingIds(), "NULL") << logText(firstView.log);
            EXPECT_EQ(generationOnDestination(), "1");

            auto blocker = testsupport::connectionTo(origin(), kDatabase, "Bloqueio");
            db::Statement lock(*blocker, "qryBloqueio");
            if (path == Path::Window) {
                // The window reads a, then waits for z; the rows of a it holds are stale from here on.
                onOrigin("UPDATE a SET v = 'velho' WHERE id = 1");
                record("U", "a", "id", "1");
                record("U", "z", "id", "1");
                lock.setText("LOCK TABLES z WRITE");
                lock.execute();
            } else {
                // The first copy stops before this delete; the row comes back on the origin meanwhile.
                onOrigin("DELETE FROM a WHERE id = 1");
                record("D", "a", "id", "1", "v", "um");
                firstView.hold();
            }
            std::exception_ptr failure;
            std::thread cycle([&] {
                try {
                    first->runCycle(firstView);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            const bool standing = waitUntil(30s, [&] {
                return path == Path::OneByOne
                           ? firstView.paused()
                           : onOrigin(
                                 "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'copia_a'"
                                 " AND STATE = 'Waiting for table metadata lock'") == "1\n";
            });
            cutRenewalsOfFirstCopy(dataSession);

            if (path == Path::Window) {
                onOrigin("UPDATE a SET v = 'novo' WHERE id = 1; DELETE FROM replicacaodb WHERE tabela = 'z';");
                record("U", "a", "id", "1");
            } else {
                onOrigin("INSERT INTO a VALUES (1, 'um')");
                record("I", "a", "id", "1");
            }
            auto secondOrigem = testsupport::connectionTo(origin(), kDatabase, "Origem");
            auto secondDestino = testsupport::connectionTo(destination(), kDatabase, "Destino");
            replication::Replicator second(*secondOrigem, *secondDestino, "segunda");
            second.role().setTiming(kShortRole);
            const auto clock = std::make_shared<SteppedClock>();
            second.role().setLeaseClock([clock] { return clock->now(); });
            second.setPause(0ms);
            testsupport::RecordingView secondView;
            if (taken == Taken::RowEditedAsGivenUp)
                onOrigin("UPDATE replicador_papel SET dono = NULL, marca = marca + 1, espera = 0");
            const bool tookOver = waitUntil(30s, [&] {
                second.runCycle(secondView);
                clock->step(kShortRole.lease);
                return pendingIds() == "NULL";
            });
            const std::string generation = generationOnDestination();
            EXPECT_NO_THROW(first->role().confirm()) << "the first copy's own gate closed: the test shows nothing";

            if (path == Path::Window) {
                lock.setText("UNLOCK TABLES");
                lock.execute();
            } else {
                firstView.letGo();
            }
            cycle.join();
            EXPECT_FALSE(failure) << "the first copy's cycle failed";
            ASSERT_TRUE(standing) << "the first copy never stood inside its work";
            ASSERT_TRUE(tookOver) << logText(secondView.log);
            EXPECT_EQ(generation, "2");
            EXPECT_NE(logText(firstView.log)
                          .find("Another copy has written to the destination since, with a newer"
                                " generation of the replication role (the destination holds"
                                " generation 2, this copy's is 1)"),
                      std::string::npos)
                << logText(firstView.log);
            EXPECT_EQ(onDestination("SELECT * FROM a ORDER BY id"), onOrigin("SELECT * FROM a ORDER BY id"));
            EXPECT_EQ(onDestination("SELECT * FROM z ORDER BY id"), onOrigin("SELECT * FROM z ORDER BY id"));
            EXPECT_EQ(pendingIds(), "NULL");
            first.reset();
        }
}

// The generation rises each time the role changes hands (to another copy, back after it was
// given up, to another process of the same copy, whose kept token is the same) and stays as it
// is while a holder renews; the change log's identity is set once and kept.
TEST_F(WriteFenceTest, TheGenerationRisesWhenTheRoleChangesHandsNotWhenItIsRenewed)
{
    auto row = [] { return trimmed(onOrigin("SELECT geracao, identidade FROM replicador_papel")); };
    auto generation = [&] { return row().substr(0, row().find('\t')); };
    replication::ReplicationRole first("primeira", REPLICADOR_TEST_MYSQL_LIBRARY, "11111111111111111111111111111111");
    first.setTiming(kShortRole);
    ASSERT_TRUE(first.hold(*origem, view));
    EXPECT_EQ(generation(), "1");
    const std::string identity = row().substr(row().find('\t') + 1);
    EXPECT_EQ(identity.size(), 32u) << row();
    EXPECT_EQ(first.fence().generation, 1u);
    EXPECT_EQ(first.fence().identity, identity);

    // Renewals, asked for and by the keeper, leave it.
    const std::string mark = trimmed(onOrigin("SELECT marca FROM replicador_papel"));
    ASSERT_TRUE(first.hold(*origem, view));
    EXPECT_TRUE(waitUntil(10s, [&] { return trimmed(onOrigin("SELECT marca FROM replicador_papel")) != mark; }));
    ASSERT_TRUE(first.hold(*origem, view));
    EXPECT_EQ(generation(), "1");
    EXPECT_EQ(first.fence().generation, 1u);

    // Another process with the same token (a service started again after it was killed).
    onOrigin("UPDATE replicador_papel SET pid = pid + 1");
    ASSERT_TRUE(first.hold(*origem, view));
    EXPECT_EQ(generation(), "2");
    EXPECT_EQ(first.fence().generation, 2u);

    // Given up and taken by another copy, then by the first again.
    first.release();
    auto origem2 = testsupport::connectionTo(origin(), kDatabase, "Origem");
    replication::ReplicationRole second("segunda", REPLICADOR_TEST_MYSQL_LIBRARY);
    second.setTiming(kShortRole);
    ASSERT_TRUE(second.hold(*origem2, view));
    EXPECT_EQ(generation(), "3");
    EXPECT_EQ(second.fence().generation, 3u);
    second.release();
    ASSERT_TRUE(first.hold(*origem, view));
    EXPECT_EQ(generation(), "4");
    EXPECT_EQ(row().substr(row().find('\t') + 1), identity) << "the identity changed";
    EXPECT_EQ(first.fence().identity, identity);
}

// A destination account that may not make the fence's table, or may not use it (an
// installation's account from before the fence): the writes go on without the fence, as they
// did before it, and one line per destination session names the table, the grant and the
// file. An account that may use it raises it and is told nothing.
TEST_F(WriteFenceTest, AnAccountThatMayNotMakeOrUseTheFenceWritesUnfencedAndIsToldOncePerSession)
{
    const std::string kWarning = "as escritas seguem sem a proteção de gravação: ";
    const std::string kMayNotUse =
        "esta conta não pode criar ou usar a tabela replicador_geracao (conceda SELECT, INSERT e UPDATE nela, ou"
        " CREATE no banco, como contrib/destination_account.sql mostra); sem ela, duas cópias podem gravar ao mesmo"
        " tempo se a que detém o papel for suspensa";
    const struct {
        const char* name;
        const char* grants;
        std::string told;  // empty: the account may use the fence
    } cases[] = {
        {"missing, the database granted without CREATE",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.* TO 'caso'@'%'",
         "a tabela replicador_geracao não existe e esta conta não pode criá-la (crie-a e conceda SELECT, INSERT e"
         " UPDATE nela, como contrib/destination_account.sql mostra)"},
        {"missing, the account has its tables alone", "GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.a TO 'caso'@'%'",
         kMayNotUse},
        {"there, the account may only read it",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.a TO 'caso'@'%';"
         " GRANT SELECT ON beleza.replicador_geracao TO 'caso'@'%'",
         kMayNotUse},
        {"there, the account may add its row but not raise it",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.a TO 'caso'@'%';"
         " GRANT SELECT, INSERT ON beleza.replicador_geracao TO 'caso'@'%'",
         kMayNotUse},
        {"there, the account granted it",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.a TO 'caso'@'%';"
         " GRANT SELECT, INSERT, UPDATE ON beleza.replicador_geracao TO 'caso'@'%'",
         ""},
    };
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto pause : {0ms, 1ms}) {
            SCOPED_TRACE(pause.count() ? "one by one" : "in a window");
            SetUp();
            onOrigin(
                "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO a VALUES (1, 'um'), (2, 'dois');");
            onDestination(
                "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));"
                "CREATE TABLE replicador_geracao (origem CHAR(32) NOT NULL PRIMARY KEY, geracao BIGINT UNSIGNED NOT"
                " NULL, escritas BIGINT UNSIGNED NOT NULL DEFAULT 0);");
            if (std::string(c.name).starts_with("missing"))
                onDestination("DROP TABLE replicador_geracao");
            destination().sql(
                std::string("DROP USER IF EXISTS 'caso'@'%'; CREATE USER 'caso'@'%' IDENTIFIED BY 'caso';") + c.grants);
            db::Connection account("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
            account.configure({.endereco = destination().host(),
                               .porta = std::to_string(destination().port()),
                               .banco = kDatabase,
                               .usuario = "caso",
                               .senha = "caso"});
            account.open();
            replication::Replicator engine(*origem, account);
            engine.setPause(pause);
            testsupport::RecordingView own;
            // Two cycles on one session, then one on the session opened again.
            record("I", "a", "id", "1");
            engine.runCycle(own);
            record("I", "a", "id", "2");
            engine.runCycle(own);
            const std::string firstSession = logText(own.log);
            account.close();
            onOrigin("UPDATE a SET v = 'novo' WHERE id = 1");
            record("U", "a", "id", "1");
            engine.runCycle(own);
            const std::string log = logText(own.log);
            EXPECT_EQ(pendingIds(), "NULL") << log;
            EXPECT_EQ(onDestination("SELECT * FROM a ORDER BY id"), "1\tnovo\n2\tdois\n") << log;
            if (c.told.empty()) {
                EXPECT_EQ(log.find(kWarning), std::string::npos) << log;
                EXPECT_EQ(onDestination("SELECT escritas FROM replicador_geracao"), "3\n");
                // The grant taken away within the session: that cycle's write is not made
                // and the change waits; the next goes unfenced and says so.
                destination().sql("REVOKE UPDATE ON beleza.replicador_geracao FROM 'caso'@'%'");
                onOrigin("UPDATE a SET v = 'outro' WHERE id = 2");
                const std::string id = record("U", "a", "id", "2");
                engine.runCycle(own);
                EXPECT_EQ(pendingIds(), id) << logText(own.log);
                engine.runCycle(own);
                EXPECT_EQ(pendingIds(), "NULL") << logText(own.log);
                EXPECT_EQ(onDestination("SELECT v FROM a WHERE id = 2"), "outro\n");
                EXPECT_EQ(count(logText(own.log), kWarning + kMayNotUse), 1u) << logText(own.log);
            } else {
                const std::string line = "DESTINO " + destination().host() + ":" +
                                         std::to_string(destination().port()) + ": " + kWarning + c.told;
                EXPECT_EQ(count(firstSession, kWarning), 1u) << firstSession;
                EXPECT_EQ(count(log, kWarning), 2u) << log;
                EXPECT_EQ(count(log, line), 2u) << log;
                // The administrator grants it as contrib/destination_account.sql does: the
                // next cycle on the same session is fenced again, and tells nothing.
                onDestination(
                    "CREATE TABLE IF NOT EXISTS replicador_geracao (origem CHAR(32) NOT NULL PRIMARY KEY, geracao"
                    " BIGINT UNSIGNED NOT NULL, escritas BIGINT UNSIGNED NOT NULL DEFAULT 0);");
                destination().sql("GRANT SELECT, INSERT, UPDATE ON beleza.replicador_geracao TO 'caso'@'%'");
                onOrigin("UPDATE a SET v = 'outro' WHERE id = 2");
                record("U", "a", "id", "2");
                engine.runCycle(own);
                EXPECT_EQ(pendingIds(), "NULL") << logText(own.log);
                EXPECT_EQ(onDestination("SELECT v FROM a WHERE id = 2"), "outro\n");
                EXPECT_EQ(onDestination("SELECT escritas FROM replicador_geracao"), "1\n");
                EXPECT_EQ(count(logText(own.log), kWarning), 2u) << logText(own.log);
            }
        }
    }
    destination().sql("DROP USER IF EXISTS 'caso'@'%'");
}

// Only a grant denied leaves the writes unfenced: a fence the account may use but that fails
// otherwise (here its table lacks a column) ends the work, and nothing is written or told.
TEST_F(WriteFenceTest, AFenceThatFailsForAnotherReasonThanAGrantStopsTheWrites)
{
    for (const auto pause : {0ms, 1ms}) {
        SCOPED_TRACE(pause.count() ? "one by one" : "in a window");
        SetUp();
        onOrigin("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO a VALUES (1, 'um');");
        onDestination(
            "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));"
            "CREATE TABLE replicador_geracao (origem CHAR(32) NOT NULL PRIMARY KEY, geracao BIGINT UNSIGNED NOT "
            "NULL);");
        replication::Replicator engine(*origem, *destino);
        engine.setPause(pause);
        testsupport::RecordingView own;
        const std::string id = record("I", "a", "id", "1");
        engine.runCycle(own);
        EXPECT_EQ(pendingIds(), id) << logText(own.log);
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "0\n");
        EXPECT_EQ(logText(own.log).find("sem a proteção de gravação"), std::string::npos) << logText(own.log);
    }
}

// A repair's and a load's chunks carry the command's generation as a cycle's writes do: once a
// newer holder has written to the destination, their first chunk is refused and nothing of it
// lands, however the command's own role stands. Admitted, a load into a table it creates
// carries the fence after the CREATE TABLE (which commits) as before it.
TEST_F(WriteFenceTest, RepairAndLoadChunksAreRefusedOnceANewerHolderHasWritten)
{
    enum class Command { Repair, Load };
    for (const Command command : {Command::Repair, Command::Load}) {
        SCOPED_TRACE(command == Command::Repair ? "repair" : "load");
        SetUp();
        onOrigin(
            "CREATE TABLE carga (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO carga SELECT seq, 'x' FROM "
            "seq_1_to_300;");
        if (command == Command::Repair)
            onDestination("CREATE TABLE carga (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO carga VALUES (7, 'y');");
        replication::ReplicationRole role("comando", REPLICADOR_TEST_MYSQL_LIBRARY);
        role.setTiming(kShortRole);
        ASSERT_TRUE(role.hold(*origem, view));
        replication::DestinationFence fence;
        fence.arm({role.fence().identity, role.fence().generation});
        destino->setStatementPackets(true);
        replication::VerifyOptions options;
        options.settle = 0ms;
        options.sizing.firstRows = 100;
        options.sizing.minRows = 100;
        options.sizing.maxRows = 100;
        auto run = [&] {
            if (command == Command::Repair) {
                replication::TableRepair repair(*origem, *destino, options, [&] { role.confirm(); });
                repair.fenceWith(&fence);
                return repair.repair("carga");
            }
            replication::TableLoad load(*origem, *destino, options.sizing, [&] { role.confirm(); });
            load.fenceWith(&fence);
            return load.load("carga");
        };
        const std::string before = onDestination(
            "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'beleza' AND TABLE_NAME = 'carga'");
        // Another copy took the role since and wrote.
        fence.prepare(*destino);
        onDestination("UPDATE replicador_geracao SET geracao = geracao + 2");
        std::string refused;
        try {
            run();
        } catch (const db::DbError& error) {
            refused = error.what();
        }
        EXPECT_NE(refused.find("Another copy has written to the destination since"), std::string::npos) << refused;
        if (command == Command::Repair)
            EXPECT_EQ(onDestination("SELECT * FROM carga"), "7\ty\n");
        else
            EXPECT_EQ(onDestination("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'beleza'"
                                    " AND TABLE_NAME = 'carga'"),
                      before);

        onDestination("UPDATE replicador_geracao SET geracao = 0, escritas = 0");
        const replication::TableReport report = run();
        EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(v = 'x') FROM carga"), "300\t300\n");
        if (command == Command::Load) {
            // One admission per chunk, and the first chunk's again after the table was made.
            EXPECT_EQ(onDestination("SELECT escritas FROM replicador_geracao"),
                      std::to_string(report.chunks + 1) + "\n");
        }
    }
}

// A change alone whose destination table the cycle creates: the CREATE TABLE commits by
// itself, and the change's transaction is admitted by the fence at its first write, after it.
// Once a newer holder has written, the table may still be made, but no row goes into it.
TEST_F(WriteFenceTest, AChangeWhoseTableTheCycleCreatesIsWrittenUnderTheFence)
{
    for (const bool newerHasWritten : {false, true})
        for (const auto pause : {0ms, 1ms}) {
            SCOPED_TRACE(pause.count() ? "one by one" : "a window, which leaves a new table to one by one");
            SCOPED_TRACE(newerHasWritten ? "a newer holder has written" : "this copy holds the newest generation");
            SetUp();
            onOrigin("CREATE TABLE novo (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO novo VALUES (1, 'um');");
            replicator->setPause(pause);
            replicator->runCycle(view);  // takes the role, generation 1
            if (newerHasWritten)
                onDestination(
                    "CREATE TABLE replicador_geracao (origem CHAR(32) NOT NULL PRIMARY KEY, geracao BIGINT UNSIGNED"
                    " NOT NULL, escritas BIGINT UNSIGNED NOT NULL DEFAULT 0); INSERT INTO replicador_geracao VALUES "
                    "('" +
                    trimmed(onOrigin("SELECT identidade FROM replicador_papel")) + "', 2, 1);");
            const std::string id = record("I", "novo", "id", "1");
            replicator->runCycle(view);
            if (newerHasWritten) {
                EXPECT_EQ(pendingIds(), id);
                EXPECT_EQ(onDestination("SELECT COUNT(*) FROM novo"), "0\n");
                EXPECT_NE(logText(view.log).find("the destination holds generation 2, this copy's is 1"),
                          std::string::npos)
                    << logText(view.log);
            } else {
                EXPECT_EQ(pendingIds(), "NULL") << logText(view.log);
                EXPECT_EQ(onDestination("SELECT * FROM novo"), "1\tum\n");
                EXPECT_EQ(onDestination("SELECT geracao, escritas FROM replicador_geracao"), "1\t1\n");
            }
        }
}

// A window's transaction opens with its fence and its table's definition in one text, so in
// the round trip that the START TRANSACTION took alone: the destination's general log shows
// one query command for the three.
TEST_F(WriteFenceTest, AWindowOpensWithItsFenceInOneRoundTrip)
{
    const char* table = "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO a VALUES (1, 'um');";
    onOrigin(table);
    onDestination(table);
    onOrigin("UPDATE a SET v = 'novo'");
    replicator->setPause(0ms);
    record("U", "a", "id", "1");
    destination().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    replicator->runCycle(view);
    const std::string opened = destination().sql(
        "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND argument LIKE 'START TRANSACTION%'");
    destination().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;");
    EXPECT_EQ(pendingIds(), "NULL") << logText(view.log);
    const std::string identity = trimmed(onOrigin("SELECT identidade FROM replicador_papel"));
    EXPECT_EQ(opened,
              "START TRANSACTION; UPDATE replicador_geracao SET geracao = 1, escritas = escritas + 1 WHERE"
              " origem = '" +
                  identity + "' AND geracao <= 1; SHOW CREATE TABLE `a`\n");
}
