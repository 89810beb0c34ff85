#include "replication_fixture.h"

#include <chrono>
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
         "INSERT INTO c VALUES ('ABC', 'novo'), ('x', 'x2');",
         "INSERT INTO c VALUES ('abc', 'velho'), ('x', 'x1');",
         // A case-changing key update arrives as a delete and an insert; the trailing blank
         // and the other case name the same rows.
         {{"D", "c", "k", "abc", "k", "abc"}, {"I", "c", "k", "ABC"}, {"U", "c", "k", "abc"}, {"U", "c", "k", "x "}},
         "SELECT k, v FROM c ORDER BY k",
         "ABC\tnovo\nx\tx2\n",
         ""},
        {"AKeyChangeIsADeleteAndAnInsert",
         "CREATE TABLE k (id INT PRIMARY KEY, v VARCHAR(10));",
         "INSERT INTO k VALUES (2, 'a'), (3, 'c');",
         "INSERT INTO k VALUES (1, 'a'), (3, 'b');",
         {{"D", "k", "id", "1", "v", "a"}, {"I", "k", "id", "2"}, {"D", "k", "id", "3", "id", "3"}, {"I", "k", "id", "3"}},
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
         "SELECT GROUP_CONCAT(acao, n ORDER BY acao) FROM contagem UNION ALL SELECT GROUP_CONCAT(id, v ORDER BY id) FROM t",
         // The insert of the existing 2 fires no insert trigger; each update record fires one.
         "D1,I2,U3\n1a,2b\n",
         ""},
        {"ADeleteByANonKeyColumnTakesEveryRowItNames",
         "CREATE TABLE linhas (id INT PRIMARY KEY, pedido INT, v VARCHAR(10));",
         "INSERT INTO linhas VALUES (4, 7, 'nova');",
         "INSERT INTO linhas VALUES (1, 7, 'a'), (2, 7, 'b'), (3, 8, 'c');",
         {{"D", "linhas", "pedido", "7", "pedido", "7"}, {"I", "linhas", "pedido", "7"}},
         "SELECT * FROM linhas ORDER BY id",
         "3\t8\tc\n4\t7\tnova\n",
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
        return {onDestination(history.check), pending, view.statusOf(StatusLine::Registros), view.pauses.size()};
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
}

INSTANTIATE_TEST_SUITE_P(Histories, WindowDrainTest, ::testing::ValuesIn(histories()),
                         [](const auto& entry) { return std::string(entry.param.name); });
