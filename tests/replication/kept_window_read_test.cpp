#include "apply/window_source_read.h"
#include "replication_fixture.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

// A window's rows of a table are read by a statement kept prepared on the origin's session:
// once it is kept, a window costs the origin one execution per table, no preparation.
// Whatever the table's definition became between two windows, the next window still carries
// the rows as they are now.

namespace {

long long originStatus(const std::string& name)
{
    const std::string row = testsupport::TestServers::instance().origin().sql("SHOW GLOBAL STATUS LIKE '" + name + "'");
    return std::stoll(row.substr(row.find('\t') + 1));
}

}  // namespace

class KeptWindowReadCostTest : public ReplicationFixture {};

TEST_F(KeptWindowReadCostTest, OnceKeptAWindowReadsEachTableByOneExecutionAndNoPreparation)
{
    const std::string tables =
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(10));"
        "CREATE TABLE c (id INT PRIMARY KEY, v VARCHAR(10));";
    onDestination(tables);
    onOrigin(tables +
             "INSERT INTO a SELECT seq, 'a' FROM seq_1_to_120; INSERT INTO b SELECT seq, 'b' FROM seq_1_to_120;"
             "INSERT INTO c SELECT seq, 'c' FROM seq_1_to_120;");
    // 360 records, the three tables taking turns: each window of 60 reads 20 keys of each.
    onOrigin(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) SELECT 'I', t.nome, 'id', seq, '', ''"
        " FROM seq_1_to_120, (SELECT 'a' AS nome UNION ALL SELECT 'b' UNION ALL SELECT 'c') AS t ORDER BY seq, t.nome");
    replicator->setPause(0ms);
    replicator->setWindowSize(60);
    struct Sample {
        long long prepares, executes;
    };
    std::vector<Sample> afterWindow;
    // Events run as the cycle begins, then after each window.
    bool begun = false;
    view.onProcessEvents = [&] {
        if (std::exchange(begun, true))
            afterWindow.push_back({originStatus("Com_stmt_prepare"), originStatus("Com_stmt_execute")});
    };
    replicator->runCycle(view);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    ASSERT_EQ(pendingIds(), "NULL");
    ASSERT_EQ(afterWindow.size(), 6u);
    for (const char* table : {"a", "b", "c"})
        EXPECT_EQ(onDestination(std::string("SELECT COUNT(*), SUM(id), MIN(v) FROM ") + table),
                  onOrigin(std::string("SELECT COUNT(*), SUM(id), MIN(v) FROM ") + table));
    // The first window reads every column afresh; the second prepares the kept reads (as the
    // first did its own, in the same round trip as their first execution); from then on each
    // table's read only runs.
    for (size_t window = 2; window < afterWindow.size(); ++window) {
        const long long prepares = afterWindow[window].prepares - afterWindow[window - 1].prepares;
        const long long executes = afterWindow[window].executes - afterWindow[window - 1].executes;
        // None: the log's removal goes in the text of the next window's read.
        EXPECT_EQ(prepares, 0) << "window " << window + 1;
        EXPECT_GE(executes - prepares, 3) << "window " << window + 1 << ": each table's kept read runs";
    }
}

namespace {

struct TableChange {
    const char* name;
    const char* onOrigin;       // run on the origin between the second and the third window
    const char* onDestination;  // and on the destination
    const char* check;          // read on both sides afterwards: the same
};

const TableChange kTableChanges[] = {
    // The kept read does not name c: the window reads every column afresh.
    {"ColumnAddedOnBothSides", "ALTER TABLE muda ADD c INT; UPDATE muda SET c = id * 7", "ALTER TABLE muda ADD c INT",
     "SELECT id, a, b, c FROM muda WHERE id > 40 ORDER BY id"},
    // The kept read names a, which is gone: it fails, and every column is read afresh; by
    // position the table's columns are as many as before, b's values now where c's are.
    {"ColumnDroppedAndAnotherAddedOnTheOrigin",
     "ALTER TABLE muda DROP a, ADD c VARCHAR(20); UPDATE muda SET b = CONCAT('b', id), c = CONCAT('c', id)",
     "ALTER TABLE muda DROP a", "SELECT id, b FROM muda WHERE id > 40 ORDER BY id"},
    // Renamed: each column's values are read by its present name.
    {"NamesSwapped",
     "ALTER TABLE muda CHANGE a x VARCHAR(20); ALTER TABLE muda CHANGE b a VARCHAR(20);"
     "ALTER TABLE muda CHANGE x b VARCHAR(20); UPDATE muda SET a = CONCAT('a', id), b = CONCAT('b', id)",
     "ALTER TABLE muda CHANGE a x VARCHAR(20); ALTER TABLE muda CHANGE b a VARCHAR(20);"
     "ALTER TABLE muda CHANGE x b VARCHAR(20)",
     "SELECT id, a, b FROM muda WHERE id > 40 ORDER BY id"},
    // The keys are still whole numbers, their column now text: the read names each row's keys.
    {"KeyColumnMadeText", "ALTER TABLE muda MODIFY id VARCHAR(10); UPDATE muda SET a = CONCAT(a, '!')",
     "ALTER TABLE muda MODIFY id VARCHAR(10)", "SELECT id, a, b FROM muda WHERE id + 0 > 40 ORDER BY id + 0"},
};

void PrintTo(const TableChange& change, std::ostream* out) { *out << change.name; }

}  // namespace

