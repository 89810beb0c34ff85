#include "replication_fixture.h"

#include "db/statement.h"
#include "support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using replication::StatusLine;

namespace {

struct Record {
    const char* tipo;
    const char* tabela;
    const char* campo;
    const char* dados;
    const char* campo2 = "";
    const char* dados2 = "";
};

// A short history: the tables and rows of both sides before it (the origin's rows are
// already as they are now), its change records in `id` order, and what the destination and
// the change log hold after one cycle.
struct History {
    const char* name;
    const char* tables;       // run on both sides
    const char* originRows;   // the origin as it is now
    const char* destination;  // the destination's rows (and triggers) before the records
    std::vector<Record> records;
    const char* check;     // read on the destination afterwards
    const char* expected;  // what it must give
    const char* pending;   // record numbers (1 = the first) left in the change log, "" for none
};

void PrintTo(const History& history, std::ostream* out) { *out << history.name; }

const std::vector<History>& histories()
{
    static const std::vector<History> list{
        {"AnInsertWhoseSecondaryUniqueKeyIsTakenSkipsAndTouchesNoOtherRow",
         "CREATE TABLE p (id INT PRIMARY KEY, codigo VARCHAR(5) UNIQUE, v VARCHAR(10));",
         "INSERT INTO p VALUES (1, 'B', 'novo1'), (3, 'A', 'novo3');",
         "INSERT INTO p VALUES (1, 'A', 'velho1'), (2, 'B', 'velho2');",
         {{"I", "p", "id", "3"}, {"U", "p", "id", "1"}},
         "SELECT * FROM p ORDER BY id",
         // The insert of 3 meets code A (row 1's): skipped. The update of 1 to code B meets row 2: refused.
         "1\tA\tvelho1\n2\tB\tvelho2\n",
         "2"},
        {"KeysEqualUnderTheCollationAreOneRow",
         "CREATE TABLE c (k VARCHAR(10) COLLATE utf8mb4_general_ci PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO c VALUES ('ABC', 'novo'), ('DEF', 'novo'), ('x', 'x2');",
         "INSERT INTO c VALUES ('abc', 'velho'), ('def', 'velho'), ('x', 'x1');",
         // A case-changing key update arrives as a delete and an insert; the trailing blank
         // and the other case name the same rows.
         {{"D", "c", "k", "abc", "k", "abc"},
          {"I", "c", "k", "ABC"},
          {"U", "c", "k", "abc"},
          {"I", "c", "k", "def"},
          {"U", "c", "k", "DEF"},
          {"U", "c", "k", "x "}},
         "SELECT k, v FROM c ORDER BY k",
         "ABC\tnovo\nDEF\tnovo\nx\tx2\n",
         ""},
        {"AKeyChangeIsADeleteAndAnInsert",
         "CREATE TABLE k (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO k VALUES (2, 'a'), (3, 'c');",
         "INSERT INTO k VALUES (1, 'a'), (3, 'b');",
         {{"D", "k", "id", "1", "v", "a"},
          {"I", "k", "id", "2"},
          {"D", "k", "id", "3", "id", "3"},
          {"I", "k", "id", "3"}},
         "SELECT * FROM k ORDER BY id",
         "2\ta\n3\tc\n",
         ""},
        {"AFirstColumnOfATwoColumnKeyPullsEveryRowItMatches",
         "CREATE TABLE itens (pedido INT, linha INT, v VARCHAR(10), PRIMARY KEY (pedido, linha));",
         "INSERT INTO itens VALUES (7, 1, 'x'), (7, 2, 'y'), (8, 1, 'z');",
         "INSERT INTO itens VALUES (7, 1, 'velho'), (8, 1, 'fica');",
         {{"I", "itens", "pedido", "7"}, {"U", "itens", "pedido", "7"}, {"I", "itens", "pedido", "7"}},
         "SELECT * FROM itens ORDER BY pedido, linha",
         "7\t1\tx\n7\t2\ty\n8\t1\tfica\n",
         ""},
        {"ParentAndChildLinkedByAForeignKeyKeepTheLogsOrder",
         "CREATE TABLE pai (id INT PRIMARY KEY) ENGINE=InnoDB;"
         "CREATE TABLE filho (id INT PRIMARY KEY, pai_id INT, FOREIGN KEY (pai_id) REFERENCES pai (id)) ENGINE=InnoDB;",
         "INSERT INTO pai VALUES (5), (7); INSERT INTO filho VALUES (1, 5), (2, 7);",
         "INSERT INTO pai VALUES (6); INSERT INTO filho VALUES (9, 6);",
         // The child of 7 comes before its parent: refused, it waits; 5's pair and 6's deletes land.
         {{"I", "pai", "id", "5"},
          {"I", "filho", "id", "1"},
          {"D", "filho", "id", "9", "id", "9"},
          {"D", "pai", "id", "6", "id", "6"},
          {"I", "filho", "id", "2"},
          {"I", "pai", "id", "7"}},
         "SELECT 'pai', id FROM pai UNION ALL SELECT 'filho', CONCAT(id, '>', pai_id) FROM filho ORDER BY 1 DESC, 2",
         "pai\t5\npai\t7\nfilho\t1>5\n",
         "5"},
        {"AnUpdateOfAMissingRowWritesNothingAndAnInsertOfAnExistingRowKeepsIt",
         "CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO m VALUES (1, 'novo'), (2, 'novo');",
         "INSERT INTO m VALUES (2, 'velho');",
         {{"U", "m", "id", "1"}, {"I", "m", "id", "2"}, {"U", "m", "id", "9"}},
         "SELECT * FROM m ORDER BY id",
         "2\tvelho\n",
         ""},
        {"ADeleteFromATableTheDestinationLacksFailsAloneAndTheRestLands",
         "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE sumida (id INT PRIMARY KEY);"
         " CREATE TABLE d (id INT PRIMARY KEY);",
         "INSERT INTO a VALUES (1, 'novo'), (2, 'novo');",
         "DROP TABLE sumida; INSERT INTO d VALUES (1), (2), (3);",
         {{"D", "sumida", "id", "1", "id", "1"},
          {"I", "a", "id", "1"},
          {"D", "d", "id", "1", "id", "1"},
          {"D", "sumida", "id", "2", "id", "2"},
          {"I", "a", "id", "2"},
          {"D", "d", "id", "2", "id", "2"}},
         "SELECT (SELECT GROUP_CONCAT(id ORDER BY id) FROM a), (SELECT GROUP_CONCAT(id ORDER BY id) FROM d)",
         "1,2\t3\n",
         "1,4"},
        {"UpdatesTogetherTellEachRowTheDestinationLacks",
         "CREATE TABLE u (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO u VALUES (1, 'novo'), (2, 'novo'), (3, 'novo'), (4, 'novo');",
         "INSERT INTO u VALUES (1, 'velho'), (3, 'velho');",
         {{"U", "u", "id", "1"},
          {"U", "u", "id", "2"},
          {"U", "u", "id", "3"},
          {"U", "u", "id", "4"},
          {"U", "u", "id", "2"}},
         "SELECT * FROM u ORDER BY id",
         "1\tnovo\n3\tnovo\n",
         ""},
        {"DestinationTriggersFireOncePerActionAsOneByOne",
         "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO t VALUES (1, 'a'), (2, 'b');",
         "INSERT INTO t VALUES (2, 'velho');"
         "CREATE TABLE contagem (acao CHAR(1) PRIMARY KEY, n INT);"
         "INSERT INTO contagem VALUES ('I', 0), ('U', 0), ('D', 0);"
         "CREATE TRIGGER ti AFTER INSERT ON t FOR EACH ROW UPDATE contagem SET n = n + 1 WHERE acao = 'I';"
         "CREATE TRIGGER tu AFTER UPDATE ON t FOR EACH ROW UPDATE contagem SET n = n + 1 WHERE acao = 'U';"
         "CREATE TRIGGER td AFTER DELETE ON t FOR EACH ROW UPDATE contagem SET n = n + 1 WHERE acao = 'D';",
         {{"I", "t", "id", "1"},
          {"U", "t", "id", "1"},
          {"U", "t", "id", "1"},
          {"I", "t", "id", "2"},
          {"U", "t", "id", "2"},
          {"D", "t", "id", "1", "id", "1"},
          {"I", "t", "id", "1"}},
         "SELECT GROUP_CONCAT(acao, n ORDER BY acao) FROM contagem UNION ALL SELECT GROUP_CONCAT(id, v ORDER BY id) "
         "FROM t",
         // The insert of the existing 2 fires no insert trigger; each update record fires one.
         "D1,I2,U3\n1a,2b\n",
         ""},
        {"ADestinationOnlyColumnKeepsItsValueAndANewRowTakesItsDefault",
         "CREATE TABLE notas (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO notas VALUES (1, 'novo'), (2, 'dois');",
         "ALTER TABLE notas ADD COLUMN nota VARCHAR(10) NOT NULL DEFAULT 'padrao';"
         "INSERT INTO notas VALUES (1, 'velho', 'minha');",
         {{"U", "notas", "id", "1"}, {"I", "notas", "id", "2"}},
         "SELECT * FROM notas ORDER BY id",
         "1\tnovo\tminha\n2\tdois\tpadrao\n",
         ""},
        {"ADeleteByANonKeyColumnTakesEveryRowItNames",
         "CREATE TABLE linhas (id INT PRIMARY KEY, pedido INT, v VARCHAR(10));",
         "INSERT INTO linhas VALUES (4, 7, 'nova');",
         "INSERT INTO linhas VALUES (1, 7, 'a'), (2, 7, 'b'), (3, 8, 'c');",
         {{"D", "linhas", "pedido", "7", "pedido", "7"}, {"I", "linhas", "pedido", "7"}},
         "SELECT * FROM linhas ORDER BY id",
         "3\t8\tc\n4\t7\tnova\n",
         ""},
        // Records of disjoint keys go grouped into calls; these keep the log's order where
        // a key is shared, a unique value or a collation could tell, or a foreign key links.
        {"AnInsertRunMeetsAKeyThereAndAKeyAnEarlierDeleteRemoved",
         "CREATE TABLE r (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO r VALUES (1, 'novo'), (2, 'novo'), (3, 'novo'), (4, 'novo');",
         "INSERT INTO r VALUES (1, 'velho'), (3, 'velho');",
         {{"D", "r", "id", "3", "id", "3"},
          {"I", "r", "id", "1"},
          {"I", "r", "id", "2"},
          {"I", "r", "id", "3"},
          {"I", "r", "id", "4"},
          {"I", "r", "id", "2"}},
         "SELECT * FROM r ORDER BY id",
         "1\tvelho\n2\tnovo\n3\tnovo\n4\tnovo\n",
         ""},
        {"AKeyWrittenDeletedAndWrittenAgainKeepsItsOrder",
         "CREATE TABLE s (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO s VALUES (1, 'novo'), (2, 'novo'), (5, 'novo');",
         "INSERT INTO s VALUES (2, 'velho'), (5, 'velho'), (6, 'velho');",
         // 2: deleted, then inserted again; 5: a key change to a key that is there (skipped,
         // then deleted by a later record); 1: inserted, then deleted.
         {{"I", "s", "id", "1"},
          {"D", "s", "id", "2", "id", "2"},
          {"I", "s", "id", "2"},
          {"D", "s", "id", "6", "id", "6"},
          {"I", "s", "id", "5"},
          {"D", "s", "id", "5", "id", "5"},
          {"D", "s", "id", "1", "id", "1"},
          {"U", "s", "id", "2"}},
         "SELECT * FROM s ORDER BY id",
         "2\tnovo\n",
         ""},
        {"AnInsertBehindTheDeleteOfACollationEqualKeyStaysBehindIt",
         "CREATE TABLE e (k VARCHAR(10) COLLATE utf8mb4_general_ci PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO e VALUES ('ABC', 'novo'), ('x', 'novo');",
         "INSERT INTO e VALUES ('abc', 'velho');",
         {{"I", "e", "k", "x"}, {"D", "e", "k", "abc", "k", "abc"}, {"I", "e", "k", "ABC"}},
         "SELECT * FROM e ORDER BY k",
         "ABC\tnovo\nx\tnovo\n",
         ""},
        {"AnInsertBehindTheDeleteThatFreesItsUniqueValueStaysBehindIt",
         "CREATE TABLE q (id INT PRIMARY KEY, codigo CHAR(1) UNIQUE);",
         "INSERT INTO q VALUES (2, 'X'), (3, 'Y');",
         "INSERT INTO q VALUES (1, 'X');",
         {{"I", "q", "id", "3"}, {"D", "q", "id", "1", "id", "1"}, {"I", "q", "id", "2"}},
         "SELECT * FROM q ORDER BY id",
         "2\tX\n3\tY\n",
         ""},
        {"ADeleteByAKeysFirstColumnStaysBeforeTheInsertOfItsRows",
         "CREATE TABLE itens3 (pedido INT, linha INT, v VARCHAR(10), PRIMARY KEY (pedido, linha));",
         "INSERT INTO itens3 VALUES (7, 1, 'a'), (7, 2, 'b'), (8, 1, 'c');",
         "INSERT INTO itens3 VALUES (7, 1, 'velho'), (7, 5, 'velho');",
         {{"I", "itens3", "pedido", "8"},
          {"D", "itens3", "pedido", "7", "pedido", "7"},
          {"I", "itens3", "pedido", "7"}},
         "SELECT GROUP_CONCAT(pedido, linha, v ORDER BY pedido, linha) FROM itens3",
         "71a,72b,81c\n",
         ""},
        {"ARecordFailingInAGroupedWindowHoldsItsTablesLaterRecordsAsOneByOne",
         "CREATE TABLE x (id INT PRIMARY KEY, v VARCHAR(3));",
         "ALTER TABLE x MODIFY v VARCHAR(20); INSERT INTO x VALUES (2, 'longo demais');",
         "INSERT INTO x VALUES (5, 'e'), (6, 'f');",
         // Grouped, the second delete would go before the insert that fails: it must wait.
         {{"D", "x", "id", "5", "id", "5"}, {"I", "x", "id", "2"}, {"D", "x", "id", "6", "id", "6"}},
         "SELECT * FROM x ORDER BY id",
         "6\tf\n",
         "2,3"},
        // A key that is a whole number names its rows by their own value only in an integer
        // column, and written the one way: '05', and '5' in a text column, match as the server compares.
        {"WholeNumberKeysMatchAsTheColumnCompares",
         "CREATE TABLE nt (k VARCHAR(10) PRIMARY KEY, v VARCHAR(10)); CREATE TABLE ni (id INT PRIMARY KEY, v "
         "VARCHAR(10));",
         "INSERT INTO nt VALUES ('5 ', 'novo'), ('6', 'novo'); INSERT INTO ni VALUES (5, 'novo'), (6, 'novo');",
         "INSERT INTO ni VALUES (5, 'velho'), (6, 'velho');",
         {{"I", "nt", "k", "5"}, {"I", "nt", "k", "6"}, {"U", "ni", "id", "05"}, {"U", "ni", "id", "6"}},
         "SELECT CONCAT('[', k, ']'), v FROM nt UNION ALL SELECT id, v FROM ni ORDER BY 1",
         "[5 ]\tnovo\n[6]\tnovo\n5\tnovo\n6\tnovo\n",
         ""},
        {"TheSameRowsInsertedTwiceInARunFireTheInsertTriggerOnce",
         "CREATE TABLE itens2 (pedido INT, linha INT, v VARCHAR(10), PRIMARY KEY (pedido, linha));",
         "INSERT INTO itens2 VALUES (7, 1, 'a'), (7, 2, 'b'), (8, 1, 'c');",
         "INSERT INTO itens2 VALUES (8, 1, 'velho');"
         "CREATE TABLE contagem (n INT); INSERT INTO contagem VALUES (0);"
         "CREATE TRIGGER ti AFTER INSERT ON itens2 FOR EACH ROW UPDATE contagem SET n = n + 1;",
         {{"I", "itens2", "pedido", "7"}, {"I", "itens2", "pedido", "8"}, {"I", "itens2", "pedido", "7"}},
         "SELECT n FROM contagem UNION ALL SELECT GROUP_CONCAT(pedido, linha, v ORDER BY pedido, linha) FROM itens2",
         "2\n71a,72b,81velho\n",
         ""},
        {"UpdatesTogetherOfARowMissingAndOfARowTheOriginNoLongerHas",
         "CREATE TABLE w (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO w VALUES (1, 'novo');",
         "",
         {{"U", "w", "id", "1"}, {"U", "w", "id", "9"}},
         "SELECT COUNT(*) FROM w",
         "0\n",
         ""},
    };
    return list;
}

}  // namespace

