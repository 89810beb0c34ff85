/*
 * Makes ordinary changes to tables in the origin and checks both the exact rows their triggers
 * write to replicacaodb and that replaying those rows leaves an equal table in the destination.
 * createReplicated() sets up a table on both sides, logged() reads the log, and replayAndCompare()
 * runs one cycle and compares the two tables. The log has to be read before the replay, because
 * the cycle empties it. Results are compared as the text the client prints, so expected values
 * carry its tabs, line ends and doubled backslashes.
 */
#include "replication_fixture.h"
#include "support/test_files.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

// The change log and triggers of contrib/, loaded as a user loads them, then replayed by the engine.

namespace {

using testsupport::sqlLiteral;

// Only the backquote needs doubling, as a backslash has no special meaning inside backquotes: a`b
// becomes `a``b`.
std::string identifier(const std::string& name)
{
    std::string out = "`";
    for (char c : name) {
        if (c == '`')
            out += c;
        out += c;
    }
    return out + "`";
}

// Rows as the client prints them: tab-separated, one per line, NULL spelled out, a backslash doubled.
std::string rows(std::initializer_list<const char*> lines)
{
    // Each line gets its own newline, the last one too, as in the client's output.
    std::string out;
    for (const char* line : lines)
        out += std::string(line) + "\n";
    return out;
}

}  // namespace

class ContribTriggersTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        // The base fixture has already made a log table; it is dropped so that the tests use the
        // definition from contrib.
        onOrigin("DROP TABLE replicacaodb;");
        // The trigger procedure refuses a database without the log table, so both scripts are
        // loaded before any test calls it.
        onOrigin(testsupport::contribFile("replicacaodb.sql") + testsupport::contribFile("replication_triggers.sql"));
    }

    // The table, empty in both databases, with its triggers in the origin.
    static void createReplicated(const std::string& createTable, const std::string& table)
    {
        // Running the same text on both servers gives equal definitions, which the later
        // comparison relies on. The CALL comes last because the procedure refuses a table it
        // cannot find.
        onOrigin(createTable);
        onDestination(createTable);
        onOrigin("CALL replicador_create_triggers('beleza', " + sqlLiteral(table) + ")");
    }

    static std::string logged()
    {
        // The id sets the order but is not selected, so the expected texts do not depend on its
        // numbers.
        return onOrigin("SELECT tipo, tabela, campo, dados, campo2, dados2 FROM replicacaodb ORDER BY id");
    }

    static std::string triggerCount()
    {
        // This counts the triggers of the whole schema, not of one table; each replicated table
        // adds three.
        return onOrigin("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'beleza'");
    }

    // One polling cycle; then the log is empty and the destination table equals the origin's.
    void replayAndCompare(const std::string& table, const std::string& orderBy)
    {
        replicator->runCycle(view);
        // A clean cycle on tables that already exist on both sides reports nothing, so any line
        // here is a failure, and its text is shown.
        EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
        EXPECT_EQ(pendingIds(), "NULL");
        // orderBy is inserted unquoted and must settle the order of the rows completely, or equal
        // tables could print differently.
        const std::string select = "SELECT * FROM " + identifier(table) + " ORDER BY " + orderBy;
        EXPECT_EQ(onDestination(select), onOrigin(select));
        const std::string checksum = "CHECKSUM TABLE " + identifier(table);
        EXPECT_EQ(onDestination(checksum), onOrigin(checksum));
    }
};

