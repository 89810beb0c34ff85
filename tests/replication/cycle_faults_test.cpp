/*
 * Drives replication cycles through faults on both sides: connections pointed elsewhere, a
 * requested end, autocommit switched off, servers that hang, drop sessions or die. A test usually
 * writes rows, announces them with record(), causes the fault directly or from a hook of
 * ScriptedView, and runs a cycle. It then reads the change log, the destination's rows and the
 * view's log. A record must stay pending until its change has reached the destination, so most
 * tests check both together. The servers outlive a single test, so whatever a test changes in them
 * is undone by a destructor.
 */
#include "replication_fixture.h"

#include "db/db_error.h"
#include "db/statement.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

using replication::StatusLine;
using namespace std::chrono_literals;

namespace {

// Ends with a semicolon so that further statements can be appended directly, as SetUp does for the
// origin.
constexpr const char* kTable = "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));";

// A view whose program ends, or whose servers stop, at chosen points of a cycle.
class ScriptedView : public testsupport::RecordingView {
public:
    bool endRequested() const override { return ending; }
    void pause(std::chrono::milliseconds duration) override
    {
        // The base class goes first, so a hook runs with the call already recorded. The hook is
        // tested before use because calling an empty std::function throws.
        RecordingView::pause(duration);
        if (onPause)
            onPause();
    }
    void setStatus(StatusLine line, const QString& text) override
    {
        RecordingView::setStatus(line, text);
        // Other status lines pass through without calling the hook; only the record counter marks
        // the point between a copy and the removal of its record.
        if (line == StatusLine::Registros && onCounted)
            onCounted();
    }

    bool ending = false;
    std::function<void()> onPause;    // just before a record's copy or delete
    std::function<void()> onCounted;  // a record counted, not yet removed
};

// Resumes a suspended server however the test ends: later tests need it.
struct ResumeOnExit {
    testsupport::MariaDbServer& server;
    // In a round that reaches its end, resume() has already been called once, so it must accept a
    // server that is no longer suspended.
    ~ResumeOnExit() { server.resume(); }
};

}  // namespace

class CycleFaultsTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        // The three rows exist at the origin only and are not in the change log. A row travels
        // only after a test announces it with record().
        onOrigin(std::string(kTable) + "INSERT INTO a VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');");
        onDestination(kTable);
    }

    void reopenWith(db::TimeLimits limits)
    {
        for (db::Connection* connection : {origem.get(), destino.get()}) {
            // The limits are set before open() so that the new session starts with them.
            connection->setTimeLimits(limits);
            connection->open();
        }
    }

    // Cycles until the change log is empty (a few at most), then the destination's rows.
    std::string carriedAfterCycles()
    {
        // Runs no cycle when the log is already empty, and three at most, so a record that can
        // never be applied fails the check below instead of looping for ever.
        for (int cycle = 0; cycle < 3 && pendingIds() != "NULL"; ++cycle)
            replicator->runCycle(scripted);
        EXPECT_EQ(pendingIds(), "NULL");
        return onDestination("SELECT id, v FROM a ORDER BY id");
    }

    // An insert, an update, a delete and an insert, before the servers change.
    static void addChangesOfEveryKind()
    {
        // Only rows 1, 2, 4 and 5 get a record. Row 2 changes from velho to novo, row 5
        // disappears, rows 1 and 4 arrive, and row 3 stays behind because nothing announces it.
        onOrigin("INSERT INTO a VALUES (4, 'a4'); UPDATE a SET v = 'novo' WHERE id = 2;");
        onDestination("INSERT INTO a VALUES (2, 'velho'), (5, 'apagar');");
        record("I", "a", "id", "1");
        record("U", "a", "id", "2");
        record("D", "a", "id", "5", "v", "apagar");
        record("I", "a", "id", "4");
    }

    // Takes the replicator as a parameter because one test brings its own, built on connections of
    // another user. Expects addChangesOfEveryKind() to have run first: four records, hence the
    // count 004.
    void expectEveryChangeCommitted(replication::Replicator& engine)
    {
        engine.runCycle(view);
        EXPECT_EQ(view.statusOf(StatusLine::Registros), "004");
        // Seen from other sessions, so only what was committed counts.
        EXPECT_EQ(onDestination("SELECT id, v FROM a ORDER BY id"), "1\ta1\n2\tnovo\n4\ta4\n");
        EXPECT_EQ(pendingIds(), "NULL");
    }

    // Asks over the connection itself, since CONNECTION_ID() names the session that runs it. The
    // query also counts as activity, so a test that waits for an idle session to be dropped must
    // read the id before the wait.
    static std::string sessionId(db::Connection& connection)
    {
        db::Statement query(connection, "qryId");
        query.setText("SELECT CONNECTION_ID()");
        query.open();
        return query.value(0).bytesValue();
    }

    // Goes through the server helper and not through the watched connection, so polling does not
    // keep that session awake. The helper ends a row with a newline, hence the comparison with 0
    // and a line break.
    static bool sessionGone(testsupport::MariaDbServer& server, const std::string& id)
    {
        return server.sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) == "0\n";
    }

    ScriptedView scripted;
};