// Every history through both drains: one by one (a pause above 0) and in windows (a pause of 0).
class WindowDrainTest : public ReplicationFixture, public ::testing::WithParamInterface<History> {
protected:
    struct Outcome {
        std::string destination;
        std::string pending;
        QString counter;
        std::size_t pauses;
        std::string log;  // its lines in the order of their text: a window tells its warnings after its writes
    };

    Outcome drain(std::chrono::milliseconds pause)
    {
        ReplicationFixture::TearDown();
        ReplicationFixture::SetUp();
        const History& history = GetParam();
        onOrigin(std::string(history.tables) + history.originRows);
        onDestination(std::string(history.tables) + history.destination);
        std::vector<std::string> ids;
        for (const Record& r : history.records)
            ids.push_back(record(r.tipo, r.tabela, r.campo, r.dados, r.campo2, r.dados2));
        view = {};
        replicator->setPause(pause);
        replicator->runCycle(view);
        // The pending records by their number in the history.
        std::string pending;
        const std::string left = pendingIds();
        for (size_t i = 0; i < ids.size(); ++i)
            if (("," + left + ",").find("," + ids[i] + ",") != std::string::npos)
                pending += (pending.empty() ? "" : ",") + std::to_string(i + 1);
        return {onDestination(history.check), pending, view.statusOf(StatusLine::Registros), view.pauses.size(), [&] {
                    QStringList sorted = view.log;
                    sorted.sort();
                    return sorted.join('\n').toStdString();
                }()};
    }
};