TEST_F(ContribTriggersTest, EveryKindOfKeyIsLoggedExactlyAndReplaysToAnEqualTable)
{
    struct KeyCase {
        const char* table;
        const char* create;
        const char* orderBy;
        const char* changes;
        std::string log;
    };
    // In produto the refused INSERT IGNORE logs nothing, and the insert that meets key 3 logs a U.
    // REPLACE logs D 1 and then I 1. Moving key 2 to 20 also logs a delete of the old key and an
    // insert of the new one, and the shift by 100 does so for 20, 3 and 1 in that order, following
    // its ORDER BY. A delete fills campo2 as well, repeating the column when the key has only one.
    const KeyCase cases[] = {
        {"produto",
         "CREATE TABLE produto (codigo INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), preco DECIMAL(10,2));",
         "codigo",
         "INSERT INTO produto (nome, preco) VALUES ('a', 1), ('b', 2), ('c', 3);"
         "INSERT IGNORE INTO produto VALUES (1, 'refused', 9);"
         "UPDATE produto SET preco = 5 WHERE codigo = 1;"
         "UPDATE produto SET codigo = 20 WHERE codigo = 2;"
         "INSERT INTO produto VALUES (3, 'c2', 4) ON DUPLICATE KEY UPDATE nome = VALUES(nome);"
         "REPLACE INTO produto VALUES (1, 'r', 7);"
         "UPDATE produto SET codigo = codigo + 100 ORDER BY codigo DESC;"
         "DELETE FROM produto WHERE codigo = 103;",
         rows({"I\tproduto\tcodigo\t1\tNULL\tNULL", "I\tproduto\tcodigo\t2\tNULL\tNULL",
               "I\tproduto\tcodigo\t3\tNULL\tNULL", "U\tproduto\tcodigo\t1\tNULL\tNULL",
               "D\tproduto\tcodigo\t2\tcodigo\t2", "I\tproduto\tcodigo\t20\tNULL\tNULL",
               "U\tproduto\tcodigo\t3\tNULL\tNULL", "D\tproduto\tcodigo\t1\tcodigo\t1",
               "I\tproduto\tcodigo\t1\tNULL\tNULL", "D\tproduto\tcodigo\t20\tcodigo\t20",
               "I\tproduto\tcodigo\t120\tNULL\tNULL", "D\tproduto\tcodigo\t3\tcodigo\t3",
               "I\tproduto\tcodigo\t103\tNULL\tNULL", "D\tproduto\tcodigo\t1\tcodigo\t1",
               "I\tproduto\tcodigo\t101\tNULL\tNULL", "D\tproduto\tcodigo\t103\tcodigo\t103"})},
        // Neighbours that a trip through a double would merge: deleting one must leave the other.
        {"conta", "CREATE TABLE conta (numero BIGINT UNSIGNED PRIMARY KEY, saldo INT);", "numero",
         "INSERT INTO conta VALUES (18446744073709551615, 1), (18446744073709551614, 2),"
         " (9007199254740993, 3), (9007199254740992, 4);"
         "UPDATE conta SET saldo = 20 WHERE numero = 18446744073709551614;"
         "UPDATE conta SET numero = 18446744073709551613 WHERE numero = 18446744073709551615;"
         "DELETE FROM conta WHERE numero = 9007199254740993;",
         rows({"I\tconta\tnumero\t18446744073709551615\tNULL\tNULL",
               "I\tconta\tnumero\t18446744073709551614\tNULL\tNULL", "I\tconta\tnumero\t9007199254740993\tNULL\tNULL",
               "I\tconta\tnumero\t9007199254740992\tNULL\tNULL", "U\tconta\tnumero\t18446744073709551614\tNULL\tNULL",
               "D\tconta\tnumero\t18446744073709551615\tnumero\t18446744073709551615",
               "I\tconta\tnumero\t18446744073709551613\tNULL\tNULL",
               "D\tconta\tnumero\t9007199254740993\tnumero\t9007199254740993"})},
        // A change of letter case only is no key change under a case-blind collation: an update.
        {"etiqueta", "CREATE TABLE etiqueta (nome VARCHAR(40) PRIMARY KEY, cor INT) CHARACTER SET utf8mb4;", "nome",
         "INSERT INTO etiqueta VALUES ('it''s', 1), ('back\\\\slash', 2), ('say \"hi\"', 3), ('😀 sorriso', 4);"
         "UPDATE etiqueta SET cor = 5 WHERE nome = '😀 sorriso';"
         "UPDATE etiqueta SET nome = 'back\\\\slash 𝄞' WHERE nome = 'back\\\\slash';"
         "UPDATE etiqueta SET nome = 'IT''S' WHERE nome = 'it''s';"
         "DELETE FROM etiqueta WHERE nome = 'say \"hi\"';",
         rows({"I\tetiqueta\tnome\tit's\tNULL\tNULL", "I\tetiqueta\tnome\tback\\\\slash\tNULL\tNULL",
               "I\tetiqueta\tnome\tsay \"hi\"\tNULL\tNULL", "I\tetiqueta\tnome\t😀 sorriso\tNULL\tNULL",
               "U\tetiqueta\tnome\t😀 sorriso\tNULL\tNULL", "D\tetiqueta\tnome\tback\\\\slash\tnome\tback\\\\slash",
               "I\tetiqueta\tnome\tback\\\\slash 𝄞\tNULL\tNULL", "U\tetiqueta\tnome\tIT'S\tNULL\tNULL",
               "D\tetiqueta\tnome\tsay \"hi\"\tnome\tsay \"hi\""})},
        // Two key columns: I and U name the first, a delete names both.
        {"agenda", "CREATE TABLE agenda (dia DATE, momento DATETIME, nota VARCHAR(20), PRIMARY KEY (dia, momento));",
         "dia, momento",
         "INSERT INTO agenda VALUES ('2024-02-29', '2024-02-29 08:00:00', 'a'),"
         " ('2024-02-29', '2024-02-29 09:30:15', 'b'), ('2025-01-01', '2025-01-01 00:00:00', 'c');"
         "UPDATE agenda SET nota = 'B' WHERE momento = '2024-02-29 09:30:15';"
         "UPDATE agenda SET momento = '2024-02-29 10:00:00' WHERE momento = '2024-02-29 08:00:00';"
         "UPDATE IGNORE agenda SET dia = '2024-02-29', momento = '2024-02-29 09:30:15' WHERE dia = '2025-01-01';"
         "DELETE FROM agenda WHERE momento = '2024-02-29 09:30:15';",
         rows({"I\tagenda\tdia\t2024-02-29\tNULL\tNULL", "I\tagenda\tdia\t2024-02-29\tNULL\tNULL",
               "I\tagenda\tdia\t2025-01-01\tNULL\tNULL", "U\tagenda\tdia\t2024-02-29\tNULL\tNULL",
               "D\tagenda\tdia\t2024-02-29\tmomento\t2024-02-29 08:00:00", "I\tagenda\tdia\t2024-02-29\tNULL\tNULL",
               "D\tagenda\tdia\t2024-02-29\tmomento\t2024-02-29 09:30:15"})},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.table);
        createReplicated(c.create, c.table);
        onOrigin(c.changes);
        EXPECT_EQ(logged(), c.log);
        replayAndCompare(c.table, c.orderBy);
        // Two empty tables would also compare equal, so the destination has to hold at least one
        // row.
        EXPECT_NE(onDestination(std::string("SELECT COUNT(*) FROM ") + c.table), "0\n");
    }
}