TEST_F(CycleFaultsTest, ReconfiguredConnectionsRunNothingMoreOfTheOldCycle)
{
    for (const char* id : {"1", "2", "3"})
        record("I", "a", "id", id);
    // Other servers behind the same connections: their own log, their own rows.
    testsupport::recreateDatabase(origin(), "outra");
    testsupport::recreateDatabase(destination(), "outra");
    // The log ids repeat 1 to 3 and rows 2 and 3 exist here too. If the old cycle went on, it
    // would remove a record or copy a row here, and the checks at the end would see it.
    origin().sql(std::string("CREATE TABLE replicacaodb LIKE beleza.replicacaodb;") + kTable +
                     "INSERT INTO a VALUES (2, 'outro2'), (3, 'outro3');"
                     "INSERT INTO replicacaodb (id, tipo, tabela, campo, dados) VALUES"
                     " (1, 'I', 'nada', 'id', '9'), (2, 'I', 'nada', 'id', '9'), (3, 'I', 'nada', 'id', '9');",
                 "outra");
    destination().sql(kTable, "outra");
    int eventsRun = 0;
    scripted.onProcessEvents = [&] {
        // "Salvar" handled after the first record: both connections now point at "outra".
        if (++eventsRun != 2)
            return;
        for (auto [connection, server] :
             {std::pair{origem.get(), &origin()}, std::pair{destino.get(), &destination()}}) {
            connection->configure({.endereco = server->host(),
                                   .porta = std::to_string(server->port()),
                                   .banco = "outra",
                                   .usuario = "root",
                                   .senha = server->rootPassword()});
            // Both connections are open again when the handler returns, so the cycle cannot stop
            // merely because it finds them closed.
            connection->open();
        }
    };
    replicator->runCycle(scripted);
    EXPECT_EQ(pendingIds(), "2,3") << "the old records wait for their own servers";
    EXPECT_EQ(origin().sql("SELECT GROUP_CONCAT(id ORDER BY id) FROM replicacaodb", "outra"), "1,2,3\n");
    EXPECT_EQ(destination().sql("SELECT COUNT(*) FROM a", "outra"), "0\n");
    EXPECT_EQ(scripted.statusOf(StatusLine::Registros), "001");
}

