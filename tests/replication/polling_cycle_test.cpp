/*
 * Runs whole polling cycles of the replicator between two database servers, an origin and a
 * destination, and checks what each cycle carries, keeps and shows. A test writes change records
 * at the origin, calls runCycle, then compares the destination tables, the ids still pending and
 * what the recording view collected. An applied record leaves the change log, so the pending ids
 * are the work left for the next cycle. Failures are provoked with a wrong column name, a trigger,
 * or a server killed before or during a cycle. The last two tests build their own engines to set
 * the window size.
 */
#include "replication_fixture.h"

#include "db/statement.h"

using replication::StatusLine;

namespace {

// The three tables share one shape so that their contents can be joined with UNION ALL, and a
// failure in one can be set against success in the others.
constexpr const char* kTables =
    "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));"
    "CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(10));"
    "CREATE TABLE c (id INT PRIMARY KEY, v VARCHAR(10));";

// A view whose program can be told to end.
class EndingView : public testsupport::RecordingView {
public:
    bool endRequested() const override { return ending; }
    bool ending = false;
};

}  // namespace

// Both sides get the same tables but only the origin gets rows, so a row found at the destination
// was either copied by a record or put there by the test itself.
class PollingCycleTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        onOrigin(std::string(kTables) +
                 "INSERT INTO a VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');"
                 "INSERT INTO b VALUES (1, 'b1'); INSERT INTO c VALUES (1, 'c1');");
        onDestination(kTables);
    }
};

// With nothing to carry, the check time is the one status line written, and the program's events
// are still let run once.
TEST_F(PollingCycleTest, EmptyChangeLogOnlyStampsTheCheckTime)
{
    replicator->runCycle(view);
    EXPECT_FALSE(view.statusOf(StatusLine::Verificacao).isEmpty());
    EXPECT_EQ(view.status.size(), 1u);
    EXPECT_TRUE(view.log.isEmpty());
    EXPECT_TRUE(view.pauses.empty());
    EXPECT_EQ(view.eventsLetRun, 1);
}

// Record 2 names a column that does not exist and fails, while 1 and 3 are applied, which gives
// the count 002. The three log lines all belong to that single failure, and only id 2 stays
// pending.
TEST_F(PollingCycleTest, FailedRecordOfOneTableDoesNotStopTheOthers)
{
    record("I", "a", "id", "1");
    record("I", "b", "nao_existe", "1");
    record("I", "c", "id", "1");
    replicator->runCycle(view);
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "002");
    EXPECT_EQ(view.log.size(), 3);
    EXPECT_EQ(onDestination("SELECT v FROM a UNION ALL SELECT v FROM b UNION ALL SELECT v FROM c"), "a1\nc1\n");
    EXPECT_EQ(pendingIds(), "2");
}

TEST_F(PollingCycleTest, LaterChangesOfAFailedTableWaitForTheNextCycleInOrder)
{
    // A failed delete must not be overtaken by the re-insert of the same key.
    onDestination("INSERT INTO a VALUES (2, 'velho');");
    record("I", "a", "id", "1");
    record("D", "a", "id", "2", "v", "velho");
    record("I", "a", "id", "3");
    record("I", "b", "id", "1");
    onDestination(
        "CREATE TRIGGER trava BEFORE DELETE ON a FOR EACH ROW"
        " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'apagar recusado'");
    replicator->runCycle(view);
    // The hold goes by table, not by key: record 3 concerns id 3, yet it waits because record 2 of
    // the same table failed. Record 4 belongs to b and goes through.
    EXPECT_EQ(pendingIds(), "2,3");
    EXPECT_EQ(view.log.size(), 3) << "the held record is neither tried nor logged";
    // One pause each for records 1, 2 and 4; a failed record is paused after like an applied one,
    // a held record is not.
    EXPECT_EQ(view.pauses.size(), 3u);

    onDestination("DROP TRIGGER trava");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT * FROM a ORDER BY id"), "1\ta1\n3\ta3\n");
    // The count runs on across cycles: two records in the first and two in the second.
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "004");
}

TEST_F(PollingCycleTest, OriginDownFailsTheCycleAndTheNextCycleAfterItsReturnAppliesEverything)
{
    record("I", "a", "id", "1");
    // This cycle leaves the replicator with an origin session in use, so the first cycle after the
    // kill meets a lost session and the second a failing open.
    replicator->runCycle(view);
    record("I", "a", "id", "2");
    origin().kill();
    EXPECT_THROW(replicator->runCycle(view), std::exception);
    EXPECT_THROW(replicator->runCycle(view), std::exception) << "still down: the next open fails too";
    origin().restart();
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "2\n");
}

