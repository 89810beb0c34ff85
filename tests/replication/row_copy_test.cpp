/*
 * Exercises RowCopy, which reads rows from the origin with a query and writes them to a
 * destination table, either appending or updating. Most tests create a pair of tables, run one
 * copy through the fixture's helper and compare the two sides. Where the number of statements
 * matters, they read the destination session's own counters before and after and look at the
 * difference. Limits for groups, queue and bulk calls are set small, so that a few hundred or
 * thousand rows reach the edges.
 */
#include "db/statement.h"
#include "apply/row_copy.h"
#include "replication_fixture.h"

namespace {

using Mode = replication::RowCopy::Mode;

}  // namespace

class RowCopyTest : public ReplicationFixture {
protected:
    // Makes a new RowCopy for each call, so nothing learned about a table lasts from one copy to
    // the next. The default condition 1 is true for every row, and source and destination share
    // the table's name.
    replication::RowCopy::Result copy(const std::string& table, const std::string& where = "1",
                                      Mode mode = Mode::Append, const replication::RowCopy::Limits& limits = {})
    {
        replication::RowCopy rowCopy(*origem, *destino);
        rowCopy.setLimits(limits);
        return rowCopy.run({table, "select * from `" + table + "` where " + where, {}, std::nullopt}, table, mode);
    }

    // The counter belongs to a session, so it has to be read through destino, the connection the
    // copy writes on. The value is the second column of the answer, hence index 1.
    long long sessionCounter(const char* name)
    {
        db::Statement status(*destino, "qryStatus");
        status.setText(std::string("SHOW SESSION STATUS LIKE '") + name + "'");
        status.open();
        return std::stoll(status.value(1).bytesValue());
    }

    // The destination session takes values that do not fit, changed to fit, with a warning.
    void nonStrictDestination()
    {
        // The mode belongs to this session and lasts until the session ends, so later copies in
        // the same test run under it as well.
        db::Statement mode(*destino, "qryModo");
        mode.setText("SET SESSION sql_mode = ''");
        mode.execute();
    }

    static void fill(const std::string& table, int rows)
    {
        // Zero rows must be left out here: a sequence can also count downwards, so seq_1_to_0
        // would yield rows instead of none.
        if (rows > 0)
            onOrigin("INSERT INTO " + table + " (id, grupo) SELECT seq, 1 FROM seq_1_to_" + std::to_string(rows));
    }
};

TEST_F(RowCopyTest, RowsTravelInGroupsBoundedByRowCount)
{
    // One call per group: a bulk call of the single-row statement, or without bulk a
    // multi-row INSERT, and a statement per row for a large column.
    const struct {
        // The expected calls are the rows divided by the group size, rounded up: 1001 rows in
        // groups of 1000 take 2 calls, 250 in groups of 100 take 3, and no rows take none. A TEXT
        // column without bulk is the exception, with 250 calls for 250 rows.
        bool bulk;
        const char* column;
        int rows;
        size_t groupRows;
        long long calls;
    } cases[] = {{true, "VARCHAR(100)", 0, 1000, 0},    {true, "VARCHAR(100)", 1, 1000, 1},
                 {true, "VARCHAR(100)", 1000, 1000, 1}, {true, "VARCHAR(100)", 1001, 1000, 2},
                 {true, "TEXT", 250, 100, 3},           {true, "VARBINARY(40000)", 250, 1000, 1},
                 {false, "VARCHAR(100)", 250, 100, 3},  {false, "TEXT", 250, 100, 250}};
    int number = 0;
    for (const auto& c : cases) {
        const std::string name = "grupo_" + std::to_string(++number);
        // fill() sets only id and grupo, so the column under test takes its default on the origin
        // and the copy carries that accented text.
        const std::string table =
            "CREATE TABLE " + name + " (id INT PRIMARY KEY, grupo INT, nome " + c.column + " DEFAULT 'ÁÉ');";
        onOrigin(table);
        onDestination(table);
        fill(name, c.rows);
        replication::RowCopy::Limits limits;
        limits.bulk = c.bulk;
        limits.groupRows = c.groupRows;
        // The counter runs on for the whole session, so only its growth during the copy says
        // anything about this case.
        long long before = sessionCounter("Com_insert");
        auto result = copy(name, "grupo = 1", Mode::Append, limits);
        const std::string shown = std::to_string(c.rows) + " rows, " + c.column + (c.bulk ? ", bulk" : "");
        EXPECT_EQ(sessionCounter("Com_insert") - before, c.calls) << shown;
        EXPECT_EQ(result.rowsWritten, static_cast<std::uint64_t>(c.rows)) << shown;
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM " + name), std::to_string(c.rows) + "\n") << shown;
    }
}

