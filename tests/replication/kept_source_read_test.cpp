#include "replication_fixture.h"

#include <string>

// A table's later changes are read with a statement kept prepared on the origin's session.
// Whatever the table's definition became since, a change must still carry the row as it is
// now: every column by its present name and type, none left out.

namespace {

struct TableChange {
    const char* name;
    const char* onOrigin;       // statements run on the origin between two changes of the row
    const char* onDestination;  // and on the destination
    const char* rowChange;      // the origin row's new values (SET list)
    const char* expected;       // the destination's row afterwards
};

const TableChange kTableChanges[] = {
    {"ColumnRenamed", "ALTER TABLE muda CHANGE a c VARCHAR(20)", "ALTER TABLE muda CHANGE a c VARCHAR(20)",
     "c = 'dois'", "1\tdois\t1\n"},
    {"ColumnsReorderedOnTheOrigin", "ALTER TABLE muda MODIFY b INT AFTER id", "", "a = 'dois', b = 2", "1\tdois\t2\n"},
    {"NamesSwappedBetweenColumnsOfOtherTypes",
     "ALTER TABLE muda CHANGE a x VARCHAR(20); ALTER TABLE muda CHANGE b a INT; ALTER TABLE muda CHANGE x b "
     "VARCHAR(20)",
     "ALTER TABLE muda CHANGE a x VARCHAR(20); ALTER TABLE muda CHANGE b a INT; ALTER TABLE muda CHANGE x b "
     "VARCHAR(20)",
     "a = 3, b = 'tres'", "1\ttres\t3\n"},
    {"TypeWidened", "ALTER TABLE muda MODIFY b BIGINT", "ALTER TABLE muda MODIFY b BIGINT", "b = 1099511627776",
     "1\tum\t1099511627776\n"},
    {"ColumnAddedOnBothSides", "ALTER TABLE muda ADD c INT", "ALTER TABLE muda ADD c INT", "c = 7", "1\tum\t1\t7\n"},
    {"ColumnAddedOnTheOriginOnly", "ALTER TABLE muda ADD c INT", "", "a = 'dois', c = 7", "1\tdois\t1\n"},
    {"ColumnDropped", "ALTER TABLE muda DROP b", "ALTER TABLE muda DROP b", "a = 'dois'", "1\tdois\n"},
    {"ColumnDroppedAndAddedUnderItsName", "ALTER TABLE muda DROP b, ADD b VARCHAR(10)",
     "ALTER TABLE muda DROP b, ADD b VARCHAR(10)", "b = 'dez'", "1\tum\tdez\n"},
    {"TableMadeAfresh",
     "DROP TABLE muda; CREATE TABLE muda (id INT PRIMARY KEY, b INT, a VARCHAR(20));"
     "INSERT INTO muda VALUES (1, 1, 'um')",
     "", "a = 'dois', b = 2", "1\tdois\t2\n"},
    {"ColumnOnlyTheDestinationHas", "", "ALTER TABLE muda ADD c INT DEFAULT 5", "a = 'dois'", "1\tdois\t1\t5\n"},
};

void PrintTo(const TableChange& change, std::ostream* out) { *out << change.name; }

}  // namespace

class KeptSourceReadTest : public ReplicationFixture, public ::testing::WithParamInterface<TableChange> {};

TEST_P(KeptSourceReadTest, AChangeAfterTheTableChangedCarriesTheRowAsItIsNow)
{
    const TableChange& change = GetParam();
    const std::string table = "CREATE TABLE muda (id INT PRIMARY KEY, a VARCHAR(20), b INT);";
    onOrigin(table + "INSERT INTO muda VALUES (1, 'um', 1);");
    onDestination(table);
    record("I", "muda", "id", "1");
    applyAll();  // keeps the table's read
    record("U", "muda", "id", "1");
    applyAll();  // runs it
    ASSERT_EQ(onDestination("SELECT * FROM muda"), "1\tum\t1\n");

    if (*change.onOrigin)
        onOrigin(change.onOrigin);
    if (*change.onDestination)
        onDestination(change.onDestination);
    onOrigin(std::string("UPDATE muda SET ") + change.rowChange + " WHERE id = 1;");
    for (int copy = 0; copy < 2; ++copy) {  // the first after the change, then the read kept anew
        record("U", "muda", "id", "1");
        applyAll();
        EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
        EXPECT_EQ(pendingIds(), "NULL");
        EXPECT_EQ(onDestination("SELECT * FROM muda"), change.expected) << "copy " << copy;
    }
}

std::string caseName(const ::testing::TestParamInfo<TableChange>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(TableChanges, KeptSourceReadTest, ::testing::ValuesIn(kTableChanges), caseName);

class KeptSourceReadCostTest : public ReplicationFixture {
protected:
    static long preparations()
    {
        const std::string line = onOrigin("SHOW GLOBAL STATUS LIKE 'Com_stmt_prepare'");
        return std::stol(line.substr(line.find('\t') + 1));
    }
};

TEST_F(KeptSourceReadCostTest, ATablesChangesArePreparedOnceNotPerChange)
{
    onOrigin(
        "CREATE TABLE muda (id INT PRIMARY KEY, a VARCHAR(20));"
        "INSERT INTO muda SELECT seq, CONCAT('linha ', seq) FROM seq_1_to_40;");
    onDestination("CREATE TABLE muda (id INT PRIMARY KEY, a VARCHAR(20));");
    for (int id = 1; id <= 40; ++id)
        record("I", "muda", "id", std::to_string(id));
    const long before = preparations();
    applyAll();
    const long prepared = preparations() - before;
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM muda"), "40\n");
    // The first change's read of every column, the kept read, the change log's read, the
    // record's removal: a few, whatever the number of changes.
    EXPECT_LT(prepared, 10);
}
