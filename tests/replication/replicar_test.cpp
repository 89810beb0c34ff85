/*
 * Checks how single change records are applied: inserts, updates and deletes, the creation of a
 * missing table, and the text logged when something goes wrong. A test prepares tables on both
 * sides, writes records with record(), applies them with applyAll() and then looks at the
 * destination rows, the pending ids and the view. An applied record is counted and removed from
 * the origin's change log; a failed one stays pending and writes three log lines, the error first
 * and the statement second. Several tests put quotes, line breaks or invisible characters into
 * names and values, because these end up both in SQL and in the log.
 */
#include "replication_fixture.h"

#include "db/statement.h"
#include "text/visible_line.h"

#include <regex>

using replication::StatusLine;

namespace {

// The scale of preco shows in the results: a 5 that was inserted reads back as 5.00.
constexpr const char* kProduto =
    "CREATE TABLE produto (codigo INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(40), preco DECIMAL(10,2))"
    " CHARACTER SET utf8mb4;";

}  // namespace

class ReplicarTest : public ReplicationFixture {};

TEST_F(ReplicarTest, InsertOfAMissingRowCopiesItCountsAndRemovesTheRecord)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'ÚLTIMA VERIFICAÇÃO', 9.90);");
    onDestination(kProduto);
    record("I", "produto", "codigo", "15");
    applyAll();
    EXPECT_EQ(onDestination("SELECT * FROM produto"), "15\tÚLTIMA VERIFICAÇÃO\t9.90\n");
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "001");
    EXPECT_FALSE(view.statusOf(StatusLine::UltTransmissao).isEmpty());
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.pauses.size(), 1u);
    // The test sets no pause, so this is the length the replicator uses as the fixture leaves it,
    // one second after the record.
    EXPECT_EQ(view.pauses[0], std::chrono::milliseconds(1000));
    EXPECT_EQ(view.eventsLetRun, 1);
}

// All three records change nothing at the destination, yet each counts as done. Keeping them
// pending would hold back later records of the same table for a difference that a retry does not
// settle.
TEST_F(ReplicarTest, ChangesTheDestinationSilentlyDoesNotTakeStillCountAndAreRemoved)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'novo', 1), (16, 'outro', 2);");
    onDestination(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'antigo', 5);");
    record("I", "produto", "codigo", "15");  // key already there: kept as it is
    record("U", "produto", "codigo", "16");  // key missing: update never inserts
    record("I", "produto", "codigo", "99");  // origin row gone
    applyAll();
    EXPECT_EQ(onDestination("SELECT * FROM produto"), "15\tantigo\t5.00\n");
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "003");
    EXPECT_EQ(pendingIds(), "NULL");
    // Only the update of a row the destination lacks is told, as one warning line.
    ASSERT_EQ(view.log.size(), 1) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log.front().contains(QStringLiteral("produto"))) << view.log.front().toStdString();
    EXPECT_TRUE(view.log.front().contains(QStringLiteral("codigo = 16"))) << view.log.front().toStdString();
}

// The NULL has to replace the 5, so null columns are written too, and row 16 shows that the update
// is limited to the key in the record.
TEST_F(ReplicarTest, UpdateWritesEveryColumnOfTheMatchingRow)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'novo', NULL);");
    onDestination(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'antigo', 5), (16, 'fica', 6);");
    record("U", "produto", "codigo", "15");
    applyAll();
    EXPECT_EQ(onDestination("SELECT * FROM produto"), "15\tnovo\tNULL\n16\tfica\t6.00\n");
    EXPECT_EQ(pendingIds(), "NULL");
}