TEST_F(ContribTriggersTest, UpdateIgnoreLogsOnlyTheKeysThatReallyMoved)
{
    createReplicated("CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));", "produto");
    onOrigin("INSERT INTO produto VALUES (1, 'um'), (2, 'dois'), (3, 'tres');");
    // Replaying the inserts first empties the log, so what is read below comes from the update
    // alone.
    replayAndCompare("produto", "codigo");

    // 1 -> 2 and 2 -> 3 hit existing keys and are skipped, yet their AFTER UPDATE triggers run.
    onOrigin("UPDATE IGNORE produto SET codigo = codigo + 1 ORDER BY codigo;");
    // The ascending order is what causes the collisions: from the top down, 3 to 4, 2 to 3 and 1
    // to 2 would all succeed. The assertion makes sure that the server really skipped two rows
    // before the log is judged.
    ASSERT_EQ(onOrigin("SELECT GROUP_CONCAT(codigo ORDER BY codigo) FROM produto"), "1,2,4\n");
    // Only 3 to 4 took place, so one delete and one insert are expected, and nothing for keys 1
    // and 2.
    EXPECT_EQ(logged(), rows({"D\tproduto\tcodigo\t3\tcodigo\t3", "I\tproduto\tcodigo\t4\tNULL\tNULL"}));
    replayAndCompare("produto", "codigo");
}

