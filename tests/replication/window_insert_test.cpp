#include "apply/row_copy.h"
#include "apply/window_source_read.h"
#include "db/statement.h"
#include "replication_fixture.h"

// A window's inserts that meet rows already on the destination: the rows whose primary key
// is there are left as one by one would leave them (a duplicate, skipped), the others go in
// one more call; rows another unique key refuses send the group row by row, as before. In
// bulk calls (MariaDB) and in multi-row INSERTs (as MySQL gets them).
class WindowInsertTest : public ReplicationFixture, public ::testing::WithParamInterface<bool> {
protected:
    long long inserts() { return sessionStatus("Com_insert"); }
    long long sessionStatus(const std::string& name)
    {
        db::Statement status(*destino, "qryStatus");
        status.setText("SHOW SESSION STATUS LIKE '" + name + "'");
        status.open();
        return std::stoll(status.value(1).bytesValue());
    }
};

TEST_P(WindowInsertTest, RowsWhoseKeyIsThereAreSkippedAndTheOthersGoInOneCall)
{
    const struct {
        const char* name;
        std::vector<const char*> ids;  // the origin's rows written
        const char* destination;       // afterwards
        long long calls;               // insert statements (0: as the server counts a failed bulk call)
    } cases[] = {
        // 2 and 4 are there: the group fails once, the three others go together.
        {"keys there", {"1", "2", "3", "4", "6"}, "1A,2b,3C,4z,6F,9E", 2},
        // 5's code is 9's: the second call fails too, and the group goes row by row.
        {"a unique value taken", {"1", "2", "3", "4", "5", "6"}, "1A,2b,3C,4z,6F,9E", 0},
    };
    const std::string table = "CREATE TABLE u (id INT PRIMARY KEY, codigo CHAR(1) UNIQUE, v CHAR(1));";
    for (const auto& c : cases) {
        onOrigin("DROP TABLE IF EXISTS u;" + table +
                 "INSERT INTO u VALUES (1, 'A', 'A'), (2, 'B', 'B'), (3, 'C', 'C'), (4, 'D', 'D'), (5, 'E', 'E'),"
                 " (6, 'F', 'F');");
        onDestination("DROP TABLE IF EXISTS u;" + table +
                      "INSERT INTO u VALUES (2, 'B', 'b'), (4, 'Z', 'z'), (9, 'E', 'E');");
        std::vector<db::Value> keys;
        for (const char* id : c.ids)
            keys.push_back(db::Value::text(id));
        const auto read = replication::readWindowRows(*origem, "u", "id", keys, 1 << 20);
        ASSERT_TRUE(read);
        replication::RowCopy rowCopy(*origem, *destino);
        replication::RowCopy::Limits limits;
        limits.bulk = GetParam();
        rowCopy.setLimits(limits);
        const long long before = inserts();
        const auto result = rowCopy.writeRows("u", read->fields, read->rows, replication::RowCopy::Mode::Append);
        ASSERT_TRUE(result) << c.name;
        if (c.calls) {
            EXPECT_EQ(inserts() - before, c.calls) << c.name;
        }
        EXPECT_EQ(result->rowsWritten, 3u) << c.name;
        EXPECT_EQ(onDestination("SELECT GROUP_CONCAT(id, v ORDER BY id) FROM u"), std::string(c.destination) + "\n")
            << c.name;
    }
}

// Which keys are there is asked by a statement kept for the session, its keys padded to a few
// counts: a later group of another size within the same count prepares nothing, and a padded
// key (a copy of the first) names no key of its own.
TEST_P(WindowInsertTest, WhichKeysAreThereIsAskedByAStatementKeptForTheSession)
{
    const std::string table = "CREATE TABLE u (id INT PRIMARY KEY, v CHAR(1));";
    onOrigin("DROP TABLE IF EXISTS u;" + table + "INSERT INTO u SELECT seq, 'n' FROM seq_1_to_9;");
    onDestination("DROP TABLE IF EXISTS u;" + table);
    replication::RowCopy rowCopy(*origem, *destino);
    replication::RowCopy::Limits limits;
    limits.bulk = GetParam();
    rowCopy.setLimits(limits);
    const struct {
        std::vector<const char*> ids;
        const char* destination;  // afterwards; the destination starts with 2 and 4 each time
    } groups[] = {
        {{"1", "2", "3", "4", "6"}, "1n,2v,3n,4v,6n"},
        {{"2", "5", "4"}, "2v,4v,5n"},
        {{"4", "2", "7", "8", "9", "1"}, "1n,2v,4v,7n,8n,9n"},
    };
    destination().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    struct LogOff {
        ~LogOff() { destination().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;"); }
    } logOff;
    for (const auto& group : groups) {
        SCOPED_TRACE(group.destination);
        onDestination("DELETE FROM u; INSERT INTO u VALUES (2, 'v'), (4, 'v');");
        std::vector<db::Value> keys;
        for (const char* id : group.ids)
            keys.push_back(db::Value::text(id));
        const auto read = replication::readWindowRows(*origem, "u", "id", keys, 1 << 20);
        ASSERT_TRUE(read);
        const auto result = rowCopy.writeRows("u", read->fields, read->rows, replication::RowCopy::Mode::Append);
        ASSERT_TRUE(result);
        EXPECT_EQ(onDestination("SELECT GROUP_CONCAT(id, v ORDER BY id) FROM u"),
                  std::string(group.destination) + "\n");
    }
    EXPECT_EQ(destination().sql("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Prepare' AND"
                                " argument LIKE 'SELECT CONCAT_WS%'"),
              "1\n")
        << "the keys there asked by a statement prepared anew";
}

INSTANTIATE_TEST_SUITE_P(BulkAndMultiRow, WindowInsertTest, ::testing::Values(true, false),
                         [](const auto& entry) { return entry.param ? "Bulk" : "MultiRow"; });
