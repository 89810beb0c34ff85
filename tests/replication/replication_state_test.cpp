/*
 * Checks what the replicator reports about itself: when a repeated failure is logged, how a
 * recorded state is judged, and which lines and counters a cycle leaves behind. The first tests
 * use plain values and need no database; the judging test sends its state through JSON before
 * judging it. The others change tables on an origin and a destination, enter changes with
 * record(), run whole cycles, then read the log in the view and the replicator's tracker. The log
 * is cleared before a cycle whose lines are to be counted alone. The two parameterized suites
 * repeat their test with a pause of 1 ms and of 0 ms, which selects the way changes are drained.
 */
#include "replication_fixture.h"
#include "health/state_summary.h"

#include "replication/failure_log_rule.h"
#include "health/replication_health.h"

#include <QJsonDocument>

namespace {

using replication::FailureLogRule;
using replication::Health;
using replication::ReplicationState;
using namespace std::chrono_literals;

constexpr const char* kTable = "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10));";

}  // namespace

// The pairs pin both halves of the rule. Up to 1024 only powers of two write; past it, multiples
// of 1024 do. So 1536 stays silent though it is half as much again as 1024, and 3072 writes though
// it is no power of two.
TEST(FailureLogRuleTest, WritesAtDoublingCyclesThenEvery1024th)
{
    const std::pair<int, bool> cases[] = {
        {0, false},    {1, true},     {2, true},     {3, false},    {4, true},     {5, false},   {6, false},
        {7, false},    {8, true},     {9, false},    {12, false},   {16, true},    {100, false}, {512, true},
        {513, false},  {1023, false}, {1024, true},  {1025, false}, {1536, false}, {2048, true}, {3072, true},
        {3073, false}, {4096, true},  {5000, false}, {10240, true},
    };
    for (const auto& [cycles, writes] : cases)
        EXPECT_EQ(FailureLogRule::writesAt(cycles), writes) << "failing cycle " << cycles;
}

