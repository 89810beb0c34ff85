#include "db/statement.h"
#include "replication/row_copy.h"
#include "replication_fixture.h"

namespace {

using Mode = replication::RowCopy::Mode;

}  // namespace

class RowCopyTest : public ReplicationFixture {
protected:
    replication::RowCopy::Result copy(const std::string& table, const std::string& where = "1", Mode mode = Mode::Append)
    {
        replication::RowCopy rowCopy(*origem, *destino);
        return rowCopy.run({table, "select * from `" + table + "` where " + where, {}}, table, mode);
    }

    long long sessionCounter(const char* name)
    {
        db::Statement status(*destino, "qryStatus");
        status.setText(std::string("SHOW SESSION STATUS LIKE '") + name + "'");
        status.open();
        return std::stoll(status.value(1).bytesValue());
    }

    static void fill(const std::string& table, int rows)
    {
        if (rows > 0)
            onOrigin("INSERT INTO " + table + " (id, grupo) SELECT seq, 1 FROM seq_1_to_" + std::to_string(rows));
    }
};

TEST_F(RowCopyTest, RowsAreSentInGroupsOfAtMostOneHundred)
{
    const struct {
        int rows;
        long long inserts;
    } cases[] = {{0, 0}, {1, 1}, {100, 1}, {101, 2}, {250, 3}};
    for (const auto& c : cases) {
        const std::string name = "curto_" + std::to_string(c.rows);
        const std::string table = "CREATE TABLE " + name + " (id INT PRIMARY KEY, grupo INT, nome VARCHAR(100) DEFAULT 'ÁÉ');";
        onOrigin(table);
        onDestination(table);
        fill(name, c.rows);
        long long before = sessionCounter("Com_insert");
        auto result = copy(name, "grupo = 1");
        EXPECT_EQ(sessionCounter("Com_insert") - before, c.inserts) << c.rows << " rows";
        EXPECT_EQ(result.rowsWritten, static_cast<std::uint64_t>(c.rows));
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM " + name), std::to_string(c.rows) + "\n");
    }
}

TEST_F(RowCopyTest, LargeColumnsSendEveryRowAloneInFewTransactions)
{
    const struct {
        const char* column;
        long long inserts;
    } cases[] = {{"TEXT", 250}, {"VARCHAR(32767) CHARACTER SET latin1", 250}, {"VARBINARY(32766)", 3}, {"MEDIUMBLOB", 250}};
    int number = 0;
    for (const auto& c : cases) {
        const std::string name = "longo_" + std::to_string(++number);
        std::string table = "CREATE TABLE " + name + " (id INT PRIMARY KEY, grupo INT, extra " + std::string(c.column) + ");";
        onOrigin(table);
        onDestination(table);
        fill(name, 250);
        long long inserts = sessionCounter("Com_insert"), commits = sessionCounter("Com_commit");
        copy(name);
        EXPECT_EQ(sessionCounter("Com_insert") - inserts, c.inserts) << c.column;
        if (c.inserts == 250) {
            EXPECT_EQ(sessionCounter("Com_commit") - commits, 3) << c.column << ": one commit per group, not per row";
        }
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM " + name), "250\n");
    }
}

TEST_F(RowCopyTest, FailingRowEndsTheCopyWithItsErrorAndNothingAfterItIsSent)
{
    for (const char* column : {"VARCHAR(10)", "TEXT"}) {
        std::string table = "CREATE TABLE falha (id INT PRIMARY KEY, grupo INT, extra " + std::string(column) + ");";
        onOrigin("DROP TABLE IF EXISTS falha;" + table);
        onDestination("DROP TABLE IF EXISTS falha;" + table +
                      "\nDELIMITER //\nCREATE TRIGGER recusa BEFORE INSERT ON falha FOR EACH ROW"
                      " IF NEW.id = 150 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'linha 150 recusada'; END IF//\n"
                      "DELIMITER ;\n");
        fill("falha", 250);
        try {
            copy("falha");
            FAIL() << column << ": the copy must fail";
        } catch (const db::DbError& error) {
            EXPECT_STREQ(error.what(), "[Replicador][MySQL] linha 150 recusada") << column;
        }
        EXPECT_EQ(onDestination("SELECT MAX(id) FROM falha"), "100\n") << column << ": the group before stays";
    }
}

TEST_F(RowCopyTest, GeneratedColumnsAreLeftToTheServer)
{
    onOrigin("CREATE TABLE gerado (id INT PRIMARY KEY, preco INT, total INT); INSERT INTO gerado VALUES (1, 10, 999);");
    onDestination("CREATE TABLE gerado (id INT PRIMARY KEY, preco INT, total INT AS (preco * 2) VIRTUAL,"
                  " dobro INT AS (preco * 3) STORED);");
    copy("gerado");
    EXPECT_EQ(onDestination("SELECT * FROM gerado"), "1\t10\t20\t30\n");
    onOrigin("UPDATE gerado SET preco = 11");
    copy("gerado", "1", Mode::Update);
    EXPECT_EQ(onDestination("SELECT * FROM gerado"), "1\t11\t22\t33\n");
}

TEST_F(RowCopyTest, UnpairedDestinationColumnsAreWrittenAsNullAndNamesPairIgnoringCase)
{
    onOrigin("CREATE TABLE par (ID INT PRIMARY KEY, Nome VARCHAR(10), so_origem INT); INSERT INTO par VALUES (1, 'a', 5);");
    onDestination("CREATE TABLE par (id INT PRIMARY KEY, NOME VARCHAR(10), so_destino INT DEFAULT 7);");
    copy("par");
    EXPECT_EQ(onDestination("SELECT * FROM par"), "1\ta\tNULL\n");
}

TEST_F(RowCopyTest, ValuesTheServerHadToChangeAreReportedAsWarnings)
{
    onOrigin("CREATE TABLE aviso (id INT PRIMARY KEY, nome VARCHAR(20), n INT);"
             "INSERT INTO aviso VALUES (1, 'nome comprido demais', 300), (2, 'ok', 1);");
    onDestination("CREATE TABLE aviso (id INT PRIMARY KEY, nome VARCHAR(5), n TINYINT); INSERT INTO aviso VALUES (2, 'x', 0);");
    auto result = copy("aviso");
    ASSERT_EQ(result.warnings.size(), 2u) << "the duplicate key of row 2 is no warning";
    EXPECT_NE(result.warnings[0].find("nome"), std::string::npos) << result.warnings[0];
    EXPECT_NE(result.warnings[1].find("'n'"), std::string::npos) << result.warnings[1];

    onDestination("DELETE FROM aviso WHERE id = 1");
    record("I", "aviso", "id", "1");
    applyAll();
    ASSERT_EQ(view.log.size(), 2);
    EXPECT_TRUE(view.log[0].startsWith("aviso: ")) << view.log[0].toStdString();
    EXPECT_EQ(pendingIds(), "NULL") << "the change still counts as carried";
}