TEST_F(ReplicarTest, LowerCaseActionsAreInsertsAndDeleteMatchesBothColumns)
{
    const char* item = "CREATE TABLE item (pedido INT, linha INT, qtd INT, PRIMARY KEY (pedido, linha));";
    onOrigin(std::string(item) + "INSERT INTO item VALUES (7, 2, 1), (8, 1, 5);");
    onDestination(std::string(item) + "INSERT INTO item VALUES (7, 1, 1), (7, 2, 1), (8, 2, 1);");
    // The origin holds (7,2) and (8,1), the destination (7,1), (7,2) and (8,2). The first record
    // removes just (7,2) because both columns must match; the second adds (8,1), which an update
    // would not have done; the third brings (7,2) back. Four rows remain.
    record("D", "item", "pedido", "7", "linha", "2");
    record("u", "item", "pedido", "8");  // lower-case u inserts
    record("d", "item", "pedido", "7");  // lower-case d inserts too: (7,2) comes back from the origin
    applyAll();
    EXPECT_EQ(onDestination("SELECT * FROM item ORDER BY pedido, linha"), "7\t1\t1\n7\t2\t1\n8\t1\t5\n8\t2\t1\n");
    EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM item"), "2\n") << "the origin is never touched";
    EXPECT_EQ(pendingIds(), "NULL");
}

// The table does not exist at the origin here, so a delete has to work from the record alone,
// without reading an origin row.
TEST_F(ReplicarTest, DeleteOfAMissingRowIsSuccess)
{
    onDestination(kProduto);
    record("D", "produto", "codigo", "5", "nome", "x");
    applyAll();
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "001");
    EXPECT_EQ(pendingIds(), "NULL");
}

TEST_F(ReplicarTest, MissingDestinationTableIsCreatedWithTheOriginKeyAndCharacterSets)
{
    // The key order (numero, loja) differs from the column order, and the columns mix two
    // character sets, so a table made from names and types alone would not pass.
    onOrigin(
        "CREATE TABLE cliente (loja SMALLINT UNSIGNED NOT NULL, numero BIGINT NOT NULL,"
        " nome VARCHAR(60) CHARACTER SET latin1 COLLATE latin1_swedish_ci NOT NULL,"
        " apelido VARCHAR(20) COLLATE utf8mb4_bin, saldo DECIMAL(12,3), PRIMARY KEY (numero, loja))"
        " CHARACTER SET utf8mb4;"
        "INSERT INTO cliente VALUES (3, 42, 'José', '😀 Zé', -1.5);");
    record("I", "cliente", "numero", "42");
    applyAll();
    // One line says what was made: the table, its columns as created, and its key.
    ASSERT_EQ(view.log.size(), 1) << view.log.join('\n').toStdString();
    EXPECT_EQ(view.log[0], destinationSide() +
                               "tabela cliente criada com as colunas da origem: loja smallint(5) unsigned NOT NULL, "
                               "numero bigint(20) NOT NULL, nome varchar(60) NOT NULL, apelido varchar(20) NULL, "
                               "saldo decimal(12,3) NULL; chave primária (numero, loja)");
    // The byte E9 is é in latin1; in UTF-8 it would be C3A9. The emoji needs four bytes, so it
    // survives only if apelido was created as utf8mb4.
    EXPECT_EQ(onDestination("SELECT HEX(nome), apelido, saldo FROM cliente"), "4A6F73E9\t😀 Zé\t-1.500\n");
    // Runs one query on either server, so that types, nullability and collations are compared with
    // the origin itself instead of with literals.
    auto columns = [](testsupport::MariaDbServer& server) {
        return server.sql(
            "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLLATION_NAME, COLUMN_KEY FROM"
            " information_schema.COLUMNS WHERE TABLE_SCHEMA='beleza' AND TABLE_NAME='cliente'"
            " ORDER BY ORDINAL_POSITION");
    };
    EXPECT_EQ(columns(destination()), columns(origin()));
    // COLUMN_KEY marks a key column without giving its position, so the order of the key is read
    // from the index statistics.
    EXPECT_EQ(onDestination("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS"
                            " WHERE TABLE_SCHEMA='beleza' AND TABLE_NAME='cliente' AND INDEX_NAME='PRIMARY'"),
              "numero,loja\n");
}