TEST(ReplicationHealthTest, JudgesFailuresLagAndSilence)
{
    // One instant serves for building the states and for judging them. With a second clock
    // reading, the cases that sit one second past a limit could tip over on a slow run.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The first limit is for the age of the oldest pending change, the second for the time without
    // a success: 61 s of lag degrades, 301 s of silence fails.
    const replication::HealthLimits limits{std::chrono::seconds(60), std::chrono::seconds(300)};
    // The baseline lies inside the limits on all counts, so a case that alters one thing shows the
    // effect of that thing alone.
    ReplicationState healthy;
    healthy.startedAt = now.addSecs(-3600);
    healthy.lastSuccess = now.addSecs(-20);
    healthy.backlog = 3;
    healthy.oldestPendingSeconds = 10;
    healthy.takenAt = now.addSecs(-5);
    healthy.intervalMs = 20000;
    healthy.role = replication::RoleHolder{"maquina", "replicadord", 42, now.addSecs(-3600), true};

    // A case alters a copy of the baseline through its function. processGone stands apart because
    // it is handed to judgeHealth as an argument and is no part of the recorded state.
    struct Case {
        const char* what;
        std::function<void(ReplicationState&)> change;
        Health expected;
        bool processGone = false;
    };
    const Case cases[] = {
        {"healthy", [](ReplicationState&) {}, Health::Healthy},
        {"no time column", [](ReplicationState& s) { s.oldestPendingSeconds.reset(); }, Health::Healthy},
        {"lag over the limit", [](ReplicationState& s) { s.oldestPendingSeconds = 61; }, Health::Degraded},
        {"a failing record",
         [&](ReplicationState& s) {
             // One failing record is enough to degrade, even though the last success is only 20 s
             // old and the lag is under its limit.
             s.failing.push_back({"7", "t", "erro", 3, now.addSecs(-60), "erro"});
         },
         Health::Degraded},
        {"no success for too long", [&](ReplicationState& s) { s.lastSuccess = now.addSecs(-301); }, Health::Failing},
        {"never a success, started long ago", [](ReplicationState& s) { s.lastSuccess = QDateTime(); },
         Health::Failing},
        {"never a success, just started",
         [&](ReplicationState& s) {
             // With no success on record the silence is measured from the start of the service: 30
             // s here is under the 300 s limit, while the case above keeps the baseline's start of
             // 3600 s ago and fails.
             s.lastSuccess = QDateTime();
             s.startedAt = now.addSecs(-30);
         },
         Health::Healthy},
        {"a long cycle still carrying",
         [&](ReplicationState& s) {
             // A success 3000 s old would fail by itself. While a cycle runs, the last carried
             // change counts as a sign of life, and here it is 5 s old.
             s.lastSuccess = now.addSecs(-3000);
             s.cycleRunning = true;
             s.lastCarried = now.addSecs(-5);
         },
         Health::Healthy},
        {"a long cycle carrying nothing",
         [&](ReplicationState& s) {
             // The same running cycle, but its last carried change is 400 s old, over the 300 s
             // limit: being in a cycle does not excuse silence.
             s.lastSuccess = now.addSecs(-3000);
             s.cycleRunning = true;
             s.lastCarried = now.addSecs(-400);
         },
         Health::Failing},
        {"the last cycle failed", [](ReplicationState& s) { s.lastCycleFailure = "Can't connect"; }, Health::Degraded},
        {"the service's process is gone", [](ReplicationState&) {}, Health::Failing, true},
        // Two intervals of 20 s and the margin of 60 s: 100 s.
        {"a state written 100 s ago", [&](ReplicationState& s) { s.takenAt = now.addSecs(-100); }, Health::Healthy},
        {"a state written 101 s ago", [&](ReplicationState& s) { s.takenAt = now.addSecs(-101); }, Health::Failing},
        {"a state without its interval, 1261 s old",
         [&](ReplicationState& s) {
             // An interval of 0 gives nothing to derive the staleness limit from, yet a state this
             // old must still be found stale and not be trusted for lack of a number.
             s.intervalMs = 0;
             s.takenAt = now.addSecs(-1261);
         },
         Health::Failing},
        {"another copy holds the role",
         [&](ReplicationState& s) {
             // Standby is a verdict of its own: this copy is idle because another one works. It
             // still comes with a reason, as the check at the end of the loop demands.
             s.role = replication::RoleHolder{"outra", "replicador", 7, now, false};
         },
         Health::Standby},
        {"the role is free", [&](ReplicationState& s) { s.role = replication::RoleHolder{}; }, Health::Healthy},
        // A holder's expiry lies at most a lease and the margin ahead; further, no copy wrote it.
        {"another copy's expiry a lease and the margin ahead",
         [&](ReplicationState& s) {
             // 55 s is the furthest expiry still believed, and the forged case below goes one
             // second beyond it, so the two fix the boundary from both sides.
             s.role = replication::RoleHolder{"outra", "replicador", 7, now, false, std::chrono::seconds(55)};
         },
         Health::Standby},
        {"a forged far-future lease naming another copy",
         [&](ReplicationState& s) {
             // Past the bound the row is not accepted as another copy's role, so the verdict is
             // Degraded. Standby would make an idle replicator look normal.
             s.role = replication::RoleHolder{"outra", "replicador", 7, now, false, std::chrono::seconds(56)};
         },
         Health::Degraded},
        {"a forged far-future lease naming this copy",
         [&](ReplicationState& s) { s.role->expiresIn = std::chrono::seconds(2'300'000'000); }, Health::Degraded},
        {"standby and failing records",
         [&](ReplicationState& s) {
             // Failing records outweigh the standby verdict: records that cannot be carried must
             // show even when another copy holds the role.
             s.role = replication::RoleHolder{"outra", "replicador", 7, now, false};
             s.failing.push_back({"7", "t", "erro", 3, now.addSecs(-60), "erro"});
         },
         Health::Degraded},
    };
    for (const Case& each : cases) {
        // A fresh copy for each case keeps the changes of one from leaking into the next.
        ReplicationState state = healthy;
        each.change(state);
        // What --status judges has been through the state file.
        const ReplicationState read = replication::stateFromJson(
            QJsonDocument::fromJson(QJsonDocument(replication::toJson(state)).toJson()).object());
        const replication::HealthVerdict verdict = replication::judgeHealth(read, now, limits, each.processGone);
        EXPECT_EQ(verdict.health, each.expected) << each.what;
        // Reasons are present exactly when the verdict is not Healthy, so whoever shows a verdict
        // can count on having something to say about a bad one.
        EXPECT_EQ(verdict.reasons.empty(), each.expected == Health::Healthy) << each.what;
    }
}

// The one-line summary (the service's status line, the tray's tooltip) never calls a row that
// no copy wrote so another copy's role.
TEST(StateSummaryTest, AForgedLeaseIsNoOtherCopy)
{
    ReplicationState state;
    // An expiry 50 s ahead is within the 55 s that judgeHealth accepts, so the summary may name
    // another copy here.
    state.role = replication::RoleHolder{
        "outra", "replicador", 7, QDateTime::currentDateTimeUtc(), false, std::chrono::seconds(50)};
    EXPECT_TRUE(replication::stateSummary(state).contains("replicado por outra cópia"))
        << replication::stateSummary(state).toStdString();
    // The number is larger than a signed 32-bit integer can hold. Narrowed to 32 bits it would
    // turn negative and look like an expired lease, not an impossible one.
    state.role->expiresIn = std::chrono::seconds(2'300'000'000);
    const QString forged = replication::stateSummary(state);
    EXPECT_TRUE(forged.contains("linha do papel forjada ou danificada")) << forged.toStdString();
    EXPECT_FALSE(forged.contains("outra cópia")) << forged.toStdString();
}

// Table t with two rows exists on the origin only. Each test makes the destination's table itself,
// or leaves it out, because that table's shape decides whether a record can be carried.
class ReplicationStateTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        onOrigin(std::string(kTable) + "INSERT INTO t VALUES (1, 'um'), (2, 'dois');");
    }

    // Returns a copy, so a state kept in a variable stays as it was while later cycles move the
    // tracker on.
    ReplicationState state() const { return replicator->tracker().state(); }
};

TEST_F(ReplicationStateTest, RecordThatKeepsFailingIsLoggedAtDoublingCyclesWithItsCount)
{
    onDestination("CREATE TABLE t (id INT, v VARCHAR(10));");  // no primary key: fails every time
    // The id that record() returns is the change's own in the change log, not the key of the row.
    // The log lines and the tracker name the record by it.
    const std::string id = record("I", "t", "id", "1");
    std::vector<int> linesPerCycle;
    for (int cycle = 1; cycle <= 9; ++cycle) {
        // Clearing before each cycle makes the size below the lines of that cycle alone.
        view.log.clear();
        replicator->runCycle(view);
        linesPerCycle.push_back(static_cast<int>(view.log.size()));
    }
    // The two lines at cycles 1, 2, 4, 8; the first time with the line that the table's later
    // changes wait, from the second time on with the count line.
    EXPECT_EQ(linesPerCycle, (std::vector<int>{3, 3, 0, 3, 0, 0, 0, 3, 0}));
    const ReplicationState failing = state();
    ASSERT_EQ(failing.failing.size(), 1u);
    EXPECT_EQ(failing.failing[0].id.toStdString(), id);
    EXPECT_EQ(failing.failing[0].tabela, "t");
    // Silent cycles count too: the failure was written at cycles 1, 2, 4 and 8 only, yet the count
    // is 9.
    EXPECT_EQ(failing.failing[0].cycles, 9);
    const std::string destinationSide =
        "DESTINO " + destination().host() + ":" + std::to_string(destination().port()) + ": ";
    EXPECT_EQ(failing.failing[0].error.toStdString(),
              destinationSide + "[Replicador][RowCopy] Key fields are not defined");
    // failures adds up the failed attempts, whereas the failing list holds a single entry for the
    // record and the backlog counts it once.
    EXPECT_EQ(failing.failures, 9u);
    EXPECT_EQ(failing.backlog, 1);
    EXPECT_TRUE(failing.lastSuccess.isValid()) << "a failing record does not fail the cycle";

    // Another text is written at once, whatever the count.
    onDestination("DROP TABLE t; CREATE TABLE t (outro INT PRIMARY KEY);");
    // This is cycle 10, at which the doubling rule writes nothing. The lines appear only because
    // the error text changed, and the count goes on to 10 without starting again.
    view.log.clear();
    replicator->runCycle(view);
    ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.log[0].toStdString(),
              destinationSide + "[Replicador][RowCopy] Mapping of source to destination fields is not defined");
    // No write was refused: the statement shown is the origin's read the change ran.
    EXPECT_TRUE(view.log[1].startsWith(originSide() + "select ", Qt::CaseInsensitive)) << view.log[1].toStdString();
    EXPECT_TRUE(view.log[2].startsWith(
        QString::fromStdString(destinationSide + "O registro " + id + " da tabela t falhou em 10 ciclos")))
        << view.log[2].toStdString();

    // Carried at last: no longer failing, and said so.
    onDestination("DROP TABLE t;");
    view.log.clear();
    // With the unsuitable table gone from the destination the record goes through. The message
    // says 10 cycles because only the failed ones count, not this eleventh one.
    replicator->runCycle(view);
    EXPECT_TRUE(
        view.log.contains(QString::fromStdString("O registro " + id + " da tabela t foi transmitido após 10 ciclos.")))
        << view.log.join('\n').toStdString();
    EXPECT_TRUE(state().failing.empty());
    EXPECT_EQ(state().carried, 1u);
    EXPECT_EQ(state().backlog, 0);
}

TEST_F(ReplicationStateTest, BacklogIsCountedWithTheAgeOfTheOldestWhenTheTimeColumnIsThere)
{
    onDestination(kTable);
    onOrigin("CREATE TABLE quebrada (id INT PRIMARY KEY);");
    // Without a primary key on the destination this table's change fails in each cycle, which
    // leaves exactly one pending record to measure.
    onDestination("CREATE TABLE quebrada (id INT);");
    record("I", "quebrada", "id", "1");
    record("I", "t", "id", "1");
    // The change of t goes through although the one of quebrada, entered before it, is stuck: a
    // stuck record holds back its own table only.
    replicator->runCycle(view);
    EXPECT_EQ(state().backlog, 1);
    EXPECT_FALSE(state().oldestPendingSeconds.has_value()) << "no time column, no age";

    // Only the stuck record is left in the log at this point, so the update makes just that one 90
    // s old; the change entered next gets the current time.
    onOrigin(
        "ALTER TABLE replicacaodb ADD COLUMN criado TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3);"
        "UPDATE replicacaodb SET criado = CURRENT_TIMESTAMP(3) - INTERVAL 90 SECOND;");
    record("I", "t", "id", "2");
    replicator->runCycle(view);
    EXPECT_EQ(state().backlog, 1);
    ASSERT_TRUE(state().oldestPendingSeconds.has_value());
    EXPECT_GE(*state().oldestPendingSeconds, 90.0);
    // The upper bound leaves room for a slow run, but an age in milliseconds (90 000) or one
    // shifted by an hour's time zone (3600 s) would exceed it.
    EXPECT_LT(*state().oldestPendingSeconds, 900.0);
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM t"), "2\n");

    // An empty change log with its time column: nothing is behind, the age is 0, not unknown.
    onOrigin("DELETE FROM replicacaodb;");
    replicator->runCycle(view);
    EXPECT_EQ(state().backlog, 0);
    ASSERT_TRUE(state().oldestPendingSeconds.has_value()) << "the time column is there";
    // Zero and no value mean different things: zero says that nothing waits, while a missing value
    // says that the age cannot be known.
    EXPECT_EQ(*state().oldestPendingSeconds, 0.0);
}

TEST_F(ReplicationStateTest, CycleThatThrowsKeepsItsTextAndTheLastSuccess)
{
    // A first good cycle on an empty change log takes the role and sets the last success that the
    // failing cycle must leave alone.
    replicator->runCycle(view);
    const QDateTime success = state().lastSuccess;
    ASSERT_TRUE(success.isValid());
    ASSERT_TRUE(state().role && state().role->mine);
    // Without the change log's table the cycle cannot read its work, so it fails as a whole and
    // not for one record.
    onOrigin("DROP TABLE replicacaodb;");
    EXPECT_THROW(replicator->runCycle(view), std::exception);
    const ReplicationState failed = state();
    EXPECT_EQ(failed.lastSuccess, success);
    EXPECT_NE(failed.lastCycleFailure.indexOf("replicacaodb"), -1) << failed.lastCycleFailure.toStdString();
    // The flag must be cleared on the way out of an exception too. Left set, the health check
    // would go on judging the state as that of a running cycle.
    EXPECT_FALSE(failed.cycleRunning);
    EXPECT_GE(failed.lastCycleEnded, success);
}

TEST_F(ReplicationStateTest, RecordsLeftWhileTheDestinationIsDownFailTheCycle)
{
    onDestination(kTable);
    record("I", "t", "id", "1");
    // Nothing listens on port 1: the destination cannot be reopened.
    destino->configure({.endereco = "127.0.0.1", .porta = "1", .banco = kDatabase, .usuario = "root", .senha = ""});
    // Unlike a lost change log, an unreachable destination does not make runCycle throw. The
    // failure shows only in the state: no success, a failure text, and the record still pending.
    replicator->runCycle(view);
    EXPECT_FALSE(state().lastSuccess.isValid());
    EXPECT_NE(state().lastCycleFailure.indexOf("destination is not connected"), -1);
    EXPECT_EQ(state().backlog, 1);
}

// A record the destination refuses, through both drains (one by one, and in windows): its
// lines show the refused write on its side, that the table's later changes wait, the count with
// its side, and once it goes through, after how many cycles.
class StuckRecordLinesTest : public ReplicationFixture,
                             public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(StuckRecordLinesTest, ShowTheRefusedWriteTheWaitTheCountAndTheEnd)
{
    onOrigin(std::string(kTable) + "INSERT INTO t VALUES (1, 'um'), (2, 'dois');");
    onDestination("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(2));");  // 'dois' is too long
    replicator->setPause(GetParam());
    // The row that does not fit is entered first and the one that fits second, so the second can
    // only be held up by the order kept within the table.
    const std::string stuck = record("I", "t", "id", "2");
    record("I", "t", "id", "1");
    replicator->runCycle(view);
    ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log[0].startsWith(destinationSide())) << view.log[0].toStdString();
    EXPECT_TRUE(view.log[1].startsWith(destinationSide() + "INSERT INTO `t`")) << view.log[1].toStdString();
    EXPECT_TRUE(view.log[2].startsWith(QString::fromStdString(
        "As alterações seguintes da tabela t esperam até o registro " + stuck + " ser transmitido")))
        << view.log[2].toStdString();
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM t"), "0\n") << "the later change waits";
    view.log.clear();
    replicator->runCycle(view);
    // Still three lines, but the third is now the count: the notice that later changes wait is
    // given at the first failure only.
    ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log[2].startsWith(
        destinationSide() + QString::fromStdString("O registro " + stuck + " da tabela t falhou em 2 ciclos")))
        << view.log[2].toStdString();
    onDestination("ALTER TABLE t MODIFY v VARCHAR(10)");
    view.log.clear();
    replicator->runCycle(view);
    // Comparing the whole log shows that this is the only line: the waiting change of row 1 is
    // carried in the same cycle without a word.
    EXPECT_EQ(view.log.join('\n'),
              QString::fromStdString("O registro " + stuck + " da tabela t foi transmitido após 2 ciclos."));
    EXPECT_EQ(onDestination("SELECT v FROM t ORDER BY id"), "um\ndois\n");
}