TEST_F(ContribTriggersTest, NamesWithQuotesAndBackslashesAreLoggedExactlyInEitherBackslashModeAndCharacterSet)
{
    // The names combine what can go wrong in quoting. Ω does not exist in latin1, so a name that
    // passed through that character set would be damaged, and the backslash at the end of the key
    // name would swallow a closing quote in the default mode.
    const std::string table = "tab`ela 'çΩ' \\x";
    const std::string key = "có`d \"k\" \\";
    for (bool noBackslashEscapes : {false, true}) {
        SCOPED_TRACE(noBackslashEscapes ? "NO_BACKSLASH_ESCAPES" : "default sql_mode");
        // The triggers take the sql_mode the file was loaded in; the client here defaults to latin1.
        onOrigin(std::string(noBackslashEscapes ? "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');"
                                                : "") +
                 "SET NAMES latin1;" + testsupport::contribFile("replication_triggers.sql"));
        // The first pass finds nothing to drop. In the second the table of the first goes, and its
        // triggers with it, so the mode check below sees only new ones.
        onOrigin("DROP TABLE IF EXISTS " + identifier(table));
        onDestination("DROP TABLE IF EXISTS " + identifier(table));
        createReplicated("CREATE TABLE " + identifier(table) + " (" + identifier(key) +
                             " VARCHAR(20) PRIMARY KEY, v INT) CHARACTER SET utf8mb4;",
                         table);
        // One flag is printed for each of the three triggers. This proves that the pass runs in
        // the mode it claims; otherwise both passes could test the same one.
        EXPECT_EQ(onOrigin("SELECT GROUP_CONCAT(FIND_IN_SET('NO_BACKSLASH_ESCAPES', SQL_MODE) > 0)"
                           " FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_TABLE = " +
                           sqlLiteral(table)),
                  noBackslashEscapes ? "1,1,1\n" : "0,0,0\n");
        // The first key is stored as a\b with a single backslash, and the client doubles it again
        // when it prints the log. Changing c to d moves a key, so it is logged as a delete and an
        // insert.
        onOrigin("INSERT INTO " + identifier(table) +
                 " VALUES ('a\\\\b', 1), ('c', 2);"
                 "UPDATE " +
                 identifier(table) + " SET " + identifier(key) +
                 " = 'd' WHERE v = 2;"
                 "DELETE FROM " +
                 identifier(table) + " WHERE v = 1;");
        // HEX keeps the client's character set and escaping out of the comparison. DISTINCT folds
        // the entries into one line only if all of them carry the same names, and IFNULL lets
        // inserts, whose campo2 is NULL, fall in with the deletes.
        EXPECT_EQ(onOrigin("SELECT DISTINCT HEX(tabela), HEX(campo), HEX(IFNULL(campo2, campo)) FROM replicacaodb"),
                  onOrigin("SELECT HEX(" + sqlLiteral(table) + "), HEX(" + sqlLiteral(key) + "), HEX(" +
                           sqlLiteral(key) + ")"));
        EXPECT_EQ(onOrigin("SELECT tipo, dados, dados2 FROM replicacaodb ORDER BY id"),
                  rows({"I\ta\\\\b\tNULL", "I\tc\tNULL", "D\tc\tc", "I\td\tNULL", "D\ta\\\\b\ta\\\\b"}));
        replayAndCompare(table, "v");
    }
}