TEST_F(CycleFaultsTest, EndingTheProgramStopsTheCycleAfterTheRecordInProgress)
{
    const struct {
        int eventsBeforeEnd;  // 1: while the cycle begins; 2: after the first record
        const char* pending;
        const char* carried;
    } cases[] = {{1, "1,2,3", "0\n"}, {2, "2,3", "1\n"}};
    for (const auto& c : cases) {
        onOrigin("DELETE FROM replicacaodb");
        onDestination("DELETE FROM a");
        // The ids are written out because DELETE does not reset an AUTO_INCREMENT counter, and the
        // second round expects the same numbers as the first.
        for (const char* id : {"1", "2", "3"})
            onOrigin(std::string("INSERT INTO replicacaodb (id, tipo, tabela, campo, dados) VALUES (") + id +
                     ", 'I', 'a', 'id', '" + id + "')");
        int eventsRun = 0;
        scripted.ending = false;
        // With eventsBeforeEnd 2, the first call compares 1 >= 2 and the cycle goes on; the second
        // compares 2 >= 2 and ends it. By then record 1 has been copied and removed, which leaves
        // 2,3 pending and one row carried.
        scripted.onProcessEvents = [&] { scripted.ending = ++eventsRun >= c.eventsBeforeEnd; };
        replicator->runCycle(scripted);
        EXPECT_EQ(pendingIds(), c.pending) << c.eventsBeforeEnd;
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), c.carried) << c.eventsBeforeEnd;
    }
}

TEST_F(CycleFaultsTest, ServersStartedWithAutocommitOffGetEveryChangeCommitted)
{
    // Done while autocommit is still on. Afterwards these plain statements would need a COMMIT of
    // their own to be seen by other sessions.
    addChangesOfEveryKind();
    // Declared before the options change, so the servers get their normal start back even if
    // something below throws. The options are cleared first because they take effect at the
    // restart.
    struct Restore {
        ~Restore()
        {
            for (auto* server : {&origin(), &destination()}) {
                server->setExtraOptions({});
                server->restart();
            }
        }
    } restore;
    for (auto* server : {&origin(), &destination()}) {
        server->setExtraOptions({"--autocommit=0"});
        server->restart();
    }
    // The restart ended the earlier sessions. The new ones begin with autocommit off, which is the
    // state under test.
    origem->open();
    destino->open();
    expectEveryChangeCommitted(*replicator);
}

TEST_F(CycleFaultsTest, SessionsThatTheServersStartWithAutocommitOffGetEveryChangeCommitted)
{
    addChangesOfEveryKind();
    // init_connect runs for every user without SUPER; root would skip it.
    struct Restore {
        ~Restore()
        {
            for (auto* server : {&origin(), &destination()})
                server->sql("SET GLOBAL init_connect = ''; DROP USER IF EXISTS 'app'@'%';");
        }
    } restore;
    // The grant covers one database only and so does not include SUPER, which is a global
    // privilege. Without that limit init_connect would be skipped and the sessions would start
    // with autocommit on.
    for (auto* server : {&origin(), &destination()})
        server->sql(
            "CREATE USER 'app'@'%' IDENTIFIED BY 'app-senha'; GRANT ALL ON beleza.* TO 'app'@'%';"
            "SET GLOBAL init_connect = 'SET autocommit=0';");
    // Returns the connection configured but still closed; the caller opens it once init_connect is
    // in place.
    auto asApp = [](testsupport::MariaDbServer& server, const char* name) {
        auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
        connection->configure({.endereco = server.host(),
                               .porta = std::to_string(server.port()),
                               .banco = kDatabase,
                               .usuario = "app",
                               .senha = "app-senha"});
        return connection;
    };
    auto appOrigem = asApp(origin(), "Origem");
    auto appDestino = asApp(destination(), "Destino");
    appOrigem->open();
    appDestino->open();
    // Declared after the two connections it is built on, so it is destroyed before them.
    replication::Replicator appReplicator(*appOrigem, *appDestino);
    expectEveryChangeCommitted(appReplicator);
}