TEST_F(PollingCycleTest, DestinationLostMidCycleKeepsTheRestAndTheNextCycleReconnects)
{
    for (const char* id : {"1", "2", "3"})
        record("I", "a", "id", id);
    record("I", "b", "id", "1");
    bool killed = false;
    // The kill happens from inside the cycle, when the events are let run after the first counted
    // record. The count stays at 001 from then on, so the flag is what keeps a later call from
    // killing the server again.
    view.onProcessEvents = [&] {
        if (view.statusOf(StatusLine::Registros) == "001" && !killed) {
            killed = true;
            destination().kill();
        }
    };
    replicator->runCycle(view);
    EXPECT_EQ(view.log.size(), 2) << "one error for the record in flight: " << view.log.join('\n').toStdString();
    EXPECT_FALSE(destino->connected());
    // Record 4 is of table b, which had no failure of its own; losing the connection keeps the
    // rest of the log, not just the table being worked on.
    EXPECT_EQ(pendingIds(), "2,3,4");

    destination().restart();
    view.log.clear();
    replicator->runCycle(view);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "3\n");
}

TEST_F(PollingCycleTest, DestinationStillDownIsOneLinePerCycleAndNoPause)
{
    record("I", "a", "id", "1");
    record("I", "b", "id", "1");
    destination().kill();
    // Closing the session as well makes the cycle start out disconnected, unlike the loss in
    // mid-cycle. No record is tried then, so there is one line for the cycle rather than one for
    // each record.
    destino->close();
    replicator->runCycle(view);
    EXPECT_EQ(view.log.size(), 1) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.pauses.empty());
    EXPECT_EQ(pendingIds(), "1,2");
    destination().restart();
}

TEST_F(PollingCycleTest, WindowedCycleCarriesWhatAWholeReadCarriesAndHoldsAFailedTableAcrossWindows)
{
    // With windows of two, the failure of a's first record (a column that does not exist)
    // falls in the first window and a's later records in the second and third: they stay
    // held, as in a single read.
    const struct {
        const char* name;
        size_t window;
    } cases[] = {{"whole log in one window", replication::ChangeLog::kWindowRecords},
                 {"windows of two", 2},
                 {"windows of one", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TRUNCATE starts the ids again at 1, which lets every case expect the same pending ids.
        // In windows of two the log splits into 1,2 then 3,4 then 5, with table a's records at 1,
        // 3 and 5.
        onOrigin("TRUNCATE TABLE replicacaodb");
        onDestination("DELETE FROM a; DELETE FROM b; DELETE FROM c;");
        record("I", "a", "nao_existe", "1");
        record("I", "b", "id", "1");
        record("I", "a", "id", "2");
        record("I", "c", "id", "1");
        record("I", "a", "id", "3");
        // A new engine and view for each case keep failures, counts and log lines of the case
        // before out of this one.
        replication::Replicator engine(*origem, *destino);
        engine.setPause(std::chrono::milliseconds(0));
        engine.setWindowSize(c.window);
        testsupport::RecordingView cycleView;
        engine.runCycle(cycleView);
        EXPECT_EQ(pendingIds(), "1,3,5");
        EXPECT_EQ(cycleView.log.size(), 3) << cycleView.log.join('\n').toStdString();
        EXPECT_EQ(onDestination("SELECT v FROM a UNION ALL SELECT v FROM b UNION ALL SELECT v FROM c"), "b1\nc1\n");
    }
}

TEST_F(PollingCycleTest, StopBetweenWindowsReadsNoFurtherWindow)
{
    // The stop comes with the last record of the first window. Each window begins with
    // one SET of its bounds on the engine's origin session, which the session counts.
    auto boundsSet = [this] {
        db::Statement status(*origem, "qryStatus");
        status.setText("SHOW SESSION STATUS LIKE 'Com_set_option'");
        status.open();
        return std::stoi(status.value(1).bytesValue());
    };
    const struct {
        const char* name;
        bool reconfigure;
    } cases[] = {{"the program ends", false}, {"a connection is configured anew", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onOrigin("DELETE FROM replicacaodb; DELETE FROM a WHERE id > 3;");
        for (const char* id : {"1", "2", "3"})
            record("I", "a", "id", id);
        replication::Replicator engine(*origem, *destino);
        engine.setPause(std::chrono::milliseconds(0));
        engine.setWindowSize(2);
        EndingView cycleView;
        bool ending = false;
        // Three records in windows of two: the stop comes at count 002, and record 3 would need a
        // second window. In the second case rows 1 and 2 are already at the destination, but an
        // insert whose key exists still counts, so 002 is reached again.
        cycleView.onProcessEvents = [&] {
            if (cycleView.statusOf(StatusLine::Registros) != "002" || ending)
                return;
            ending = true;
            // The settings point at the running destination server, so it is the configure call
            // during the cycle that must end it, not an unreachable target.
            if (c.reconfigure)
                destino->configure({.endereco = destination().host(),
                                    .porta = std::to_string(destination().port()),
                                    .banco = kDatabase,
                                    .usuario = "root",
                                    .senha = destination().rootPassword()});
            else
                cycleView.ending = true;
        };
        const int before = boundsSet();
        engine.runCycle(cycleView);
        EXPECT_EQ(boundsSet() - before, 1) << "one window read";
        EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM replicacaodb"), "1\n") << "the first window's records removed";
        destino->open();
    }
}