TEST_F(RowCopyTest, WideTablesAndLargeRowsFitTheMarkerAndPacketLimits)
{
    // 100 rows of 700 columns are 70 000 markers in one multi-row INSERT, over the server's
    // 65 535; one bulk call has 700.
    std::string columns;
    // The loop adds 699 columns, which with id make 700.
    for (int i = 1; i < 700; ++i)
        columns += ", c" + std::to_string(i) + " INT DEFAULT " + std::to_string(i);
    onOrigin("CREATE TABLE larga (id INT PRIMARY KEY" + columns +
             "); INSERT INTO larga (id) SELECT seq FROM seq_1_to_100");
    onDestination("CREATE TABLE larga (id INT PRIMARY KEY" + columns + ")");
    // 100 rows of 300 KB are 30 MB, over a max_allowed_packet of 2 MiB: 3 rows a call, or
    // a statement per row without bulk (a large column).
    onOrigin(
        "CREATE TABLE pesada (id INT PRIMARY KEY, dados LONGBLOB);"
        "INSERT INTO pesada SELECT seq, REPEAT(CHAR(65 + seq % 26), 300000) FROM seq_1_to_100");
    onDestination("CREATE TABLE pesada (id INT PRIMARY KEY, dados LONGBLOB)");
    // For larga without bulk, at most 93 rows fit in one statement (93 × 700 = 65 100 markers), so
    // 100 rows need 2. For pesada in bulk, 3 rows a call make 33 full calls and one more for the
    // last row.
    const struct {
        const char* table;
        bool bulk;
        long long calls;
    } cases[] = {{"larga", true, 1}, {"larga", false, 2}, {"pesada", true, 34}, {"pesada", false, 100}};
    for (const auto& c : cases) {
        if (std::string(c.table) == "pesada" && c.bulk) {
            // The lowered limit stays for the last case too, so the order of the cases matters:
            // both runs of larga come before it.
            onDestination("SET GLOBAL max_allowed_packet = 2097152");
            destino->open();  // a session takes the server's value when it opens
        }
        // Each table is used by two cases. Without emptying it, the second append would find every
        // key present and write nothing.
        onDestination(std::string("TRUNCATE ") + c.table);
        replication::RowCopy::Limits limits;
        limits.bulk = c.bulk;
        limits.groupRows = 100;
        long long before = sessionCounter("Com_insert");
        // An exception is turned into a recorded failure, so the loop goes on and the server's
        // packet limit is still restored at the end.
        try {
            copy(c.table, "1", Mode::Append, limits);
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.table << (c.bulk ? ", bulk: " : ": ") << error.what();
        }
        EXPECT_EQ(sessionCounter("Com_insert") - before, c.calls) << c.table << (c.bulk ? ", bulk" : "");
        const std::string checksum = "CHECKSUM TABLE " + std::string(c.table);
        EXPECT_EQ(onDestination(checksum), onOrigin(checksum)) << c.table << (c.bulk ? ", bulk" : "");
    }
    // The setting is global and outlives the test's sessions; left at 2 MiB it would change the
    // behaviour of whatever runs next on this server.
    onDestination("SET GLOBAL max_allowed_packet = DEFAULT");
}