TEST_F(CycleFaultsTest, AServerThatStopsAnsweringEndsTheCycleWithALostConnection)
{
    enum class Point { ChangeLogRead, RowCopy, RecordRemoval };
    const struct {
        Point point;
        const char* name;
    } cases[] = {{Point::ChangeLogRead, "change-log read"},
                 {Point::RowCopy, "row copy"},
                 {Point::RecordRemoval, "record removal"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onOrigin("DELETE FROM replicacaodb");
        onDestination("DELETE FROM a");
        record("I", "a", "id", "1");
        record("I", "a", "id", "2");
        // The sessions are opened while both servers still answer; the chosen one is suspended
        // only later.
        reopenWith({2s, 2s, 2s});
        // A fresh view drops the hooks and log lines of the previous round.
        scripted = ScriptedView();
        // Only the row copy is stopped at the destination. The change log is read from the origin
        // and its records are removed there, so the other two points suspend the origin.
        testsupport::MariaDbServer& stopped = c.point == Point::RowCopy ? destination() : origin();
        ResumeOnExit resume{stopped};
        bool stopDone = false;
        // std::exchange returns the old value, so the first call suspends and later ones do
        // nothing. The hook stays installed while carriedAfterCycles() runs more cycles, and a
        // second suspension would stall them.
        auto stopOnce = [&] {
            if (!std::exchange(stopDone, true))
                stopped.suspend();
        };
        if (c.point == Point::ChangeLogRead)
            stopOnce();
        else if (c.point == Point::RowCopy)
            scripted.onPause = stopOnce;
        else
            scripted.onCounted = stopOnce;

        const auto began = std::chrono::steady_clock::now();
        bool lost = false;
        try {
            replicator->runCycle(scripted);
        } catch (const db::DbError& error) {
            lost = error.lostConnection();
        }
        const auto took = std::chrono::steady_clock::now() - began;
        // The two sides end differently. A lost destination is logged and noted on the connection,
        // while a lost origin leaves runCycle as a DbError whose lostConnection() is true.
        if (c.point == Point::RowCopy) {
            // Logged with the record's statement, the destination given up as lost.
            EXPECT_EQ(scripted.log.size(), 2);
            EXPECT_FALSE(destino->connected());
        } else {
            EXPECT_TRUE(lost);
        }
        // Without limits the cycle would wait for ever; with them it ends in seconds.
        EXPECT_LT(took, 60s);
        // Needed here, not just in the destructor, because the following cycles and queries use
        // this server within the same round.
        stopped.resume();
        EXPECT_EQ(carriedAfterCycles(), "1\ta1\n2\ta2\n");
    }
}

TEST_F(CycleFaultsTest, SessionsTheServersDroppedWhileIdleAreOpenedAgainSilently)
{
    struct Restore {
        ~Restore()
        {
            for (auto* server : {&origin(), &destination()})
                server->sql("SET GLOBAL wait_timeout = DEFAULT");
        }
    } restore;
    for (auto* server : {&origin(), &destination()})
        server->sql("SET GLOBAL wait_timeout = 2");
    // Opened after the change because a session takes its wait_timeout from the global value when
    // it starts; sessions already open would keep the old one.
    origem->open();
    destino->open();
    record("I", "a", "id", "1");
    replicator->runCycle(view);
    // Read after the cycle, so these are the sessions it left open. The wait below watches for
    // exactly these two to vanish.
    const std::string origemId = sessionId(*origem), destinoId = sessionId(*destino);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!sessionGone(origin(), origemId) || !sessionGone(destination(), destinoId)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    // Stops the test if a session outlived the wait, since the next cycle would then have nothing
    // to open again and its silence would prove nothing.
    ASSERT_TRUE(sessionGone(origin(), origemId) && sessionGone(destination(), destinoId));
    record("I", "a", "id", "2");
    record("I", "a", "id", "3");
    EXPECT_NO_THROW(replicator->runCycle(view));
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "3\n");
}

