// TIMESTAMPs between servers kept in different time zones: a column with fractions of a second
// and a key, carried by the cycle (inserts, updates, deletes logged as the origin's triggers
// log them, in the origin's zone), compared by verify and written back by repair. Each instant
// arrives unchanged.

#include "consistency/table_repair.h"
#include "consistency/table_verifier.h"
#include "replication_fixture.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using replication::TableReport;

struct Zones {
    const char* origin;
    const char* destination;
};

const char* const kTables =
    "CREATE TABLE momento (id INT PRIMARY KEY, quando TIMESTAMP(3) NULL, v INT);"
    "CREATE TABLE marca (quando TIMESTAMP(3) NOT NULL PRIMARY KEY, v INT);"
    "CREATE TABLE instante (quando TIMESTAMP NOT NULL PRIMARY KEY, v INT);";

}  // namespace

class TimeZoneTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        originZone_ = trimmed(origin().sql("SELECT @@GLOBAL.time_zone"));
        destinationZone_ = trimmed(destination().sql("SELECT @@GLOBAL.time_zone"));
    }
    void TearDown() override
    {
        replicator.reset();
        origem.reset();
        destino.reset();
        origin().sql("SET GLOBAL time_zone = '" + originZone_ + "'");
        destination().sql("SET GLOBAL time_zone = '" + destinationZone_ + "'");
    }

    // The servers' own zones set, then the databases, connections and engine made afresh.
    void startIn(const Zones& zones)
    {
        replicator.reset();
        origin().sql(std::string("SET GLOBAL time_zone = '") + zones.origin + "'");
        destination().sql(std::string("SET GLOBAL time_zone = '") + zones.destination + "'");
        ReplicationFixture::SetUp();
        replicator->setPause(0ms);
        onOrigin(kTables);
        onDestination(kTables);
    }

    // Each row's instant (seconds since the epoch, with the fraction) and value: the same
    // text on both servers, whatever zone either keeps.
    static std::string instants(testsupport::MariaDbServer& server, const std::string& table)
    {
        return server.sql("SELECT UNIX_TIMESTAMP(quando), v FROM " + table + " ORDER BY 1, 2", kDatabase);
    }
    static void expectSameInstants()
    {
        for (const char* table : {"momento", "marca"})
            EXPECT_EQ(instants(destination(), table), instants(origin(), table)) << table;
    }

    // A change of `marca` logged as its triggers log it: the key as text, in the zone of
    // the origin's session that changed the row.
    static void logMarca(const std::string& tipo, const std::string& where) { logQuando("marca", tipo, where); }
    // The same for any table keyed by `quando`.
    static void logQuando(const std::string& table, const std::string& tipo, const std::string& where)
    {
        const std::string second = tipo == "D" ? "'quando', CAST(quando AS CHAR)" : "NULL, NULL";
        onOrigin("INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) SELECT '" + tipo + "', '" +
                 table + "', 'quando', CAST(quando AS CHAR), " + second + " FROM " + table + " WHERE " + where +
                 " ORDER BY quando");
    }

    std::string logText() const { return view.log.join("\n").toStdString(); }

    static replication::VerifyOptions options()
    {
        replication::VerifyOptions options;
        options.settle = 0ms;
        return options;
    }

    std::string originZone_;
    std::string destinationZone_;
};