TEST_P(WindowDrainTest, TheWindowedDrainEndsAsTheOneByOneDrain)
{
    const History& history = GetParam();
    const Outcome oneByOne = drain(1ms);
    const Outcome windowed = drain(0ms);
    EXPECT_EQ(oneByOne.destination, history.expected) << "one by one";
    EXPECT_EQ(oneByOne.pending, history.pending) << "one by one";
    EXPECT_EQ(windowed.destination, history.expected) << "windowed";
    EXPECT_EQ(windowed.pending, history.pending) << "windowed";
    EXPECT_EQ(windowed.counter, oneByOne.counter);
    EXPECT_EQ(windowed.pauses, 0u) << "a window pauses for no change";
    EXPECT_EQ(windowed.log, oneByOne.log) << "the same lines, failures and warnings alike";
}

INSTANTIATE_TEST_SUITE_P(Histories, WindowDrainTest, ::testing::ValuesIn(histories()),
                         [](const auto& entry) { return std::string(entry.param.name); });

// One window of a thousand records at a time, as the program has it.
class WindowFaultsTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        replicator->setPause(0ms);
    }

    static long long destinationStatus(const std::string& name)
    {
        const std::string row = onDestination("SHOW GLOBAL STATUS LIKE '" + name + "'");
        return std::stoll(row.substr(row.find('\t') + 1));
    }

    // Adds `count` insert records of `table` by `id`, for the ids from `first` on.
    static void inserts(const std::string& table, int first, int count)
    {
        onOrigin("INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) SELECT 'I', '" + table +
                 "', 'id', seq, '', '' FROM seq_" + std::to_string(first) + "_to_" + std::to_string(first + count - 1) +
                 " ORDER BY seq");
    }
};

