#include "replication_fixture.h"
#include "short_role.h"

#include "db/db_error.h"
#include "db/statement.h"
#include "support/wait_until.h"

#include <chrono>
#include <exception>
#include <thread>

// The role lapsing in the middle of a change: its renewals held back (the role's row locked
// by another session, as a backup's lock or an administrator's long transaction does) past
// the margin while the cycle stands at one point of a change. The change stops there; the
// destination session stays in step, so the next cycle carries the change and the ones after.

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

using testsupport::kShortRole;

// Where the cycle is held while the role lapses, and by what: a lock on the origin that the
// cycle's origin session waits for, shown in the server's process list as `state`.
struct HoldPoint {
    const char* name;
    const char* hold;
    const char* release;
    const char* state;
};

// The change's table is a view on the origin, so that its rows can be held back in the middle
// (a user lock taken and let go at row 1200): the destination's definition is read by then, and
// the first group of rows (1000) written, the next write still to come.
constexpr const char* kPointLock = "replicador_ponto";

void execute(db::Connection& connection, const std::string& sql)
{
    db::Statement statement(connection, "qryTeste");
    statement.setText(sql);
    statement.execute();
}

}  // namespace

class RoleLapseInAChangeTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        replicator->role().setTiming(kShortRole);
        destino->setServerStatementLimit(kShortRole.writeBound);
        replicator->setPause(0ms);
        onOrigin(std::string("CREATE TABLE base (id INT PRIMARY KEY, grupo INT, v VARCHAR(250));"
                             "CREATE VIEW a AS SELECT id, grupo, v FROM base WHERE IF(id = 1200, GET_LOCK(CONCAT('") +
                 kPointLock + "', LEFT(v, 0)), 60) >= 0 AND RELEASE_LOCK('" + kPointLock + "') >= 0, TRUE);");
        onDestination("CREATE TABLE a (id INT PRIMARY KEY, grupo INT, v VARCHAR(250));");
    }

    bool roleConfirms() const
    {
        try {
            replicator->role().confirm();
            return true;
        } catch (const db::DbError&) {
            return false;
        }
    }

    static int originSessionsIn(const std::string& state)
    {
        return std::stoi(onOrigin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = '" + state + "'"));
    }

    static bool carried()
    {
        return pendingIds() == "NULL" &&
               onDestination("SELECT * FROM a ORDER BY id") == onOrigin("SELECT * FROM base ORDER BY id");
    }

    static std::string rowsSaying(const std::string& word)
    {
        return "SELECT seq, 1, CONCAT('" + word + " ', REPEAT('x', 200)) FROM seq_1_to_1500";
    }

    std::string logText() const { return view.log.join("\n").toStdString(); }
};

TEST_F(RoleLapseInAChangeTest, AChangeCutByALapsingRoleIsCarriedByTheNextCycleAndTheSessionStaysInStep)
{
    const std::vector<HoldPoint> points = {
        {"before the definition query", "LOCK TABLES replicacaodb WRITE", "UNLOCK TABLES",
         "Waiting for table metadata lock"},
        {"between the definition query and its answer", "LOCK TABLES base WRITE", "UNLOCK TABLES",
         "Waiting for table metadata lock"},
        {"after the answer and a first write, before the next write", "DO GET_LOCK('replicador_ponto', 0)",
         "DO RELEASE_LOCK('replicador_ponto')", "User lock"},
    };
    bool first = true;
    // Nothing of the change lands, one by one as in a window: a change alone has a transaction
    // of its own (the fence's), which a lapse leaves uncommitted.
    for (const std::chrono::milliseconds pause : {1ms, 0ms})
        for (const HoldPoint& point : points) {
            SCOPED_TRACE(point.name);
            SCOPED_TRACE(pause.count() ? "one by one" : "windowed");
            if (!first) {
                replicator.reset();  // before the connections it uses
                SetUp();
            }
            first = false;
            replicator->setPause(pause);
            onOrigin("INSERT INTO base " + rowsSaying("um") + ";");
            record("I", "a", "grupo", "1");
            replicator->runCycle(view);  // takes the role and makes the role's table
            ASSERT_TRUE(carried()) << logText();
            onOrigin("REPLACE INTO base " + rowsSaying("dois") + ";");
            const std::string id = record("U", "a", "grupo", "1");

            auto holder = testsupport::connectionTo(origin(), kDatabase, "Ponto");
            auto blocker = testsupport::connectionTo(origin(), kDatabase, "Bloqueio");
            execute(*holder, point.hold);
            std::exception_ptr failure;
            std::thread cycle([&] {
                try {
                    replicator->runCycle(view);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            const bool held = waitUntil(30s, [&] { return originSessionsIn(point.state) == 1; });
            // Renewals are held back from here on: the gate closes a margin and a write bound
            // before the lease would end on the server.
            execute(*blocker, "START TRANSACTION");
            execute(*blocker, "SELECT * FROM replicador_papel FOR UPDATE");
            const bool lapsed = waitUntil(kShortRole.lease + 10s, [&] { return !roleConfirms(); });
            execute(*holder, point.release);
            cycle.join();
            ASSERT_TRUE(held) << "the cycle never stood at the point";
            ASSERT_TRUE(lapsed) << "the gate never closed";
            EXPECT_FALSE(failure) << "the cycle failed";
            EXPECT_EQ(pendingIds(), id) << "the change went on after the role lapsed";
            EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a WHERE v LIKE 'dois%'"), "0\n");

            execute(*blocker, "ROLLBACK");
            view.log.clear();
            replicator->runCycle(view);
            EXPECT_TRUE(carried()) << "the next cycle did not carry the change:\n" << logText();
            onOrigin("REPLACE INTO base " + rowsSaying("tres") + "; INSERT INTO base VALUES (1501, 2, 'quatro');");
            record("U", "a", "grupo", "1");
            record("I", "a", "grupo", "2");
            replicator->runCycle(view);
            EXPECT_TRUE(carried()) << "a later change was not carried:\n" << logText();
        }
}