TEST_F(ReplicarTest, DestinationWithoutPrimaryKeyFailsAndKeepsTheRecord)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'x', 1);");
    // The unique key on codigo does not stand in for a primary key: insert and update both fail
    // for want of key fields.
    onDestination("CREATE TABLE produto (codigo INT, nome VARCHAR(40), preco DECIMAL(10,2), UNIQUE KEY (codigo));");
    for (const char* action : {"I", "U"}) {
        view.log.clear();
        onOrigin("DELETE FROM replicacaodb");
        // DELETE does not restart the ids, so the second pass gets a higher one; the returned id
        // is compared, not a fixed number.
        std::string id = record(action, "produto", "codigo", "15");
        applyAll();
        ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
        EXPECT_EQ(view.log[0], destinationSide() + "[Replicador][RowCopy] Key fields are not defined");
        EXPECT_EQ(view.log[1], originSide() + "select * from `produto` where `codigo` = '15'");
        EXPECT_EQ(pendingIds(), id);
    }
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM produto"), "0\n");
    EXPECT_TRUE(view.statusOf(StatusLine::Registros).isEmpty());
}

TEST_F(ReplicarTest, NothingPairedIsAMappingError)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'x', 1);");
    // The destination has a primary key but shares no column name with the origin, so the error is
    // about the mapping and not about the key.
    onDestination("CREATE TABLE produto (outro INT PRIMARY KEY);");
    record("I", "produto", "codigo", "15");
    applyAll();
    ASSERT_EQ(view.log.size(), 3);
    EXPECT_EQ(view.log[0],
              destinationSide() + "[Replicador][RowCopy] Mapping of source to destination fields is not defined");
}

TEST_F(ReplicarTest, FailedDeleteLogsTheStatementWithItsValues)
{
    onDestination(kProduto);
    record("D", "produto", "codigo", "it's", "", "x");
    applyAll();
    ASSERT_EQ(view.log.size(), 3);
    EXPECT_NE(view.log[0].indexOf("Unknown column ''"), -1) << view.log[0].toStdString();
    // The statement is logged with its values filled in, and the quote in the value is doubled as
    // SQL requires.
    EXPECT_EQ(view.log[1], destinationSide() + "delete from `produto` where `codigo` = 'it''s' and `` = 'x'");
    EXPECT_EQ(pendingIds(), "1");
}

// Anyone who can write the change log must not be able to write lines of their own into it.
TEST_F(ReplicarTest, LineBreaksInARecordNeverMakeLinesOfTheirOwnInTheLog)
{
    onDestination(kProduto);
    // Shaped like a genuine error line with breaks on both sides, so that it would stand alone in
    // the log if the breaks were written raw.
    const std::string fake = "\n[Replicador][MySQL] Access denied for user 'root'@'localhost'\r\n";
    // A value whose control characters all have a backslash escape is shown with them. The
    // vertical tab and U+2028 have none, so the whole value turns to hex: a, 0B, b gives 610B62.
    // The length 2 given for the NUL and 1A bytes is needed because a plain literal would end at
    // the NUL.
    const struct {
        const char* what;
        std::string campo;
        std::string dado;
        std::string dado2;
        const char* shown;  // for a name, only the escaped name is looked for
    } cases[] = {
        {"escapes", "codigo", "a" + fake + "\t\b" + std::string("\0\x1A", 2), "x",
         "delete from `produto` where `codigo` = 'a\\n[Replicador][MySQL] Access denied for user ''root''@''localhost''"
         "\\r\\n\\t\\b\\0\\Z' and `falta` = 'x'"},
        {"no escape", "codigo", "a\vb", "c\u2028d",
         "delete from `produto` where `codigo` = X'610B62' and `falta` = X'63E280A864'"},
        {"name", "codigo\n[Replicador][MySQL] falso\r\n", "1", "2", "`codigo\\n[Replicador][MySQL] falso\\r\\n`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.log.clear();
        onOrigin("DELETE FROM replicacaodb");
        // The column `falta` does not exist, so the delete fails and shows its statement.
        record("D", "produto", c.campo, c.dado, "falta", c.dado2);
        applyAll();
        ASSERT_EQ(view.log.size(), 3) << view.log.join('|').toStdString();
        for (const QString& line : view.log) {
            for (const QChar breaking : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(0x2028)})
                EXPECT_EQ(line.indexOf(breaking), -1) << line.toStdString();
        }
        if (c.campo == "codigo")
            EXPECT_EQ(view.log[1].toStdString(), destinationSide().toStdString() + c.shown);
        else
            EXPECT_NE(view.log[1].indexOf(QString::fromUtf8(c.shown)), -1) << view.log[1].toStdString();
        // The log was emptied before this record was written, so the highest id is its own; it is
        // pending because the delete failed.
        EXPECT_EQ(pendingIds(), trimmed(onOrigin("SELECT MAX(id) FROM replicacaodb")));
    }
}