// A value too long for the destination and a child without its parent, inside one window:
// exactly those records stay, with their two lines each; every other record lands, and the
// records of each failing table after it wait for the next cycle, in order.
TEST_F(WindowFaultsTest, ARowsErrorInsideAWindowKeepsThatRecordAndHoldsItsTableOnly)
{
    onOrigin(
        "CREATE TABLE a (id INT PRIMARY KEY, nome VARCHAR(40));"
        "CREATE TABLE b (id INT PRIMARY KEY, pai_id INT);"
        "INSERT INTO a SELECT seq, IF(seq = 300, 'longo demais para o destino', 'curto') FROM seq_1_to_600;"
        "INSERT INTO b SELECT seq, IF(seq = 700, 9999, seq) FROM seq_601_to_1000;");
    onDestination(
        "CREATE TABLE a (id INT PRIMARY KEY, nome VARCHAR(5));"
        "CREATE TABLE pai (id INT PRIMARY KEY) ENGINE=InnoDB;"
        "INSERT INTO pai SELECT seq FROM seq_601_to_1000;"
        "CREATE TABLE b (id INT PRIMARY KEY, pai_id INT, FOREIGN KEY (pai_id) REFERENCES pai (id)) ENGINE=InnoDB;");
    inserts("a", 1, 600);
    inserts("b", 601, 400);
    const long long commitsBefore = destinationStatus("Com_commit");
    const long long questionsBefore = destinationStatus("Questions");

    replicator->runCycle(view);
    // The two failing rows are found by halving their runs (measured 46 statements), not by
    // sending a thousand rows one at a time.
    EXPECT_LE(destinationStatus("Questions") - questionsBefore, 60);
    EXPECT_EQ(onDestination("SELECT COUNT(*), MIN(id), MAX(id) FROM a"), "299\t1\t299\n");
    EXPECT_EQ(onDestination("SELECT COUNT(*), MIN(id), MAX(id) FROM b"), "99\t601\t699\n");
    EXPECT_EQ(onOrigin("SELECT COUNT(*), MIN(dados + 0), MAX(dados + 0) FROM replicacaodb WHERE tabela = 'a'"),
              "301\t300\t600\n");
    EXPECT_EQ(onOrigin("SELECT COUNT(*), MIN(dados + 0), MAX(dados + 0) FROM replicacaodb WHERE tabela = 'b'"),
              "301\t700\t1000\n");
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "398");
    // Each failure: its error, the write the destination refused, and that its table waits.
    ASSERT_EQ(view.log.size(), 6) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log[0].contains(QStringLiteral("Data too long"))) << view.log[0].toStdString();
    EXPECT_TRUE(view.log[1].startsWith(destinationSide() + QStringLiteral("INSERT INTO `a`")))
        << view.log[1].toStdString();
    EXPECT_TRUE(view.log[2].startsWith(QStringLiteral("As alterações seguintes da tabela a esperam")))
        << view.log[2].toStdString();
    EXPECT_TRUE(view.log[3].contains(QStringLiteral("foreign key constraint fails"))) << view.log[3].toStdString();
    EXPECT_TRUE(view.log[4].startsWith(destinationSide() + QStringLiteral("INSERT INTO `b`")))
        << view.log[4].toStdString();
    EXPECT_TRUE(view.log[5].startsWith(QStringLiteral("As alterações seguintes da tabela b esperam")))
        << view.log[5].toStdString();
    EXPECT_EQ(destinationStatus("Com_commit") - commitsBefore, 1) << "the window's writes are one transaction";

    onDestination("ALTER TABLE a MODIFY nome VARCHAR(40); INSERT INTO pai VALUES (9999);");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(id), SUM(LENGTH(nome)) FROM a"),
              onOrigin("SELECT COUNT(*), SUM(id), SUM(LENGTH(nome)) FROM a"));
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(pai_id) FROM b"), onOrigin("SELECT COUNT(*), SUM(pai_id) FROM b"));
}