TEST_F(CycleFaultsTest, ACopyThatLosesTheDestinationDoesNotReopenItToRollBack)
{
    const char* table = "CREATE TABLE g (id INT PRIMARY KEY, grupo INT, v VARCHAR(10));";
    onOrigin(std::string(table) + "INSERT INTO g VALUES (1, 7, 'x'), (2, 7, 'y');");
    onDestination(std::string(table) + "INSERT INTO g VALUES (1, 7, 'a'), (2, 7, 'b');");
    // One record covers both rows, because the key field is grupo and both hold 7. The copy
    // therefore needs two updates, and the lock lets the first through and holds the second.
    record("U", "g", "grupo", "7");
    reopenWith({2s, 2s, 2s});
    // Another session holds row 2, so the copy's second update waits past the read limit.
    auto holder = testsupport::connectionTo(destination(), kDatabase, "Bloqueio");
    db::Statement hold(*holder, "qryBloqueio");
    // The row lock lasts as long as this transaction, so holder must stay open and idle until the
    // ROLLBACK further down.
    for (const char* sql : {"START TRANSACTION", "SELECT * FROM g WHERE id = 2 FOR UPDATE"}) {
        hold.setText(sql);
        hold.open();
    }
    replicator->runCycle(view);
    // Frees row 2. Without it the next cycle would run into the same wait and the record would
    // stay pending.
    hold.setText("ROLLBACK");
    hold.execute();
    ASSERT_EQ(view.log.size(), 2);
    EXPECT_TRUE(view.log.front().startsWith(destinationSide() + QLatin1String(db::kErrorTag)))
        << view.log.front().toStdString();
    EXPECT_FALSE(destino->connected()) << "opened again only to roll back what the server dropped";
    EXPECT_EQ(pendingIds(), "1");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT v FROM g ORDER BY id"), "x\ny\n");
}

TEST_F(CycleFaultsTest, KeysThatAreNotTextTravelAsTheirExactBytes)
{
    // The byte FF never occurs in UTF-8, and C3 28 is a broken sequence, so neither key survives a
    // conversion to text and back. The log columns become VARBINARY so that the log itself can
    // hold them.
    onOrigin(
        "ALTER TABLE replicacaodb MODIFY dados VARBINARY(255), MODIFY dados2 VARBINARY(255);"
        "CREATE TABLE k (id BINARY(4) PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO k VALUES (0xFF000102, 'um'), (0xC328FE00, 'dois');"
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('I', 'k', 'id', 0xFF000102);"
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2)"
        " VALUES ('D', 'k', 'id', 0xC328FE00, 'v', 'velho');"
        // a delete whose second key is the one without text form
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2)"
        " VALUES ('D', 'k2', 'a', '1', 'b', 0xFF00C328);");
    // Each table has a near twin of the key to be deleted: C3280000 beside C328FE00, and FE00C328
    // beside FF00C328. A key altered on the way would remove the wrong row or none.
    onDestination(
        "CREATE TABLE k (id BINARY(4) PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO k VALUES (0xC328FE00, 'velho'), (0xC3280000, 'velho');"
        "CREATE TABLE k2 (a INT, b VARBINARY(4), PRIMARY KEY (a, b));"
        "INSERT INTO k2 VALUES (1, 0xFF00C328), (1, 0xFE00C328);");
    replicator->runCycle(view);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(onDestination("SELECT HEX(id), v FROM k ORDER BY id"), "C3280000\tvelho\nFF000102\tum\n");
    EXPECT_EQ(onDestination("SELECT a, HEX(b) FROM k2"), "1\tFE00C328\n");
    EXPECT_EQ(pendingIds(), "NULL");
}