// A forged record of any length, or hiding characters that show nothing, makes log lines
// of bounded length that show every character: its value is cut with the bytes left out.
TEST_F(ReplicarTest, AnOverLongOrInvisibleRecordValueShowsEscapedAndCutInTheLog)
{
    onDestination(kProduto);
    // The column is widened so that the origin can store a value of 20010 bytes.
    onOrigin("ALTER TABLE replicacaodb MODIFY dados2 TEXT");
    const std::string hidden = "\u200b\ufeff\U000E0041";
    const std::string value = hidden + std::string(20000, 'x');
    record("D", "produto", "codigo", "1", "falta", value);
    applyAll();
    ASSERT_EQ(view.log.size(), 3) << view.log.join('|').left(2000).toStdString();
    const std::string statement = view.log[1].toStdString();
    EXPECT_LE(statement.size(), text::kLongestShownLine);
    // rfind with position 0 tests for a prefix: the three invisible characters must appear as
    // escapes, directly followed by the first x's.
    EXPECT_EQ(
        statement.rfind(destinationSide().toStdString() +
                            "delete from `produto` where `codigo` = '1' and `falta` = '\\u200b\\ufeff\\U000e0041xxx",
                        0),
        0u)
        << statement.substr(0, 200);
    // The match keeps iterators into statement, which therefore has to outlive it, as the named
    // constant does.
    const std::smatch cut = [&] {
        std::smatch found;
        std::regex_search(statement, found, std::regex("\u2026 \\(([0-9]+) bytes more\\)$"));
        return found;
    }();
    ASSERT_FALSE(cut.empty()) << statement.substr(statement.size() - 100);
    // The value is 10 bytes of hidden characters plus 20000 x's. If at most kLongestShownText of
    // them are shown, more than 20000 minus that limit must be reported as left out.
    EXPECT_GT(std::stoul(cut[1].str()), 20000u - text::kLongestShownText) << statement.substr(statement.size() - 100);
    EXPECT_EQ(statement.find(hidden), std::string::npos);
}

// Neither the insert nor the delete is tried without a connection: no pause, no log line, no
// events let run, and both records stay for later.
TEST_F(ReplicarTest, DestinationNotConnectedSkipsSilently)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'x', 1);");
    record("I", "produto", "codigo", "15");
    record("D", "produto", "codigo", "15", "nome", "x");
    destino->close();
    applyAll();
    EXPECT_TRUE(view.pauses.empty());
    EXPECT_TRUE(view.log.isEmpty());
    EXPECT_EQ(view.eventsLetRun, 0);
    EXPECT_EQ(pendingIds(), "1,2");
}

TEST_F(ReplicarTest, ValuesAndNamesWithQuotesBackslashesAndBlanksAreMatchedExactly)
{
    const char* odd = "CREATE TABLE `tab``ela 'x'` (`co``d \"k\"` VARCHAR(20) PRIMARY KEY, `v` INT);";
    // After C++ and SQL unescaping the first key is a'b\c. The second, a'b, is a near match that
    // would be copied if the value were cut at the backslash.
    onOrigin(std::string(odd) + "INSERT INTO `tab``ela 'x'` VALUES ('a''b\\\\c', 1), ('a''b', 2), ('other', 3);");
    onDestination(std::string(odd) + "INSERT INTO `tab``ela 'x'` VALUES ('other', 3);");
    record("I", "tab`ela 'x'", "co`d \"k\"", "a'b\\c");
    record("D", "tab`ela 'x'", "co`d \"k\"", "other", "v", "3");
    applyAll();
    ASSERT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    // The SQL output writes a backslash as two, so the single one in the stored key appears
    // doubled here.
    EXPECT_EQ(onDestination("SELECT * FROM `tab``ela 'x'`"), "a'b\\\\c\t1\n");
}