// A pause above zero drains the records one by one, and a pause of 0 drains them in windows. The
// lambda turns the parameter into the test's name.
INSTANTIATE_TEST_SUITE_P(BothDrains, StuckRecordLinesTest, ::testing::Values(1ms, 0ms),
                         [](const auto& entry) { return entry.param.count() ? "OneByOne" : "Windowed"; });

// A column added on the origin that the destination lacks: told once per table, through both drains.
class UncopiedColumnsTest : public ReplicationFixture,
                            public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(UncopiedColumnsTest, AreToldOncePerTableWithTheirSide)
{
    onOrigin(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10), marca VARCHAR(10), cor INT);"
        "INSERT INTO t VALUES (1, 'um', 'x', 1), (2, 'dois', 'y', 2), (3, 'tres', 'z', 3);");
    onDestination("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10));");
    replicator->setPause(GetParam());
    record("I", "t", "id", "1");
    record("I", "t", "id", "2");
    replicator->runCycle(view);
    // Two changes of the same table in one cycle give one line, which names both missing columns
    // together.
    EXPECT_EQ(view.log.join('\n'),
              destinationSide() + "a tabela t não tem as colunas marca, cor; seus valores não são copiados");
    view.log.clear();
    record("I", "t", "id", "3");
    replicator->runCycle(view);
    // The notice is remembered from one cycle to the next, so a later change of the table stays
    // silent while its row is still copied.
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT v FROM t ORDER BY id"), "um\ndois\ntres\n");
}

INSTANTIATE_TEST_SUITE_P(BothDrains, UncopiedColumnsTest, ::testing::Values(1ms, 0ms),
                         [](const auto& entry) { return entry.param.count() ? "OneByOne" : "Windowed"; });