TEST_F(ContribTriggersTest, TablesThatCannotBeLoggedAreRefusedAndLeftWithoutTriggers)
{
    // The log has room for two key columns, campo with dados and campo2 with dados2, so a key of
    // three cannot be written down, and a table without a key has nothing to identify its rows by.
    // Setups add up, as nothing is dropped between cases.
    const struct {
        const char* setup;
        const char* table;
        const char* message;
    } cases[] = {
        {"CREATE TABLE semchave (a INT, b INT);", "semchave", "`semchave` has no primary key"},
        {"CREATE TABLE tres (a INT, b INT, c INT, PRIMARY KEY (a, b, c));", "tres",
         "the primary key of `tres` has 3 columns; at most 2 are supported"},
        {"CREATE TABLE bruto (a INT, k VARBINARY(16), PRIMARY KEY (a, k));", "bruto",
         "key column `k` is binary and cannot be logged as text"},
        {"CREATE VIEW vista AS SELECT 1 AS a;", "vista", "table `beleza`.`vista` not found"},
        {"", "ausente", "table `beleza`.`ausente` not found"},
        {"", "replicacaodb", "replicacaodb itself is not replicated"},
        // Last: it takes the log away.
        {"DROP TABLE replicacaodb; CREATE TABLE produto (codigo INT PRIMARY KEY);", "produto",
         "load contrib/replicacaodb.sql into `beleza` first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        onOrigin(c.setup);
        try {
            onOrigin(std::string("CALL replicador_create_triggers('beleza', '") + c.table + "')");
            // This failure does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("replicador_create_triggers: ") + c.message),
                      std::string::npos)
                << error.what();
        }
        // A refusal that came only after a trigger had been created would show up here.
        EXPECT_EQ(triggerCount(), "0\n");
    }
}

TEST_F(ContribTriggersTest, RecreatingReplacesTheTriggersAndLongNamesKeepTriggersOfTheirOwn)
{
    // The long names have 58 and 60 characters and differ only after the first 56. Trigger names
    // made by simply cutting the table name could therefore clash between the two tables.
    const std::string common(55, 'x');
    const std::string first = common + "_um";
    const std::string second = common + "_dois";
    for (const std::string& table : {std::string("produto"), first, second})
        createReplicated("CREATE TABLE " + identifier(table) + " (codigo INT PRIMARY KEY);", table);
    // This is the second call for produto. If the old triggers were not replaced, it would fail or
    // raise the count above 9, three for each of the three tables.
    onOrigin("CALL replicador_create_triggers('beleza', 'produto');");
    EXPECT_EQ(triggerCount(), "9\n");
    // 64 characters is the server's limit for a trigger name.
    EXPECT_EQ(onOrigin("SELECT MAX(CHAR_LENGTH(TRIGGER_NAME)) <= 64 FROM information_schema.TRIGGERS"), "1\n");

    onOrigin(
        "INSERT INTO produto VALUES (1);"
        "INSERT INTO " +
        identifier(first) +
        " VALUES (2);"
        "INSERT INTO " +
        identifier(second) + " VALUES (3);");
    // Each insert must appear once and under the full name of its own table, which shows that the
    // long names do not share triggers.
    EXPECT_EQ(onOrigin("SELECT tabela, dados FROM replicacaodb ORDER BY id"),
              "produto\t1\n" + first + "\t2\n" + second + "\t3\n");

    // The log is emptied first so that only the deletes below can fill it. Dropping the triggers
    // of one table takes 9 down to 6.
    onOrigin("DELETE FROM replicacaodb; CALL replicador_drop_triggers('beleza', " + sqlLiteral(first) + ");");
    EXPECT_EQ(triggerCount(), "6\n");
    // Both tables lose their row, but only the second still has triggers, so a single D with key 3
    // is expected.
    onOrigin("DELETE FROM " + identifier(first) + "; DELETE FROM " + identifier(second) + ";");
    EXPECT_EQ(onOrigin("SELECT tipo, tabela, dados FROM replicacaodb"), "D\t" + second + "\t3\n");
}