TEST_F(ReplicarTest, FailureToRemoveTheRecordLeavesReplicar)
{
    onOrigin(std::string(kProduto) + "INSERT INTO produto VALUES (15, 'x', 1);");
    onDestination(kProduto);
    std::string id = record("I", "produto", "codigo", "15");
    // The records are read before the rename, since afterwards the log table cannot be found.
    // Replicar is then called directly and fails only at removing the record.
    auto records = replication::ChangeLog(*origem).read();
    onOrigin("ALTER TABLE replicacaodb RENAME TO replicacaodb_fora");
    const auto& r = records.at(0);
    // A failed copy is logged and the work goes on, but a failed removal is thrown to the caller.
    // The row is already at the destination by then; applying the record again would do no harm,
    // because an insert skips an existing key.
    EXPECT_THROW(replicator->Replicar(view, r.tabela, r.campo, r.acao, r.dado, r.id, r.campo2, r.dado2),
                 std::exception);
    EXPECT_EQ(view.statusOf(StatusLine::Registros), "001") << "the change reached the destination and was counted";
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM produto"), "1\n");
}

TEST_F(ReplicarTest, AWarningAboutATableWithALineBreakInItsNameStaysOneLine)
{
    onOrigin(
        "CREATE TABLE `aviso\n[Replicador] falso` (id INT PRIMARY KEY, nome VARCHAR(20));"
        "INSERT INTO `aviso\n[Replicador] falso` VALUES (1, 'nome comprido demais');");
    onDestination("CREATE TABLE `aviso\n[Replicador] falso` (id INT PRIMARY KEY, nome VARCHAR(5));");
    record("I", "aviso\n[Replicador] falso", "id", "1");
    // The mode is set through destino itself because SET SESSION affects one connection, and the
    // copy must run on that same one for the long name to be cut instead of refused.
    db::Statement mode(*destino, "qryModo");
    mode.setText("SET SESSION sql_mode = ''");  // the value is cut to fit, with a warning
    mode.execute();
    applyAll();
    ASSERT_EQ(view.log.size(), 1) << view.log.join('|').toStdString();
    EXPECT_EQ(view.log[0].indexOf(QChar(u'\n')), -1) << view.log[0].toStdString();
    // The break in the table name appears as a backslash and an n. The warning does not stop the
    // record from being completed and removed.
    EXPECT_TRUE(view.log[0].startsWith(destinationSide() + QStringLiteral("aviso\\n[Replicador] falso: ")))
        << view.log[0].toStdString();
    EXPECT_EQ(pendingIds(), "NULL");
}

TEST_F(ReplicarTest, AnInsertTheDestinationRefusesStaysUntilItIsTaken)
{
    // Only an existing key is skipped; a missing parent row is a failure like any other.
    onOrigin(std::string(kProduto) +
             "CREATE TABLE item (id INT PRIMARY KEY, codigo INT);"
             "INSERT INTO item VALUES (1, 15);");
    // InnoDB is named because an engine such as MyISAM accepts the FOREIGN KEY clause without
    // enforcing it, and the insert would then succeed.
    onDestination(std::string(kProduto) +
                  "CREATE TABLE item (id INT PRIMARY KEY, codigo INT,"
                  " FOREIGN KEY (codigo) REFERENCES produto (codigo)) ENGINE=InnoDB;");
    record("I", "item", "id", "1");
    applyAll();
    ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log[0].contains("foreign key constraint fails")) << view.log[0].toStdString();
    EXPECT_EQ(pendingIds(), "1");
    EXPECT_TRUE(view.statusOf(StatusLine::Registros).isEmpty());

    onDestination("INSERT INTO produto VALUES (15, 'pai', 1);");
    view.log.clear();
    applyAll();
    // The failure is remembered between the two applyAll calls, so the success after it is
    // announced with the number of cycles the record waited, here one.
    EXPECT_EQ(view.log.join('\n'), "O registro 1 da tabela item foi transmitido após 1 ciclo.");
    EXPECT_EQ(pendingIds(), "NULL");
    EXPECT_EQ(onDestination("SELECT * FROM item"), "1\t15\n");
}