// A window of a thousand changes to two tables costs each side a few statements, not one or
// two per change: the destination's writes go as one call per run of one table and kind.
TEST_F(WindowFaultsTest, AWindowIsAFewStatementsOnEachSide)
{
    onOrigin(
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO a SELECT seq, 'novo' FROM seq_1_to_500; INSERT INTO b SELECT seq, 'novo' FROM seq_1_to_500;");
    onDestination(
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO a SELECT seq, 'velho' FROM seq_1_to_500;");
    onOrigin(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2)"
        " SELECT 'U', 'a', 'id', seq, '', '' FROM seq_1_to_500 ORDER BY seq");
    inserts("b", 1, 500);
    const auto originStatus = [](const std::string& name) {
        const std::string row = onOrigin("SHOW GLOBAL STATUS LIKE '" + name + "'");
        return std::stoll(row.substr(row.find('\t') + 1));
    };
    const long long destinationBefore = destinationStatus("Questions");
    const long long originBefore = originStatus("Questions");
    replicator->runCycle(view);
    // Measured: 15 and 22 (of them 5 for the role, 4 for the log's last, empty window and the
    // backlog count; on the destination the fence's admission, in the packet of the START
    // TRANSACTION, and, once for the session, its table made and its row); one statement per
    // change would be a thousand.
    EXPECT_LE(destinationStatus("Questions") - destinationBefore, 15);
    EXPECT_LE(originStatus("Questions") - originBefore, 24);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "1000");
    EXPECT_EQ(
        onDestination("SELECT COUNT(*), SUM(v = 'novo') FROM a UNION ALL SELECT COUNT(*), SUM(v = 'novo') FROM b"),
        "500\t500\n500\t500\n");
}

