// Repair and load whose role lapses in the middle of a chunk: another copy takes the role
// while a chunk's write waits on a row lock of the destination; once the lock is gone the
// chunk must not be committed, and nothing of it (not even the deletes of extra rows) stays.

#include "consistency/table_load.h"
#include "consistency/table_repair.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "replication_fixture.h"
#include "role/replication_role.h"
#include "support/wait_until.h"

#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// The role's limits shortened. The destination's lock waits end after two thirds of the write
// bound (4 s): longer than another copy's taking of the role takes to be noticed (a renewal,
// every second), so the chunk's write is still waiting when the role lapses.
const replication::RoleTiming kRole{.lease = 20s, .renewEvery = 1s, .writeBound = 6s, .margin = 1s, .controlLimit = 2s};

class LapsingRoleTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        role = std::make_unique<replication::ReplicationRole>("replicadord", origem->clientLibraryPath());
        role->setTiming(kRole);
        // As the commands set up their destination: bounded on the server as a cycle's.
        destino->setServerStatementLimit(kRole.writeBound);
        ASSERT_TRUE(role->hold(*origem, view));
        locker = testsupport::connectionTo(destination(), kDatabase, "Bloqueio");
    }

    void onLocker(const std::string& sql)
    {
        db::Statement statement(*locker, "qryBloqueio");
        statement.setText(sql);
        statement.execute();
    }

    bool confirmed() const
    {
        try {
            role->confirm();
            return true;
        } catch (const db::DbError&) {
            return false;
        }
    }

    // Runs `work` while the locker holds `lockedRow` of `table` (an insert not committed) on
    // the destination. Once the work's insert into the table waits for it, `meanwhile` runs,
    // another copy takes the role, and the lock goes when this copy has seen that. Returns
    // the error `work` ended with.
    std::optional<std::string> lapseWhileWaiting(
        const std::string& table, const std::string& lockedRow, const std::function<void()>& work,
        const std::function<void()>& meanwhile = [] {})
    {
        onLocker("START TRANSACTION");
        onLocker("INSERT INTO " + table + " VALUES " + lockedRow);
        std::optional<std::string> error;
        std::thread worker([&] {
            try {
                work();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        });
        // An insert of a few rows still running after 200 ms waits for the lock, and cannot
        // end before the lock goes.
        const bool waited = waitUntil(20s, [&] {
            return onDestination("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'INSERT INTO `" +
                                 table + "`%' AND TIME_MS > 200") != "0\n";
        });
        if (waited) {
            meanwhile();
            onOrigin(
                "UPDATE replicador_papel SET dono = REPEAT('f', 32), host = 'outro-servidor', programa = 'replicadord',"
                " pid = 4242, desde = UTC_TIMESTAMP(6), expira = UTC_TIMESTAMP(6) + INTERVAL 1 HOUR");
            EXPECT_TRUE(waitUntil(10s, [&] { return !confirmed(); })) << "the role did not lapse";
        }
        onLocker("ROLLBACK");
        worker.join();
        EXPECT_TRUE(waited) << "the chunk's write never waited for the lock";
        return error;
    }

    // Another copy gave the role up; this one takes it again.
    void roleBack()
    {
        onOrigin("UPDATE replicador_papel SET dono = NULL, expira = '2000-01-01 00:00:00'");
        ASSERT_TRUE(role->hold(*origem, view));
    }

    std::unique_ptr<replication::ReplicationRole> role;
    std::function<void()> confirm = [this] { role->confirm(); };
    std::unique_ptr<db::Connection> locker;
};

TEST_F(LapsingRoleTest, RepairWhoseRoleLapsesAfterAChunksDeletesLeavesEveryRow)
{
    onOrigin(
        "CREATE TABLE itens (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO itens SELECT seq, 'x' FROM seq_1_to_10");
    // Row 11 is extra and goes first; the insert of the missing row 5 then waits on the lock.
    onDestination(
        "CREATE TABLE itens (id INT PRIMARY KEY, v VARCHAR(20));"
        "INSERT INTO itens SELECT seq, 'x' FROM seq_1_to_11 WHERE seq <> 5");
    replication::VerifyOptions options;
    options.settle = 0ms;
    replication::TableRepair repair(*origem, *destino, options, confirm);
    const auto error = lapseWhileWaiting("itens", "(5, 'bloqueio')", [&] { repair.repair("itens"); });
    ASSERT_TRUE(error) << "the repair went on without the role";
    EXPECT_NE(error->find("replication role"), std::string::npos) << *error;
    EXPECT_EQ(onDestination("SELECT GROUP_CONCAT(id ORDER BY id) FROM itens"), "1,2,3,4,6,7,8,9,10,11\n");

    roleBack();
    const replication::TableReport repaired = repair.repair("itens");
    EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    EXPECT_EQ(onDestination("SELECT * FROM itens ORDER BY id"), onOrigin("SELECT * FROM itens ORDER BY id"));
}

TEST_F(LapsingRoleTest, LoadWhoseRoleLapsesMidChunkRollsItBackAndResumesWithTheRowsAsTheyAreNow)
{
    const std::string create = "CREATE TABLE carga (id INT PRIMARY KEY, v VARCHAR(20));";
    onOrigin(create + "INSERT INTO carga SELECT seq, 'antigo' FROM seq_1_to_300");
    onDestination(create);
    replication::ChunkSizing sizing;
    sizing.firstRows = sizing.minRows = sizing.maxRows = 100;
    // The second chunk's first row is locked: the chunk has read its rows and waits to write.
    const auto error = lapseWhileWaiting(
        "carga", "(101, 'bloqueio')", [&] { replication::TableLoad(*origem, *destino, sizing, confirm).load("carga"); },
        [] {
            // Meanwhile the origin changes rows of that chunk, and the other copy's cycle
            // carries the changes: on the destination, which lacks these rows, they change
            // nothing, and their records are gone.
            onOrigin("DELETE FROM carga WHERE id BETWEEN 150 AND 159; UPDATE carga SET v = 'novo' WHERE id >= 160");
        });
    ASSERT_TRUE(error) << "the load went on without the role";
    EXPECT_NE(error->find("replication role"), std::string::npos) << *error;
    EXPECT_EQ(onDestination("SELECT COUNT(*), MAX(id) FROM carga"), "100\t100\n") << "the chunk was committed";

    roleBack();
    const replication::TableReport loaded = replication::TableLoad(*origem, *destino, sizing, confirm).load("carga");
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.resumedAfter, 100u);
    const std::string rows =
        "SELECT COUNT(*), SUM(id), SUM(v = 'antigo'), SUM(v = 'novo'), SUM(CRC32(CONCAT(id, v)))"
        " FROM carga";
    EXPECT_EQ(onDestination(rows), onOrigin(rows));
}

}  // namespace