TEST_F(RowCopyTest, FailingRowInsideAGroupEndsTheCopyWithItsOwnErrorAndNothingAfterIt)
{
    // The group call fails as a whole; sent again row by row, the rows before the failing
    // one stay and its own error is the copy's.
    for (bool bulk : {true, false}) {
        for (const char* column : {"VARCHAR(10)", "TEXT"}) {
            std::string table =
                "CREATE TABLE falha (id INT PRIMARY KEY, grupo INT, extra " + std::string(column) + ");";
            onOrigin("DROP TABLE IF EXISTS falha;" + table);
            onDestination(
                "DROP TABLE IF EXISTS falha;" + table +
                "\nDELIMITER //\nCREATE TRIGGER recusa BEFORE INSERT ON falha FOR EACH ROW"
                " IF NEW.id = 150 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'linha 150 recusada'; END IF//\n"
                "DELIMITER ;\n");
            // In groups of 100 the failing row 150 falls in the middle of the second group: 100
            // rows precede it in a finished group, 49 in its own, and a third group waits behind
            // it.
            fill("falha", 250);
            replication::RowCopy::Limits limits;
            limits.bulk = bulk;
            limits.groupRows = 100;
            const std::string shown = std::string(column) + (bulk ? ", bulk" : "");
            try {
                copy("falha", "1", Mode::Append, limits);
                FAIL() << shown << ": the copy must fail";
            } catch (const db::DbError& error) {
                // The text is the trigger's own, which shows that the error comes from the single
                // failing row and not from the group call that failed first.
                EXPECT_STREQ(error.what(), "[Replicador][MySQL] linha 150 recusada") << shown;
            }
            // A count and a highest id that are both 149 leave no room for a gap before row 150 or
            // for a row after it.
            EXPECT_EQ(onDestination("SELECT COUNT(*), MAX(id) FROM falha"), "149\t149\n") << shown;
        }
    }
}

TEST_F(RowCopyTest, CopyStreamsMoreRowsThanTheQueueHoldsInBothModes)
{
    onOrigin(
        "CREATE TABLE fluxo (id INT PRIMARY KEY, grupo INT, nome VARCHAR(40), preco DECIMAL(10,2), quando DATETIME(6));"
        "INSERT INTO fluxo SELECT seq, 1, CONCAT('nome ', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND"
        " FROM seq_1_to_3000");
    onDestination(
        "CREATE TABLE fluxo (id INT PRIMARY KEY, grupo INT, nome VARCHAR(40), preco DECIMAL(10,2), quando "
        "DATETIME(6))");
    replication::RowCopy::Limits limits;
    // The queue is smaller than one group of 50 rows, so a group has to be gathered while the
    // queue is drained and refilled. Waiting for a whole group to lie in the queue would never
    // end.
    limits.queueRows = 16;
    limits.queueBytes = 4096;
    limits.groupRows = 50;
    EXPECT_EQ(copy("fluxo", "1", Mode::Append, limits).rowsWritten, 3000u);
    EXPECT_EQ(onDestination("CHECKSUM TABLE fluxo"), onOrigin("CHECKSUM TABLE fluxo"));
    // Only the 1000 rows whose id divides by 3 change, but the update is expected to count all
    // 3000 that it matched. Setting preco to NULL checks that a value can also be taken away.
    onOrigin("UPDATE fluxo SET nome = CONCAT('novo ', id), preco = NULL WHERE id % 3 = 0");
    EXPECT_EQ(copy("fluxo", "1", Mode::Update, limits).rowsWritten, 3000u) << "rows matched, written or not";
    EXPECT_EQ(onDestination("CHECKSUM TABLE fluxo"), onOrigin("CHECKSUM TABLE fluxo"));
}