// A mixed window as a day's work leaves it (inserts, updates, deletes, key changes of a
// one-column and of a two-column key, two inserts of one order) costs the destination a call
// per table and kind, not one per key change: the records of disjoint keys go grouped.
TEST_F(WindowFaultsTest, AMixedWindowIsAFewStatementsOnEachSide)
{
    const std::string tables =
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));"
        "CREATE TABLE itens (pedido INT, linha INT, v VARCHAR(10), PRIMARY KEY (pedido, linha));"
        "INSERT INTO a SELECT seq, 'velho' FROM seq_1_to_300;"
        "INSERT INTO itens SELECT o.seq, l.seq, 'velho' FROM seq_1_to_50 AS o, seq_1_to_4 AS l;";
    onDestination(tables);
    onOrigin(tables +
             "UPDATE a SET v = 'novo' WHERE id <= 100;"
             "INSERT INTO a SELECT seq, 'novo' FROM seq_1001_to_1100;"
             "UPDATE a SET id = id + 2000 WHERE id BETWEEN 101 AND 200;"
             "DELETE FROM a WHERE id BETWEEN 201 AND 300;"
             "INSERT INTO itens SELECT o.seq, l.seq, 'novo' FROM seq_1001_to_1050 AS o, seq_1_to_2 AS l;"
             "UPDATE itens SET linha = 13 WHERE linha = 3;");
    // In the log's order, as the origin's triggers write them: each block of one kind.
    onOrigin(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) "
        "SELECT tipo, tabela, campo, dados, campo2, dados2 FROM ("
        " SELECT 1 AS bloco, seq AS n, 'U' AS tipo, 'a' AS tabela, 'id' AS campo, seq AS dados, '' AS campo2,"
        "  '' AS dados2 FROM seq_1_to_100"
        " UNION ALL SELECT 2, seq, 'I', 'a', 'id', seq, '', '' FROM seq_1001_to_1100"
        " UNION ALL SELECT 3, seq * 2, 'D', 'a', 'id', seq, 'id', seq FROM seq_101_to_200"
        " UNION ALL SELECT 3, seq * 2 + 1, 'I', 'a', 'id', seq + 2000, '', '' FROM seq_101_to_200"
        " UNION ALL SELECT 4, seq * 2, 'I', 'itens', 'pedido', seq, '', '' FROM seq_1001_to_1050"
        " UNION ALL SELECT 4, seq * 2 + 1, 'I', 'itens', 'pedido', seq, '', '' FROM seq_1001_to_1050"
        " UNION ALL SELECT 5, seq, 'D', 'a', 'id', seq, 'id', seq FROM seq_201_to_300"
        " UNION ALL SELECT 6, seq * 2, 'D', 'itens', 'pedido', seq, 'linha', 3 FROM seq_1_to_50"
        " UNION ALL SELECT 6, seq * 2 + 1, 'I', 'itens', 'pedido', seq, '', '' FROM seq_1_to_50"
        ") AS historia ORDER BY bloco, n");
    const auto originStatus = [](const std::string& name) {
        const std::string row = onOrigin("SHOW GLOBAL STATUS LIKE '" + name + "'");
        return std::stoll(row.substr(row.find('\t') + 1));
    };
    const long long destinationBefore = destinationStatus("Questions");
    const long long originBefore = originStatus("Questions");
    replicator->runCycle(view);
    const long long destinationStatements = destinationStatus("Questions") - destinationBefore;
    const long long originStatements = originStatus("Questions") - originBefore;
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "700");
    for (const char* check : {"SELECT COUNT(*), SUM(id), SUM(CRC32(v)) FROM a",
                              "SELECT COUNT(*), SUM(pedido * 100 + linha), SUM(CRC32(v)) FROM itens"})
        EXPECT_EQ(onDestination(check), onOrigin(check)) << check;
    // Measured: 20 and 21 (the role's and the log's last, empty window's among them, and on
    // the destination the fence's admission and, once for the session, its table, its row and
    // the admission's rights tried): the
    // calls are a's updates, inserts and deletes, and the items' inserts (met by rows already
    // there: asked for once, then the others sent) and deletes; the same window in the log's
    // order took 413 on the destination.
    EXPECT_LE(destinationStatements, 21);
    EXPECT_LE(originStatements, 26);
}

// Rows beyond what a window holds (large objects) and a destination table still to be made
// leave the windowed form for change by change, with the same end.
TEST_F(WindowFaultsTest, LargeRowsAndAMissingDestinationTableAreCarriedChangeByChange)
{
    onOrigin(
        "CREATE TABLE grande (id INT PRIMARY KEY, texto LONGTEXT) CHARACTER SET utf8mb4;"
        "INSERT INTO grande SELECT seq, REPEAT(CHAR(64 + seq), 1 << 20) FROM seq_1_to_8;"
        "CREATE TABLE nova (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO nova VALUES (1, 'um'), (2, 'dois');");
    onDestination("CREATE TABLE grande (id INT PRIMARY KEY, texto LONGTEXT) CHARACTER SET utf8mb4;");
    inserts("grande", 1, 8);
    record("U", "grande", "id", "3");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "009");
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(LENGTH(texto)), SUM(CRC32(texto)) FROM grande"),
              onOrigin("SELECT COUNT(*), SUM(LENGTH(texto)), SUM(CRC32(texto)) FROM grande"));

    inserts("nova", 1, 2);
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT * FROM nova ORDER BY id"), "1\tum\n2\tdois\n");
}