TEST_F(CycleFaultsTest, AnOriginLostInTheMiddleOfAStreamedCopyIsLoggedWithItsTextAndMarkedLost)
{
    // The origin's rows come from a view that stops at one row far into the result, so
    // the copy has read part of the stream when its session ends.
    onOrigin(
        "CREATE TABLE grande_base (id INT PRIMARY KEY, grupo INT, v INT);"
        "INSERT INTO grande_base SELECT seq, 1, seq FROM seq_1_to_20000;"
        "CREATE VIEW grande AS SELECT id, grupo, v + IF(id = 15000, SLEEP(60), 0) AS v FROM grande_base;");
    onDestination("CREATE TABLE grande (id INT PRIMARY KEY, grupo INT, v INT);");
    const struct {
        const char* name;
        bool killServer;
    } cases[] = {{"the session killed", false}, {"the server killed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onDestination("DELETE FROM grande");
        view.log.clear();
        origem->open();
        // Waits for the moment when the view is inside SLEEP, which the process list shows as User
        // sleep. The polling query also contains the word grande but is not itself sleeping, so it
        // does not find itself.
        std::thread ender([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            std::string id;
            while (id.empty() && std::chrono::steady_clock::now() < deadline) {
                id =
                    trimmed(origin().sql("SELECT ID FROM information_schema.PROCESSLIST"
                                         " WHERE STATE = 'User sleep' AND INFO LIKE '%grande%'"));
                if (id.empty())
                    std::this_thread::sleep_for(20ms);
            }
            if (c.killServer)
                ::kill(origin().pid(), SIGKILL);
            else if (!id.empty())
                origin().sql("KILL " + id);
        });
        // Called directly, without a cycle or a log record. All 20000 rows have grupo 1, so this
        // one call streams the whole view.
        replicator->Replicar(view, "grande", "grupo", "I", "1", "999", "", "");
        // The thread must be joined before the restart, which would otherwise race with its kill,
        // and before it goes out of scope, which would end the program.
        ender.join();
        if (c.killServer)
            origin().restart();
        ASSERT_EQ(view.log.size(), 2) << view.log.join('\n').toStdString();
        // The library's own text after the tag, where the tag alone used to stand.
        const QString tag = QStringLiteral("[Replicador][MySQL] ");
        const qsizetype at = view.log[0].indexOf(tag);
        ASSERT_GE(at, 0) << view.log[0].toStdString();
        EXPECT_FALSE(view.log[0].mid(at + tag.size()).trimmed().isEmpty()) << view.log[0].toStdString();
        EXPECT_FALSE(origem->connected());
        // Fewer than 20000 rows proves that the copy was cut short; how many had arrived is
        // deliberately left open.
        EXPECT_LT(std::stoi(onDestination("SELECT COUNT(*) FROM grande")), 20000);
    }
}

TEST_F(CycleFaultsTest, ADestinationBackAfterFailedCyclesIsSaidOnce)
{
    origem->open();
    destino->open();
    record("I", "a", "id", "1");
    destination().stop();
    struct StartAgain {
        testsupport::MariaDbServer& server;
        ~StartAgain()
        {
            // On the normal path the body has already started the server, so this acts only when
            // the test leaves early.
            if (!server.running())
                server.start();
        }
    } startAgain{destination()};
    // Closed so that the cycles have to open the connection anew and fail against the stopped
    // server. Each failure adds one log line, and the two cycles are the number named in the later
    // message.
    destino->close();
    for (int cycle = 0; cycle < 2; ++cycle)
        replicator->runCycle(view);
    ASSERT_EQ(view.log.size(), 2) << view.log.join(QLatin1Char('\n')).toStdString();
    destination().start();
    view.log.clear();
    replicator->runCycle(view);
    EXPECT_EQ(view.log.join(QLatin1Char('\n')), destinationSide() + QStringLiteral("conectado de novo após 2 ciclos"));
    // The record waited through both failed cycles and is applied in the one that finds the
    // destination again.
    EXPECT_EQ(pendingIds(), "NULL");
    view.log.clear();
    record("I", "a", "id", "2");
    replicator->runCycle(view);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CycleFaultsTest, AnOriginBackAfterFailedCyclesIsSaidOnce)
{
    origem->open();
    destino->open();
    origin().stop();
    struct StartAgain {
        testsupport::MariaDbServer& server;
        ~StartAgain()
        {
            if (!server.running())
                server.start();
        }
    } startAgain{origin()};
    origem->close();
    // Without its origin a cycle throws, whereas the failed destination cycles above were only
    // logged. The three failures still have to be counted across the exceptions, as the later
    // message names 3.
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_ANY_THROW(replicator->runCycle(view));
    origin().start();
    view.log.clear();
    replicator->runCycle(view);
    EXPECT_EQ(view.log.join(QLatin1Char('\n')), originSide() + QStringLiteral("conectado de novo após 3 ciclos"));
    view.log.clear();
    replicator->runCycle(view);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join(QLatin1Char('\n')).toStdString();
}