TEST_F(RowCopyTest, DestinationStructureIsReadAgainOnlyWhenItsDefinitionChanged)
{
    onOrigin(
        "CREATE TABLE muda (id INT AUTO_INCREMENT PRIMARY KEY, preco INT, total INT);"
        "INSERT INTO muda VALUES (1, 10, 999), (2, 20, 999)");
    onDestination("CREATE TABLE muda (id INT AUTO_INCREMENT PRIMARY KEY, preco INT, total INT)");
    // One RowCopy is kept for the whole test, unlike in copy(), because what it remembers between
    // runs is the thing under test.
    replication::RowCopy rowCopy(*origem, *destino);
    auto copyOne = [&](int id, Mode mode) {
        return rowCopy.run({"muda", "select * from muda where id = ?", {db::Value::signedInteger(id)}, std::nullopt},
                           "muda", mode);
    };
    // The first run reads the table's structure, so the count of selects starts only after it.
    copyOne(1, Mode::Append);
    const long long selects = sessionCounter("Com_select");
    copyOne(2, Mode::Append);  // only the auto-increment counter moved
    EXPECT_EQ(sessionCounter("Com_select") - selects, 0) << "the catalogue is not read again";
    // The column total keeps its name but becomes a generated one. A structure remembered from
    // before would still try to write the origin's 999 into it.
    onDestination("ALTER TABLE muda DROP COLUMN total, ADD COLUMN total INT AS (preco * 2) VIRTUAL");
    onOrigin("UPDATE muda SET preco = 11");
    copyOne(1, Mode::Update);
    EXPECT_EQ(onDestination("SELECT * FROM muda WHERE id = 1"), "1\t11\t22\n")
        << "the new generated column is left alone";
    // A unique key on a NOT NULL column does not stand in for the primary key: the update must
    // notice that the key is gone and refuse.
    onDestination("ALTER TABLE muda MODIFY id INT NOT NULL, DROP PRIMARY KEY, ADD UNIQUE KEY (id)");
    // The inner block checks the message and throws again, so that the outer check still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                copyOne(2, Mode::Update);
            } catch (const db::DbError& error) {
                EXPECT_STREQ(error.what(), "[Replicador][RowCopy] Key fields are not defined");
                throw;
            }
        },
        db::DbError);
}

TEST_F(RowCopyTest, GeneratedColumnsAreLeftToTheServer)
{
    // On the origin total is an ordinary column holding 999, a value the copy must not try to
    // write where the destination computes the column.
    onOrigin("CREATE TABLE gerado (id INT PRIMARY KEY, preco INT, total INT); INSERT INTO gerado VALUES (1, 10, 999);");
    onDestination(
        "CREATE TABLE gerado (id INT PRIMARY KEY, preco INT, total INT AS (preco * 2) VIRTUAL,"
        " dobro INT AS (preco * 3) STORED);");
    copy("gerado");
    // The destination works out 10 × 2 = 20 and 10 × 3 = 30; the update below gives 22 and 33 in
    // the same way.
    EXPECT_EQ(onDestination("SELECT * FROM gerado"), "1\t10\t20\t30\n");
    onOrigin("UPDATE gerado SET preco = 11");
    copy("gerado", "1", Mode::Update);
    EXPECT_EQ(onDestination("SELECT * FROM gerado"), "1\t11\t22\t33\n");
}

TEST_F(RowCopyTest, UnpairedDestinationColumnsAreLeftToTheDestinationAndNamesPairIgnoringCase)
{
    onOrigin(
        "CREATE TABLE par (ID INT PRIMARY KEY, Nome VARCHAR(10), so_origem INT);"
        "INSERT INTO par VALUES (1, 'a', 5), (2, 'b', 6);");
    onDestination(
        "CREATE TABLE par (id INT PRIMARY KEY, NOME VARCHAR(10), so_destino INT DEFAULT 7, nota VARCHAR(10));"
        "INSERT INTO par VALUES (2, 'x', 8, 'minha')");
    // Inserted: the destination's defaults; updated: its own values stay.
    copy("par", "id = 1");
    copy("par", "id = 2", Mode::Update);
    // Row 1 is new, so so_destino takes its default 7 and nota stays NULL. Row 2 existed: its name
    // changes from x to b, while 8 and 'minha' remain. The values of so_origem go nowhere.
    EXPECT_EQ(onDestination("SELECT * FROM par ORDER BY id"), "1\ta\t7\tNULL\n2\tb\t8\tminha\n");
}