// A destination row locked by another session: the window waits for it once, fails as a
// whole (nothing of it lands, no record is sent again by itself) and is carried whole at the
// next cycle.
TEST_F(WindowFaultsTest, ALockWaitFailsTheWindowOnceAsAWholeAndTheNextCycleCarriesIt)
{
    const replication::RoleTiming shortRole{
        .lease = 8s, .renewEvery = 1s, .writeBound = 3s, .margin = 1s, .controlLimit = 2s};
    replicator->role().setTiming(shortRole);
    destino->setServerStatementLimit(shortRole.writeBound);
    const std::string table = "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));";
    onOrigin(table + "INSERT INTO a SELECT seq, 'novo' FROM seq_1_to_50;");
    onDestination(table + "INSERT INTO a VALUES (25, 'velho');");
    inserts("a", 1, 24);
    record("U", "a", "id", "25");
    inserts("a", 26, 25);
    auto locker = testsupport::connectionTo(destination(), kDatabase, "Bloqueio");
    db::Statement lock(*locker, "qryBloqueio");
    lock.setText("START TRANSACTION");
    lock.execute();
    lock.setText("SELECT v FROM a WHERE id = 25 FOR UPDATE");
    lock.open();
    const long long waitsBefore = destinationStatus("Innodb_row_lock_waits");

    replicator->runCycle(view);
    EXPECT_EQ(destinationStatus("Innodb_row_lock_waits") - waitsBefore, 1) << "the lock was waited for more than once";
    EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM replicacaodb"), "50\n");
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "1\n") << "nothing of a failed window lands";
    EXPECT_NE(view.log.join("\n").indexOf("Lock wait timeout"), -1) << view.log.join("\n").toStdString();
    EXPECT_TRUE(view.statusOf(StatusLine::Registros).isEmpty());

    lock.setText("ROLLBACK");
    lock.execute();
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(id), MIN(v), MAX(v) FROM a"), "50\t1275\tnovo\tnovo\n");
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "050");
}

// Before its writes a window costs the destination one text: its transaction opened, the
// fence's admission, and the definition of every table it names, one it only deletes from
// too; no definition is asked for apart. Known, the delete-only table's deletes, which take
// turns with another table's updates in the log, go as one call and not one each.
TEST_F(WindowFaultsTest, AWindowAsksEveryTablesDefinitionInItsOpeningText)
{
    const std::string tables =
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(10));"
        "CREATE TABLE c (id INT PRIMARY KEY, v VARCHAR(10));"
        "INSERT INTO a SELECT seq, 'velho' FROM seq_1_to_100; INSERT INTO c SELECT seq, 'c' FROM seq_1_to_100;";
    onDestination(tables);
    onOrigin(tables + "UPDATE a SET v = 'novo'; INSERT INTO b SELECT seq, 'novo' FROM seq_1_to_100; DELETE FROM c;");
    onOrigin(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) "
        "SELECT tipo, tabela, 'id', dados, campo2, dados2 FROM ("
        " SELECT seq * 2 AS n, 'U' AS tipo, 'a' AS tabela, seq AS dados, '' AS campo2, '' AS dados2 FROM seq_1_to_100"
        " UNION ALL SELECT seq * 2 + 1, 'D', 'c', seq, 'id', seq FROM seq_1_to_100"
        ") AS historia ORDER BY n");
    inserts("b", 1, 100);
    destination().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    const long long askedBefore = destinationStatus("Com_show_create_table");
    const long long questionsBefore = destinationStatus("Questions");
    replicator->runCycle(view);
    const long long statements = destinationStatus("Questions") - questionsBefore;
    const std::string opened = destination().sql(
        "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND argument LIKE 'START TRANSACTION%'");
    const std::string apart = destination().sql(
        "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND argument LIKE 'SHOW CREATE%'");
    // The texts the window's session sent: the opening and the COMMIT (the writes are calls of
    // statements kept prepared).
    const std::string texts = destination().sql(
        "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = (SELECT thread_id"
        " FROM mysql.general_log WHERE command_type = 'Query' AND argument LIKE 'START TRANSACTION%')");
    destination().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;");
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    for (const char* check :
         {"SELECT COUNT(*), SUM(CRC32(v)) FROM a", "SELECT COUNT(*), SUM(CRC32(v)) FROM b", "SELECT COUNT(*) FROM c"})
        EXPECT_EQ(onDestination(check), onOrigin(check)) << check;
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << "one opening: " << opened;
    EXPECT_NE(opened.find(" AND geracao <= 1; SHOW CREATE TABLE `a`; SHOW CREATE TABLE `b`; SHOW CREATE TABLE `c`\n"),
              std::string::npos)
        << opened;
    EXPECT_EQ(apart, "0\n") << "a definition asked for in a text of its own";
    EXPECT_EQ(texts, "2\n");
    EXPECT_EQ(destinationStatus("Com_show_create_table") - askedBefore, 3);
    // Measured: 18 (the fence's table, row and rights, each table's catalogue and the packet
    // limit, once for the session; the test's own status reads; the opening, a call per table
    // and kind, the commit); c's deletes in the log's order took one statement each, 200 more.
    EXPECT_LE(statements, 19);
}