class KeptWindowReadTest : public ReplicationFixture, public ::testing::WithParamInterface<TableChange> {};

TEST_P(KeptWindowReadTest, AWindowAfterTheTableChangedCarriesTheRowsAsTheyAreNow)
{
    const TableChange& change = GetParam();
    const std::string table = "CREATE TABLE muda (id INT PRIMARY KEY, a VARCHAR(20), b VARCHAR(20));";
    onOrigin(table + "INSERT INTO muda SELECT seq, CONCAT('um', seq), CONCAT('dois', seq) FROM seq_1_to_80;");
    onDestination(table);
    onOrigin(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2)"
        " SELECT 'I', 'muda', 'id', seq, '', '' FROM seq_1_to_80 ORDER BY seq");
    replicator->setPause(0ms);
    replicator->setWindowSize(20);
    // The first window reads every column, the second prepares the kept read and runs it;
    // then the table changes, under the kept read.
    bool changed = false;
    view.onProcessEvents = [&] {
        if (!changed && onDestination("SELECT COUNT(*) FROM muda") == "40\n") {
            onOrigin(change.onOrigin);
            onDestination(change.onDestination);
            changed = true;
        }
    };
    replicator->runCycle(view);
    EXPECT_TRUE(changed);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM muda"), "80\n");
    EXPECT_EQ(onDestination(change.check), onOrigin(change.check));
}

INSTANTIATE_TEST_SUITE_P(TableChanges, KeptWindowReadTest, ::testing::ValuesIn(kTableChanges),
                         [](const auto& entry) { return std::string(entry.param.name); });

// Keys padded to the kept read's size (copies of the first key, past the keys' numbers) give
// the rows a read of exactly those keys gives, each key its own, in both the read that names
// each row's keys and the one that goes by whole numbers; on either side of a size, and with
// a key given twice or equal to the first under the collation.
class KeptWindowReadPaddingTest : public ReplicationFixture {
protected:
    static std::string described(const replication::WindowRows& rows)
    {
        std::string text;
        for (std::size_t key = 0; key < rows.ofKey.size(); ++key) {
            text += std::to_string(key) + ":";
            for (const auto& row : rows.rowsOf(key))
                for (const db::Value& value : row)
                    text += " " + value.plainText();
            text += "\n";
        }
        return text;
    }
};

TEST_F(KeptWindowReadPaddingTest, PaddedKeysGiveTheRowsOfTheKeysAlone)
{
    onOrigin(
        "CREATE TABLE p (k VARCHAR(10) COLLATE utf8mb4_general_ci PRIMARY KEY, v INT);"
        "INSERT INTO p SELECT CONCAT('k', seq), seq FROM seq_1_to_40;"
        "CREATE TABLE n (id INT PRIMARY KEY, v INT); INSERT INTO n SELECT seq, seq FROM seq_1_to_40;");
    for (const char* table : {"p", "n"}) {
        const std::string column = *table == 'p' ? "k" : "id";
        replication::KeptWindowReads kept(*origem);
        for (std::size_t count : {15u, 16u, 17u}) {
            std::vector<db::Value> keys;
            auto key = [&](std::size_t number) { return (*table == 'p' ? "k" : "") + std::to_string(number); };
            keys.push_back(db::Value::text(*table == 'p' ? "K3" : "3"));
            keys.push_back(db::Value::text(key(3)));                       // the first again, or equal to it
            keys.push_back(db::Value::text(*table == 'p' ? "zz" : "99"));  // no row
            for (std::size_t number = 4; keys.size() < count; ++number)
                keys.push_back(db::Value::text(key(number)));
            const auto alone = replication::readWindowRows(*origem, table, column, keys, 1 << 20);
            ASSERT_TRUE(alone);
            kept.settle(table, column, alone->fields, false, true);
            for (int run = 0; run < 2; ++run) {  // prepared with its first keys, then only run
                const auto padded = replication::readWindowRows(*origem, table, column, keys, 1 << 20, &kept);
                ASSERT_TRUE(padded);
                EXPECT_TRUE(padded->byKept) << table << " " << count;
                EXPECT_EQ(described(*padded), described(*alone)) << table << " " << count;
                EXPECT_EQ(padded->rows.size(), alone->rows.size()) << table << " " << count;
            }
        }
    }
}

// A read kept on an earlier session of the origin is prepared again on the present one.
TEST_F(KeptWindowReadCostTest, AReadKeptOnAnEarlierSessionIsPreparedAgain)
{
    const std::string table = "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));";
    onDestination(table);
    onOrigin(table + "INSERT INTO a SELECT seq, 'a' FROM seq_1_to_80;");
    replicator->setPause(0ms);
    for (int cycle = 0; cycle < 4; ++cycle) {  // read afresh, kept, run kept; then on a new session
        if (cycle == 3) {
            origem->close();
            origem->open();
        }
        onOrigin(
            "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) SELECT 'I', 'a', 'id', seq, '', ''"
            " FROM seq_" +
            std::to_string(cycle * 20 + 1) + "_to_" + std::to_string(cycle * 20 + 20) + " ORDER BY seq");
        replicator->runCycle(view);
        EXPECT_TRUE(view.log.isEmpty()) << "cycle " << cycle << ": " << view.log.join('\n').toStdString();
        EXPECT_EQ(pendingIds(), "NULL") << "cycle " << cycle;
    }
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(id) FROM a"), "80\t3240\n");
}