TEST_F(TimeZoneTest, TimestampsKeepTheirInstantThroughTheCycleVerifyAndRepair)
{
    // SYSTEM: the origin in its machine's own zone, whatever that is where the test runs.
    const std::vector<Zones> zones = {
        {"+00:00", "+03:00"}, {"+03:00", "-03:00"}, {"-05:00", "+00:00"}, {"SYSTEM", "+03:00"}};
    for (const Zones& zone : zones) {
        SCOPED_TRACE(std::string("origin ") + zone.origin + ", destination " + zone.destination);
        startIn(zone);
        onOrigin(
            "INSERT INTO momento VALUES (1, '2024-06-01 12:00:00.250', 1), (2, '2024-01-15 23:30:00.001', 2),"
            " (3, NULL, 3);"
            "INSERT INTO marca VALUES ('2024-06-01 12:00:00.250', 1), ('2024-12-31 22:00:00.999', 2),"
            " ('2024-03-10 01:15:00.000', 3);");
        for (const char* id : {"1", "2", "3"})
            record("I", "momento", "id", id);
        logMarca("I", "TRUE");
        replicator->runCycle(view);
        EXPECT_EQ(pendingIds(), "NULL") << logText();
        expectSameInstants();

        // An update and a delete of keyed rows, logged before the delete as a trigger does.
        onOrigin(
            "UPDATE marca SET v = 20 WHERE v = 2; UPDATE momento SET quando = '2024-07-04 08:09:10.123' WHERE id = 3");
        logMarca("U", "v = 20");
        record("U", "momento", "id", "3");
        logMarca("D", "v = 1");
        onOrigin("DELETE FROM marca WHERE v = 1");
        replicator->runCycle(view);
        EXPECT_EQ(pendingIds(), "NULL") << logText();
        expectSameInstants();
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM marca"), "2\n");

        for (const char* table : {"momento", "marca"}) {
            const TableReport report = replication::TableVerifier(*origem, *destino, options()).verify(table);
            EXPECT_FALSE(report.error) << *report.error;
            EXPECT_FALSE(report.differs()) << replication::reportLine(report, replication::ReportKind::Verify);
        }

        // Rows gone from the destination and one changed there: repair writes back each instant.
        onDestination(
            "DELETE FROM momento WHERE id = 2; UPDATE momento SET v = 9 WHERE id = 1; DELETE FROM marca WHERE v = 3");
        for (const char* table : {"momento", "marca"}) {
            const TableReport repaired = replication::TableRepair(*origem, *destino, options(), [] {}).repair(table);
            EXPECT_FALSE(repaired.error) << *repaired.error;
            const TableReport after = replication::TableVerifier(*origem, *destino, options()).verify(table);
            EXPECT_FALSE(after.differs()) << replication::reportLine(after, replication::ReportKind::Verify);
        }
        expectSameInstants();
    }
}

// Rows of a TIMESTAMP key (with and without fractions of a second) changed on the origin,
// logged as its triggers log them (in the origin's zone) and not carried yet while verify
// compares the table: the log names each key in the origin's zone, the comparison reads it in
// UTC, and both are the same instant, so the keys count as pending, never as different. A
// repair writes them at once; once the cycle carried them too, nothing differs.
TEST_F(TimeZoneTest, ATimestampKeyWhoseChangeWaitsInTheLogIsPendingNotDifferent)
{
    for (const char* zone : {"+03:00", "-05:00", "+00:00"}) {
        startIn({zone, "+00:00"});
        for (const std::string table : {"marca", "instante"}) {
            SCOPED_TRACE(std::string("origin ") + zone + ", " + table);
            onOrigin("INSERT INTO " + table + " VALUES ('2024-06-01 12:00:00.250', 1), ('2024-12-31 22:00:00.999', 2)");
            logQuando(table, "I", "TRUE");
            replicator->runCycle(view);
            ASSERT_EQ(pendingIds(), "NULL") << logText();

            // The keys as a session in UTC reads them, before one row goes.
            const std::string keys =
                trimmed(onOrigin("SET time_zone = '+00:00'; SELECT GROUP_CONCAT(CONCAT('quando=''', quando, '''')"
                                 " ORDER BY quando) FROM " +
                                 table));
            onOrigin("UPDATE " + table + " SET v = 20 WHERE v = 2");
            logQuando(table, "U", "v = 20");
            logQuando(table, "D", "v = 1");
            onOrigin("DELETE FROM " + table + " WHERE v = 1");

            const TableReport report = replication::TableVerifier(*origem, *destino, options()).verify(table);
            EXPECT_FALSE(report.error) << *report.error;
            const std::string line = replication::reportLine(report, replication::ReportKind::Verify);
            EXPECT_EQ(report.different.count + report.extra.count + report.missing.count, 0u) << line;
            std::string pending;
            for (const std::string& key : report.pending.first)
                pending += (pending.empty() ? "" : ",") + key;
            EXPECT_EQ(pending, keys) << line;

            // A repair meanwhile writes the origin's rows as they are now, which is what
            // carrying the records writes afterwards again.
            const TableReport repaired = replication::TableRepair(*origem, *destino, options(), [] {}).repair(table);
            EXPECT_FALSE(repaired.error) << *repaired.error;
            EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
            EXPECT_EQ(repaired.updated + repaired.deleted, 2u);
            replicator->runCycle(view);
            EXPECT_EQ(pendingIds(), "NULL") << logText();
            const TableReport after = replication::TableVerifier(*origem, *destino, options()).verify(table);
            EXPECT_FALSE(after.differs()) << replication::reportLine(after, replication::ReportKind::Verify);
            EXPECT_EQ(after.pending.count, 0u);
        }
    }
}