// A table dropped on the destination between two windows: the second window's opening finds
// it missing, is rolled back with its admission, and that window goes one by one, where the
// table is made. Every admission the fence counted belongs to a transaction that committed,
// none is left open, and the next write lands.
TEST_F(WindowFaultsTest, ATableDroppedBetweenWindowsSendsThatWindowOneByOneAndLeavesNothingOpen)
{
    onOrigin("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO a SELECT seq, 'novo' FROM seq_1_to_6;");
    onDestination("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));");
    inserts("a", 1, 6);
    replicator->setWindowSize(3);
    bool dropped = false;
    view.onProcessEvents = [&] {
        if (!dropped && onDestination("SELECT COUNT(*) FROM a") == "3\n") {
            onDestination("DROP TABLE a");
            dropped = true;
        }
    };
    const long long commitsBefore = destinationStatus("Com_commit");
    replicator->runCycle(view);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT GROUP_CONCAT(id ORDER BY id) FROM a"), "4,5,6\n");
    EXPECT_EQ(onDestination("SELECT escritas FROM replicador_geracao"),
              std::to_string(destinationStatus("Com_commit") - commitsBefore) + "\n")
        << "an admission committed without its window (a transaction left open, committed by the CREATE TABLE)";
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM information_schema.INNODB_TRX"), "0\n");

    onOrigin("UPDATE a SET v = 'depois' WHERE id = 5");
    record("U", "a", "id", "5");
    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT v FROM a WHERE id = 5"), "depois\n");
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM information_schema.INNODB_TRX"), "0\n");
}

// The window's transaction opens on the destination only once the origin's rows are read:
// while an origin read stands still (it waits on a lock) the destination holds nothing, no
// transaction and no fence row, and when that read fails the window ends with nothing of it
// written; the next cycle carries it.
TEST_F(WindowFaultsTest, AnOriginReadThatStandsStillOrFailsHoldsNothingOnTheDestination)
{
    const std::string tables =
        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE z (id INT PRIMARY KEY, v VARCHAR(10));";
    onOrigin(tables + "INSERT INTO a VALUES (1, 'um'); INSERT INTO z VALUES (1, 'z');");
    onDestination(tables);
    record("I", "a", "id", "1");
    record("I", "z", "id", "1");
    auto blocker = testsupport::connectionTo(origin(), kDatabase, "Bloqueio");
    db::Statement lock(*blocker, "qryBloqueio");
    lock.setText("LOCK TABLES z WRITE");
    lock.execute();
    std::thread cycle([&] { replicator->runCycle(view); });
    const std::string waiting = "FROM information_schema.PROCESSLIST WHERE STATE = 'Waiting for table metadata lock'";
    const bool standing = testsupport::waitUntil(30s, [&] { return onOrigin("SELECT COUNT(*) " + waiting) == "1\n"; });
    // Read once: the server refreshes what INNODB_TRX shows only after 100 ms without a reader.
    const std::string heldMeanwhile = onDestination("SELECT COUNT(*) FROM information_schema.INNODB_TRX");
    if (standing)
        onOrigin("KILL " + trimmed(onOrigin("SELECT ID " + waiting)));
    lock.setText("UNLOCK TABLES");
    lock.execute();
    cycle.join();
    ASSERT_TRUE(standing) << "the window's read of z never waited";
    EXPECT_EQ(heldMeanwhile, "0\n") << "the destination's transaction stood open while the origin read";
    EXPECT_EQ(onDestination("SELECT (SELECT COUNT(*) FROM a) + (SELECT COUNT(*) FROM z)"), "0\n");
    EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM replicacaodb"), "2\n");
    EXPECT_NE(view.log.join('\n').indexOf(originSide()), -1) << view.log.join('\n').toStdString();

    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT * FROM a UNION ALL SELECT * FROM z"), "1\tum\n1\tz\n");
}

// A table's definition is asked for once per window, in either drain; a definition that
// changed between two windows is read again, so the next window writes what is there now.
class TableDefinitionPerWindowTest : public ReplicationFixture,
                                     public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(TableDefinitionPerWindowTest, AskedOncePerTablePerWindowAndReadAgainAfterAChange)
{
    const std::string table = "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10), extra INT);";
    onOrigin("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO a SELECT seq, 'novo' FROM seq_1_to_6;");
    onDestination(table);
    for (int id = 1; id <= 6; ++id)
        record("I", "a", "id", std::to_string(id));
    replicator->setPause(GetParam());
    replicator->setWindowSize(3);
    auto asked = [] {
        const std::string row = onDestination("SHOW GLOBAL STATUS LIKE 'Com_show_create_table'");
        return std::stoll(row.substr(row.find('\t') + 1));
    };
    // Once the first window is in, the destination loses a column the kept definition names.
    bool changed = false;
    view.onProcessEvents = [&] {
        if (!changed && onDestination("SELECT COUNT(*) FROM a") == "3\n") {
            onDestination("ALTER TABLE a DROP COLUMN extra");
            changed = true;
        }
    };
    const long long before = asked();
    replicator->runCycle(view);
    EXPECT_TRUE(changed);
    EXPECT_EQ(asked() - before, 2) << "one definition per table per window";
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM a"), "6\n");
}

INSTANTIATE_TEST_SUITE_P(BothDrains, TableDefinitionPerWindowTest, ::testing::Values(1ms, 0ms),
                         [](const auto& entry) { return entry.param.count() ? "OneByOne" : "Windowed"; });