TEST_F(RowCopyTest, ValuesTheServerHadToChangeAreReportedAsWarnings)
{
    onOrigin(
        "CREATE TABLE aviso (id INT PRIMARY KEY, nome VARCHAR(20), n INT);"
        "INSERT INTO aviso VALUES (1, 'nome comprido demais', 300), (2, 'ok', 1);");
    onDestination(
        "CREATE TABLE aviso (id INT PRIMARY KEY, nome VARCHAR(5), n TINYINT); INSERT INTO aviso VALUES (2, 'x', 0);");
    // Where the destination's mode refuses such values, the copy fails like any refused write.
    EXPECT_THROW(
        try { copy("aviso"); } catch (const db::DbError& error) {
            EXPECT_STREQ(error.what(), "[Replicador][MySQL] Data too long for column 'nome' at row 1");
            throw;
        },
        db::DbError);
    // The one row is the one put there beforehand, so the refused copy left nothing behind.
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM aviso"), "1\n");
    nonStrictDestination();
    // Row 1 is now written with changed values: the name is cut to 5 characters and 300 becomes
    // 127, the largest TINYINT. Each gives one warning, while row 2 is skipped because its key
    // exists.
    auto result = copy("aviso");
    ASSERT_EQ(result.warnings.size(), 2u) << "the duplicate key of row 2 is no warning";
    EXPECT_NE(result.warnings[0].find("nome"), std::string::npos) << result.warnings[0];
    EXPECT_NE(result.warnings[1].find("'n'"), std::string::npos) << result.warnings[1];

    // With row 1 gone again, a recorded change can insert it anew and meet the same two
    // adjustments, this time through the replicator, whose log must show them.
    onDestination("DELETE FROM aviso WHERE id = 1");
    record("I", "aviso", "id", "1");
    applyAll();
    ASSERT_EQ(view.log.size(), 2);
    EXPECT_TRUE(view.log[0].startsWith(destinationSide() + "aviso: ")) << view.log[0].toStdString();
    EXPECT_EQ(pendingIds(), "NULL") << "the change still counts as carried";
}

TEST_F(RowCopyTest, AppendSkipsExactlyTheRowsWhoseKeyExistsInEveryShape)
{
    // A group with existing keys fails as a whole and goes again row by row: the rows
    // there keep their values, every other row is written, a unique key counts as a key.
    const struct {
        // The three shapes are a bulk call, a multi-row INSERT and groups of a single row, where a
        // group that fails holds nothing but the failing row.
        bool bulk;
        size_t groupRows;
    } cases[] = {{true, 100}, {false, 100}, {true, 1}};
    int number = 0;
    for (const auto& c : cases) {
        const std::string name = "existe_" + std::to_string(++number);
        SCOPED_TRACE(name);
        const std::string table =
            "CREATE TABLE " + name + " (id INT PRIMARY KEY, grupo INT, nome VARCHAR(20), UNIQUE KEY (nome));";
        onOrigin(table + "INSERT INTO " + name + " SELECT seq, 1, CONCAT('n', seq) FROM seq_1_to_250;");
        // The first existing row clashes with source row 10 by its primary key, the second with
        // source row 200 by its unique name only. Their grupo of 0 marks them as old, since copied
        // rows have 1.
        onDestination(table + "INSERT INTO " + name + " VALUES (10, 0, 'antigo'), (900, 0, 'n200');");
        replication::RowCopy::Limits limits;
        limits.bulk = c.bulk;
        limits.groupRows = c.groupRows;
        // Two of the 250 source rows are skipped, one for each clash, and the skipped ones do not
        // count as written.
        EXPECT_EQ(copy(name, "grupo = 1", Mode::Append, limits).rowsWritten, 248u);
        // The sum counts the copied rows: 248 ones plus the two old zeros. Had an old row been
        // overwritten, the sum would be higher.
        EXPECT_EQ(onDestination("SELECT COUNT(*), SUM(grupo) FROM " + name), "250\t248\n");
        EXPECT_EQ(onDestination("SELECT id, nome FROM " + name + " WHERE grupo = 0 ORDER BY id"),
                  "10\tantigo\n900\tn200\n");
    }
}
