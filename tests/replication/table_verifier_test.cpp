// Verify and repair against the private servers: the kinds of drift triggers leave behind,
// made on the destination, found key by key and repaired without touching anything else;
// and no false difference while a writer changes the origin and a cycle carries it.

#include "consistency/replicated_tables.h"
#include "consistency/table_repair.h"
#include "consistency/table_verifier.h"
#include "replication_fixture.h"

#include <QJsonArray>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using replication::TableReport;

// One case of TableVerifierTest: a table, the statement that makes the destination drift, and the
// keys a verify must report. Keys are written as the report writes them, such as codigo=2, k=X'41'
// or (a=2, b='x'). create and rows are empty for cases on produto, since SetUp makes that table
// itself.
struct Drift {
    std::string name;
    std::string table;
    std::string create;  // on both servers
    std::string rows;    // INSERT on both servers
    std::string drift;   // on the destination only
    // missing is on the origin only, extra on the destination only, different on both with other
    // values. The three sizes also add up to the number of writes the repair may make, so the
    // lists must be complete.
    std::vector<std::string> missing, extra, different;
};

const std::vector<Drift>& drifts()
{
    static const std::vector<Drift> table = {
        {"RowMissing", "produto", "", "", "DELETE FROM produto WHERE codigo = 2", {"codigo=2"}, {}, {}},
        {"RowExtra",
         "produto",
         "",
         "",
         "INSERT INTO produto (codigo, nome) VALUES (99, 'extra')",
         {},
         {"codigo=99"},
         {}},
        {"ColumnChanged",
         "produto",
         "",
         "",
         "UPDATE produto SET nome = 'outro' WHERE codigo = 3",
         {},
         {},
         {"codigo=3"}},
        {"NullBecameEmpty", "produto", "", "", "UPDATE produto SET obs = '' WHERE codigo = 4", {}, {}, {"codigo=4"}},
        {"TrailingSpace",
         "produto",
         "",
         "",
         "UPDATE produto SET nome = CONCAT(nome, ' ') WHERE codigo = 5",
         {},
         {},
         {"codigo=5"}},
        {"CaseOnlyUnderCi",
         "produto",
         "",
         "",
         "UPDATE produto SET nome = UPPER(nome) WHERE codigo = 6",
         {},
         {},
         {"codigo=6"}},
        {"FloatThatPrintsAlike",
         "produto",
         "",
         "",
         "UPDATE produto SET preco = 1.0000002 WHERE codigo = 7",
         {},
         {},
         {"codigo=7"}},
        // A double one bit from the origin's, and a subnormal whose sign changed.
        {"DoubleOneBitApart",
         "medidas",
         "CREATE TABLE medidas (id INT PRIMARY KEY, d DOUBLE, r REAL NOT NULL)",
         "INSERT INTO medidas VALUES (1, 0.1, 1), (2, 5e-324, 2), (3, 1e300, 3), (4, NULL, 4)",
         "UPDATE medidas SET d = 0.10000000000000002 WHERE id = 1; UPDATE medidas SET d = -d WHERE id = 2;"
         " UPDATE medidas SET d = 0 WHERE id = 4",
         {},
         {},
         {"id=1", "id=2", "id=4"}},
        {"DateThatPrintsAlike",
         "produto",
         "",
         "",
         "UPDATE produto SET criado = '2024-01-01 10:00:00.000002' WHERE codigo = 8",
         {},
         {},
         {"codigo=8"}},
        {"BinaryKey",
         "chave_binaria",
         "CREATE TABLE chave_binaria (k VARBINARY(8) PRIMARY KEY, v INT)",
         "INSERT INTO chave_binaria VALUES (X'00FF', 1), (X'41', 2), (X'42', 3)",
         "UPDATE chave_binaria SET v = 9 WHERE k = X'00FF'; UPDATE chave_binaria SET k = X'61' WHERE k = X'41'",
         {"k=X'41'"},
         {"k=X'61'"},
         {"k=X'00FF'"}},
        {"TwoColumnKey",
         "dois",
         "CREATE TABLE dois (a INT, b VARCHAR(10) COLLATE utf8mb4_general_ci, v INT, PRIMARY KEY (a, b))",
         "INSERT INTO dois VALUES (1, 'x', 1), (1, 'y', 2), (2, 'x', 3), (2, 'y', 4)",
         "UPDATE dois SET v = 0 WHERE a = 1 AND b = 'y'; DELETE FROM dois WHERE a = 2 AND b = 'x'",
         {"(a=2, b='x')"},
         {},
         {"(a=1, b='y')"}},
        // Texts that read alike once joined: a '#' inside a value, an 'N' beside a NULL, ''
        // beside a NULL.
        {"SeparatorOrMarkerInsideText",
         "textos",
         "CREATE TABLE textos (id INT PRIMARY KEY, a VARCHAR(10), b VARCHAR(10))",
         "INSERT INTO textos VALUES (1, 'x#1', 'y'), (2, 'N', NULL), (3, '', NULL), (4, 'z', 'z')",
         "UPDATE textos SET a = 'x', b = '1#y' WHERE id = 1; UPDATE textos SET a = NULL, b = 'N' WHERE id = 2;"
         " UPDATE textos SET a = NULL, b = '' WHERE id = 3",
         {},
         {},
         {"id=1", "id=2", "id=3"}},
        // Columns of character sets that no one text can hold together, taken as their bytes.
        {"CaseOnlyBesideOtherCharacterSets",
         "nomes",
         "CREATE TABLE nomes (id INT PRIMARY KEY, a VARCHAR(10) CHARACTER SET latin1,"
         " c VARCHAR(10) CHARACTER SET cp1251, d VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci)",
         "INSERT INTO nomes VALUES (1, 'ação', 'жук', 'maçã'), (2, 'b', 'в', 'pão'), (3, 'c', 'д', 'é')",
         "UPDATE nomes SET a = 'AÇÃO' WHERE id = 1; UPDATE nomes SET c = 'Д' WHERE id = 3",
         {},
         {},
         {"id=1", "id=3"}},
        // Rows missing and extra next to each other and in runs, which shift one side's rows
        // against the other's, and a missing key beside an extra one.
        {"RunsOfMissingAndExtraRows",
         "pares",
         "CREATE TABLE pares (id INT PRIMARY KEY, v INT)",
         "INSERT INTO pares SELECT seq * 2, seq FROM seq_1_to_40",
         "DELETE FROM pares WHERE id IN (10, 12, 14, 40); INSERT INTO pares VALUES (21, 0), (23, 0), (41, 0), (99, 0);"
         " UPDATE pares SET v = 0 WHERE id IN (16, 30)",
         {"id=10", "id=12", "id=14", "id=40"},
         {"id=21", "id=23", "id=41", "id=99"},
         {"id=16", "id=30"}},
        // A key is its bytes: under a collation that takes 'abc' for 'ABC' and 'b' for 'b ',
        // the destination's other spelling is a row the origin lacks, and the origin's is missing.
        {"KeysEqualOnlyUnderTheCollation",
         "chave_ci",
         "CREATE TABLE chave_ci (id VARCHAR(10) COLLATE utf8mb4_general_ci PRIMARY KEY, v INT)",
         "INSERT INTO chave_ci VALUES ('abc', 1), ('b', 2), ('c', 3)",
         "UPDATE chave_ci SET id = 'ABC' WHERE id = 'abc'; UPDATE chave_ci SET id = 'b ' WHERE id = 'b'",
         {"id='abc'", "id='b'"},
         {"id='ABC'", "id='b '"},
         {}},
        {"TableWithoutTriggers",
         "sem_gatilho",
         "CREATE TABLE sem_gatilho (id INT PRIMARY KEY, v VARCHAR(5))",
         "INSERT INTO sem_gatilho VALUES (1, 'a'), (2, 'b')",
         "UPDATE sem_gatilho SET v = 'c' WHERE id = 2",
         {},
         {},
         {"id=2"}},
    };
    return table;
}

class TableVerifierTest : public ReplicationFixture, public testing::WithParamInterface<Drift> {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        std::string products =
            "CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40) COLLATE utf8mb4_general_ci,"
            " preco FLOAT, obs VARCHAR(20), criado DATETIME(6));"
            "INSERT INTO produto SELECT seq, CONCAT('Produto ', seq), 1.0000001, NULL,"
            " '2024-01-01 10:00:00.000001' FROM seq_1_to_40;";
        for (const std::string& sql : {products, GetParam().create + ";" + GetParam().rows + ";"}) {
            if (sql == ";")
                continue;
            onOrigin(sql);
            onDestination(sql);
        }
        // Every write the destination takes, by key, from here on.
        onDestination("CREATE TABLE auditoria (tabela VARCHAR(64), chave VARBINARY(64))");
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            const std::string row = std::string(event) == "DELETE" ? "OLD" : "NEW";
            const Drift& drift = GetParam();
            const std::string keyText = drift.table == "produto"         ? row + ".codigo"
                                        : drift.table == "chave_binaria" ? "HEX(" + row + ".k)"
                                        : drift.table == "dois"          ? "CONCAT(" + row + ".a, ',', " + row + ".b)"
                                                                         : row + ".id";
            onDestination("CREATE TRIGGER auditoria_" + std::string(event) + " AFTER " + event + " ON " + drift.table +
                          " FOR EACH ROW INSERT INTO auditoria VALUES ('" + drift.table + "', " + keyText + ")");
        }
        onDestination(GetParam().drift);
        onDestination("DELETE FROM auditoria");
    }

    // Equal first, least and greatest sizes hold the chunks at 7 rows, so the 40 rows of produto
    // need about six. Nothing replicates during these tests, so there is nothing to wait for. Ten
    // shown keys exceed the longest expected list, which has four.
    static replication::VerifyOptions options()
    {
        replication::VerifyOptions options;
        options.sizing.firstRows = 7;  // several chunks, the drift in one of them
        options.sizing.minRows = 7;
        options.sizing.maxRows = 7;
        options.settle = 0ms;
        options.shownKeys = 10;
        return options;
    }

    // Two sort columns cover the key of dois; in the other tables the first column alone decides.
    // The text rounds a FLOAT, so equal text does not prove equal rows and the test compares
    // checksums too.
    static std::string tableRows(testsupport::MariaDbServer& server, const std::string& table)
    {
        return server.sql("SELECT * FROM " + table + " ORDER BY 1, 2", kDatabase);
    }

    // CHECKSUM TABLE answers with the table's name, a tab and the number; the part from the tab on
    // is returned. With no tab in the line, substr throws and the test fails.
    static std::string checksum(testsupport::MariaDbServer& server, const std::string& table)
    {
        const std::string line = server.sql("CHECKSUM TABLE " + table, kDatabase);
        return line.substr(line.find('\t'));
    }
};

std::vector<std::string> sorted(std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Verifies with one session pair and again with three, then repairs once. The second round must
// find the same drift as the first. The audit read at the end covers verify and repair together,
// so a verify that wrote to the table would fail too.
TEST_P(TableVerifierTest, VerifyReportsExactlyTheDriftedKeysAndRepairTouchesOnlyThem)
{
    const Drift& drift = GetParam();
    // Two more session pairs: three chunks compared at once, each on its own pair.
    std::vector<std::unique_ptr<db::Connection>> more;
    // Holds plain pointers to connections that more owns; more is declared first and so outlives
    // the pairs. When that vector grows it moves the unique_ptrs, not the connections, so pointers
    // taken in the first pass stay valid.
    replication::SessionPairs morePairs;
    for (int i = 0; i < 2; ++i) {
        more.push_back(testsupport::connectionTo(origin(), kDatabase, "Origem"));
        more.push_back(testsupport::connectionTo(destination(), kDatabase, "Destino"));
        morePairs.push_back({more[more.size() - 2].get(), more.back().get()});
    }
    // With them, a session of its own that reads the next chunks' boundaries meanwhile.
    auto walker = testsupport::connectionTo(origin(), kDatabase, "Origem");
    for (const replication::SessionPairs& pairs : {replication::SessionPairs{}, morePairs}) {
        SCOPED_TRACE(std::to_string(pairs.size() + 1) + " session pairs");
        replication::TableVerifier verifier(*origem, *destino, options(),
                                            {pairs, pairs.empty() ? nullptr : walker.get()});
        const TableReport found = verifier.verify(drift.table);
        ASSERT_FALSE(found.error);
        EXPECT_EQ(sorted(found.missing.first), sorted(drift.missing));
        EXPECT_EQ(sorted(found.extra.first), sorted(drift.extra));
        EXPECT_EQ(sorted(found.different.first), sorted(drift.different));
        EXPECT_EQ(found.pending.count, 0u);
        EXPECT_GT(found.chunks, 0u);
        // Rows are counted as the origin has them: RowExtra expects 40 though the destination
        // holds 41, and RowMissing 40 though it holds 39.
        EXPECT_EQ(found.rows, std::stoul(onOrigin("SELECT COUNT(*) FROM " + drift.table)));
    }

    int confirmations = 0;
    replication::TableRepair repair(*origem, *destino, options(), [&] { ++confirmations; }, {morePairs, walker.get()});
    const TableReport repaired = repair.repair(drift.table);
    EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    EXPECT_GT(confirmations, 0);
    EXPECT_EQ(tableRows(origin(), drift.table), tableRows(destination(), drift.table));
    EXPECT_EQ(checksum(origin(), drift.table), checksum(destination(), drift.table));
    // Only the drifted keys were written; every one of them once.
    const std::string touched = onDestination("SELECT COUNT(*), COUNT(DISTINCT chave) FROM auditoria");
    // One write is due for each drifted key, so RunsOfMissingAndExtraRows expects 10 writes on 10
    // distinct keys. A row deleted and inserted again, where an update was due, would log two
    // writes under one key and fail.
    const size_t drifted = drift.missing.size() + drift.extra.size() + drift.different.size();
    EXPECT_EQ(touched, std::to_string(drifted) + "\t" + std::to_string(drifted) + "\n");
    EXPECT_EQ(repaired.inserted + repaired.updated + repaired.deleted, drifted);
}

INSTANTIATE_TEST_SUITE_P(Drifts, TableVerifierTest, testing::ValuesIn(drifts()),
                         [](const testing::TestParamInfo<Drift>& each) { return each.param.name; });

// Tables alike on both servers whose key column has another collation on each: the servers
// order the keys differently ('B' < 'a' bytewise, 'a' < 'B' ignoring case; 'ß' beside 's'
// or beside "ss"), and a chunk must still hold the same rows on both.
struct KeyCollations {
    std::string name;
    std::string origin;  // the key column's character set and collation on each side
    std::string destination;
};

void PrintTo(const KeyCollations& each, std::ostream* out) { *out << each.origin << " -> " << each.destination; }

class KeyCollationTest : public ReplicationFixture, public testing::WithParamInterface<KeyCollations> {
protected:
    static replication::VerifyOptions options()
    {
        replication::VerifyOptions options;
        options.sizing.firstRows = 200;
        options.sizing.minRows = 200;
        options.sizing.maxRows = 200;
        options.settle = 0ms;
        options.shownKeys = 10;
        return options;
    }

    static std::string rows(testsupport::MariaDbServer& server)
    {
        // The count and a digest of every row's bytes: the same when the rows are the same.
        return server.sql("SELECT COUNT(*), MD5(GROUP_CONCAT(HEX(k), ':', v ORDER BY HEX(k))) FROM chave", kDatabase);
    }
};

TEST_P(KeyCollationTest, VerifyCountsEveryRowOnceAndRepairLeavesIdenticalTablesIdentical)
{
    const std::string rowsSql =
        "INSERT INTO chave SELECT CONCAT(ELT(1 + seq % 8, 'a', 'B', 'c', 'D', 'é', '_', 'ß', 'st'),"
        " LPAD(seq, 5, '0')), seq FROM seq_1_to_3000";
    onOrigin("CREATE TABLE chave (k VARCHAR(20) " + GetParam().origin + " PRIMARY KEY, v INT);" + rowsSql);
    onDestination("CREATE TABLE chave (k VARCHAR(20) " + GetParam().destination + " PRIMARY KEY, v INT);" + rowsSql);

    const TableReport equal = replication::TableVerifier(*origem, *destino, options()).verify("chave");
    ASSERT_FALSE(equal.error) << *equal.error;
    EXPECT_FALSE(equal.differs()) << replication::reportLine(equal, replication::ReportKind::Verify);
    EXPECT_EQ(equal.rows, 3000u);
    EXPECT_EQ(equal.destinationRows, 3000u);

    const TableReport untouched = replication::TableRepair(*origem, *destino, options(), [] {}).repair("chave");
    ASSERT_FALSE(untouched.error) << *untouched.error;
    EXPECT_FALSE(untouched.differs()) << replication::reportLine(untouched, replication::ReportKind::Repair);
    EXPECT_EQ(untouched.inserted + untouched.updated + untouched.deleted, 0u);
    EXPECT_EQ(rows(origin()), rows(destination()));

    // A row missing, one extra and one different are still found as such, and repaired.
    onDestination(
        "DELETE FROM chave WHERE v = 1000; UPDATE chave SET v = 0 WHERE v = 2000;"
        " INSERT INTO chave VALUES ('D99999', 1)");
    const TableReport drifted = replication::TableVerifier(*origem, *destino, options()).verify("chave");
    ASSERT_FALSE(drifted.error) << *drifted.error;
    EXPECT_EQ(drifted.missing.first, std::vector<std::string>{"k='a01000'"});
    EXPECT_EQ(drifted.extra.first, std::vector<std::string>{"k='D99999'"});
    EXPECT_EQ(drifted.different.first, std::vector<std::string>{"k='a02000'"});
    EXPECT_EQ(drifted.rows, 3000u);
    EXPECT_EQ(drifted.destinationRows, 3000u);
    const TableReport repaired = replication::TableRepair(*origem, *destino, options(), [] {}).repair("chave");
    EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    EXPECT_EQ(repaired.inserted + repaired.updated + repaired.deleted, 3u);
    EXPECT_EQ(rows(origin()), rows(destination()));
}

INSTANTIATE_TEST_SUITE_P(
    Collations, KeyCollationTest,
    testing::Values(KeyCollations{"SameOnBoth", "COLLATE utf8mb4_general_ci", "COLLATE utf8mb4_general_ci"},
                    KeyCollations{"GeneralToBinary", "COLLATE utf8mb4_general_ci", "COLLATE utf8mb4_bin"},
                    KeyCollations{"BinaryToGeneral", "COLLATE utf8mb4_bin", "COLLATE utf8mb4_general_ci"},
                    KeyCollations{"GeneralToUnicode", "COLLATE utf8mb4_general_ci", "COLLATE utf8mb4_unicode_ci"},
                    KeyCollations{"UnicodeToBinary", "COLLATE utf8mb4_unicode_ci", "COLLATE utf8mb4_bin"},
                    KeyCollations{"Latin1CaseInsensitiveToBinary", "CHARACTER SET latin1 COLLATE latin1_swedish_ci",
                                  "CHARACTER SET latin1 COLLATE latin1_bin"}),
    [](const testing::TestParamInfo<KeyCollations>& each) { return each.param.name; });

TEST_F(ReplicationFixture, ARowOfTheDestinationIsNotTakenForAnotherSpellingsDifference)
{
    // The origin tells 'abc' from 'ABC'; the destination cannot hold both, and has 'ABC'. Asked
    // for 'abc', it answers with 'ABC', which the origin has as well: nothing is extra.
    onOrigin(
        "CREATE TABLE chave (k VARCHAR(20) COLLATE utf8mb4_bin PRIMARY KEY, v INT);"
        "INSERT INTO chave VALUES ('abc', 1), ('ABC', 2), ('x', 3)");
    onDestination(
        "CREATE TABLE chave (k VARCHAR(20) COLLATE utf8mb4_general_ci PRIMARY KEY, v INT);"
        "INSERT INTO chave VALUES ('ABC', 2), ('x', 3)");
    replication::VerifyOptions options;
    options.settle = 0ms;
    const TableReport found = replication::TableVerifier(*origem, *destino, options).verify("chave");
    ASSERT_FALSE(found.error) << *found.error;
    EXPECT_EQ(replication::reportLine(found, replication::ReportKind::Verify),
              "chave: different, 3 rows (destination 2), 1 chunks, 1 missing (k='abc'), 0 extra, 0 different, 0 "
              "pending");
    for (int repair = 0; repair < 2; ++repair) {
        const TableReport repaired = replication::TableRepair(*origem, *destino, options, [] {}).repair("chave");
        EXPECT_EQ(repaired.deleted, 0u) << replication::reportLine(repaired, replication::ReportKind::Repair);
        EXPECT_EQ(repaired.missing.first, std::vector<std::string>{"k='abc'"});
        EXPECT_EQ(repaired.extra.count, 0u);
        EXPECT_EQ(onDestination("SELECT k, v FROM chave ORDER BY v"), "ABC\t2\nx\t3\n");
    }
}

TEST_F(ReplicationFixture, AKeyThatIsTextOnOneServerOnlyIsRefusedWithItsTypes)
{
    onOrigin("CREATE TABLE chave (k VARCHAR(20) PRIMARY KEY, v INT); INSERT INTO chave VALUES ('a', 1)");
    onDestination("CREATE TABLE chave (k VARBINARY(20) PRIMARY KEY, v INT); INSERT INTO chave VALUES ('a', 1)");
    replication::VerifyOptions options;
    options.settle = 0ms;
    try {
        replication::TableRepair(*origem, *destino, options, [] {}).repair("chave");
        FAIL() << "repaired";
    } catch (const db::DbError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "[Replicador][Verify] chave: key column k is text on one server only (origin varchar(20),"
                  " destination varbinary(20)), so its rows cannot be compared in one order");
    }
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM chave"), "1\n");
}

TEST_F(ReplicationFixture, VerifyComparesTheColumnsTheCycleWritesAndNoOther)
{
    // g: computed on the origin, written by the cycle into a plain column of the destination;
    // h: written nowhere, since the destination computes it.
    onOrigin(
        "CREATE TABLE gerada (id INT PRIMARY KEY, a INT, g INT AS (a * 2) VIRTUAL, h INT);"
        "INSERT INTO gerada (id, a, h) SELECT seq, seq, 7 FROM seq_1_to_20");
    onDestination(
        "CREATE TABLE gerada (id INT PRIMARY KEY, a INT, g INT, h INT AS (a + 1) STORED);"
        "INSERT INTO gerada (id, a, g) SELECT seq, seq, seq * 2 FROM seq_1_to_20;"
        "UPDATE gerada SET g = -1 WHERE id IN (3, 5, 8, 13, 20)");
    replication::VerifyOptions options;
    options.settle = 0ms;
    options.shownKeys = 10;
    const TableReport found = replication::TableVerifier(*origem, *destino, options).verify("gerada");
    ASSERT_FALSE(found.error) << *found.error;
    EXPECT_EQ(found.different.first, (std::vector<std::string>{"id=3", "id=5", "id=8", "id=13", "id=20"}));
    EXPECT_EQ(found.missing.count + found.extra.count, 0u);
    const TableReport repaired = replication::TableRepair(*origem, *destino, options, [] {}).repair("gerada");
    EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    EXPECT_EQ(repaired.updated, 5u);
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM gerada WHERE g = a * 2 AND h = a + 1"), "20\n");
}

TEST_F(ReplicationFixture, ColumnsOfOneSideAreNamedAndTheDestinationsOwnKeepTheirValues)
{
    onOrigin(
        "CREATE TABLE lados (id INT PRIMARY KEY, a INT, so_origem INT);"
        "INSERT INTO lados SELECT seq, seq, seq FROM seq_1_to_10");
    onDestination(
        "CREATE TABLE lados (id INT PRIMARY KEY, a INT, nota VARCHAR(10) DEFAULT 'padrão', y INT);"
        "INSERT INTO lados SELECT seq, seq, 'minha', seq FROM seq_1_to_10 WHERE seq <> 4;"
        "UPDATE lados SET a = 0 WHERE id = 5");
    replication::VerifyOptions options;
    options.settle = 0ms;
    const TableReport found = replication::TableVerifier(*origem, *destino, options).verify("lados");
    ASSERT_FALSE(found.error) << *found.error;
    EXPECT_EQ(replication::reportLine(found, replication::ReportKind::Verify),
              "lados: different, 10 rows (destination 9), 1 chunks, 1 missing (id=4), 0 extra, 1 different (id=5), 0 "
              "pending; columns only on the origin: so_origem; columns only on the destination: nota, y");
    const QJsonObject json = replication::reportJson(found, replication::ReportKind::Verify);
    EXPECT_EQ(json.value("destinationOnlyColumns").toArray(), (QJsonArray{"nota", "y"}));
    EXPECT_EQ(json.value("originOnlyColumns").toArray(), (QJsonArray{"so_origem"}));

    // Repair and the cycle write only what the origin has: an updated row keeps the
    // destination's own columns, an inserted one takes their defaults.
    const TableReport repaired = replication::TableRepair(*origem, *destino, options, [] {}).repair("lados");
    EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    EXPECT_EQ(onDestination("SELECT * FROM lados WHERE id IN (4, 5) ORDER BY id"),
              "4\t4\tpadrão\tNULL\n5\t5\tminha\t5\n");
    onOrigin("UPDATE lados SET a = 60 WHERE id = 6; INSERT INTO lados VALUES (11, 11, 11)");
    record("U", "lados", "id", "6");
    record("I", "lados", "id", "11");
    applyAll();
    EXPECT_EQ(view.log.join('\n'),
              destinationSide() + "a tabela lados não tem as colunas so_origem; seus valores não são copiados");
    EXPECT_EQ(onDestination("SELECT * FROM lados WHERE id IN (6, 11) ORDER BY id"),
              "6\t60\tminha\t6\n11\t11\tpadrão\tNULL\n");
}

class RepairCheckTest : public ReplicationFixture {
protected:
    // Verify finds row 1 different and nothing else; repair makes the table equal.
    void verifyAndRepairTheOneDifferentRow(const std::string& table)
    {
        replication::VerifyOptions options;
        options.settle = 0ms;
        const TableReport found = replication::TableVerifier(*origem, *destino, options).verify(table);
        ASSERT_FALSE(found.error);
        EXPECT_EQ(found.different.first, std::vector<std::string>{"id=1"});
        EXPECT_EQ(found.missing.count + found.extra.count, 0u);
        const TableReport repaired = replication::TableRepair(*origem, *destino, options, [] {}).repair(table);
        EXPECT_FALSE(repaired.differs()) << replication::reportLine(repaired, replication::ReportKind::Repair);
    }
};

// The origin holds (1, 5) and (2, 6), the destination (1, 6). Row 2 is skipped while c = 6 is
// taken, then row 1 becomes (1, 5). The report must describe the table after these writes: row 2
// still missing, row 1 no longer different.
TEST_F(RepairCheckTest, ARowTheRepairCouldNotWriteIsStillReported)
{
    onOrigin("CREATE TABLE unico (id INT PRIMARY KEY, c INT); INSERT INTO unico VALUES (1, 5), (2, 6)");
    // A unique key only the destination has: the missing row (2, 6) collides with (1, 6),
    // and the insert skips it; the update of row 1 comes after it.
    onDestination("CREATE TABLE unico (id INT PRIMARY KEY, c INT, UNIQUE KEY (c)); INSERT INTO unico VALUES (1, 6)");
    replication::VerifyOptions options;
    options.settle = 0ms;
    const TableReport report = replication::TableRepair(*origem, *destino, options, [] {}).repair("unico");
    ASSERT_FALSE(report.error);
    EXPECT_EQ(report.missing.first, std::vector<std::string>{"id=2"});
    EXPECT_EQ(report.different.count, 0u);
    EXPECT_TRUE(report.differs());
}

// Take the form of the CRC32 query in the next test: parts joined by #, a text preceded by its
// length. The origin's row 1 reads 1#3#1#y. CONCAT_WS leaves out a NULL, so the destination's is
// 1, the length 3 and 1#y, which join to the same 1#3#1#y.
TEST_F(RepairCheckTest, ANullWhereOnlyTheOriginForbidsOneIsToldFromTheValues)
{
    // Without a NULL marker the destination's (NULL, '1#y') would read as the origin's (3, 'y').
    onOrigin(
        "CREATE TABLE nulos (id INT PRIMARY KEY, a INT NOT NULL, b VARCHAR(10) NOT NULL);"
        "INSERT INTO nulos VALUES (1, 3, 'y'), (2, 4, 'z')");
    onDestination(
        "CREATE TABLE nulos (id INT PRIMARY KEY, a INT NULL, b VARCHAR(10) NOT NULL);"
        "INSERT INTO nulos VALUES (1, NULL, '1#y'), (2, 4, 'z')");
    verifyAndRepairTheOneDifferentRow("nulos");
    EXPECT_EQ(onDestination("SELECT * FROM nulos ORDER BY id"), "1\t3\ty\n2\t4\tz\n");
}

// Both values are 8 bytes long and differ only in their first five bytes. CRC32 always tells apart
// equally long strings whose differences lie within 32 consecutive bits, so a change of four bytes
// in a row could not collide.
TEST_F(RepairCheckTest, RowsWhoseQuickFingerprintsCollideAreToldApartWhereTheSumsDiffer)
{
    // Two values whose rows' byte strings ("1#8#" and the value) have the same CRC32, found by
    // solving the checksum's linear equations: only the chunk's sums and the strong
    // fingerprints tell these rows apart.
    onOrigin(
        "CREATE TABLE colide (id INT PRIMARY KEY, v VARBINARY(8) NOT NULL);"
        "INSERT INTO colide VALUES (1, X'0123456789abcdef'), (2, X'00')");
    onDestination(
        "CREATE TABLE colide (id INT PRIMARY KEY, v VARBINARY(8) NOT NULL);"
        "INSERT INTO colide VALUES (1, X'402534bc88abcdef'), (2, X'00')");
    // Proves the premise first: if the two checksums differed, the rest could pass without ever
    // meeting a collision. The separator is cast to BINARY so that the parts are joined as bytes.
    ASSERT_EQ(onOrigin("SELECT CRC32(CONCAT_WS(CAST('#' AS BINARY), id, LENGTH(v), v)) FROM colide WHERE id = 1"),
              onDestination("SELECT CRC32(CONCAT_WS(CAST('#' AS BINARY), id, LENGTH(v), v)) FROM colide WHERE id = 1"));
    verifyAndRepairTheOneDifferentRow("colide");
    EXPECT_EQ(onDestination("SELECT HEX(v) FROM colide WHERE id = 1"), "0123456789ABCDEF\n");
}

class OnlineVerifyTest : public ReplicationFixture {};

// Three threads run at once on separate connections: the writer changes the origin, whose triggers
// queue the changes in replicacaodb; the cycle applies that queue to the destination; this thread
// verifies repeatedly. A row that is merely on its way must not be reported.
TEST_F(OnlineVerifyTest, NoFalseDifferenceWhileAWriterMakesFiftyChangesASecond)
{
    const std::string create =
        "CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40), qtd INT);"
        "INSERT INTO produto SELECT seq, CONCAT('p', seq), 0 FROM seq_1_to_2000;";
    onOrigin(create);
    onDestination(create);
    // Created after the 2000 rows are in, so those are not queued, and only on the origin, so that
    // changes applied to the destination queue nothing there.
    onOrigin(
        "CREATE TRIGGER p_ai AFTER INSERT ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados) VALUES ('I', 'produto', 'codigo', NEW.codigo);"
        "CREATE TRIGGER p_au AFTER UPDATE ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados) VALUES ('U', 'produto', 'codigo', NEW.codigo);"
        "CREATE TRIGGER p_ad AFTER DELETE ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados, campo2, dados2) VALUES ('D', 'produto', 'codigo', OLD.codigo, 'codigo',"
        " OLD.codigo);");
    EXPECT_EQ(replication::replicatedTables(*origem), std::vector<std::string>{"produto"});

    std::atomic<bool> writing = true;
    std::thread writer([&] {
        auto connection = testsupport::connectionTo(origin(), kDatabase, "Escritor");
        db::Statement statement(*connection, "qryEscritor");
        for (int change = 0; writing; ++change) {
            // 37 shares no factor with 2000, so the keys jump about the table and none repeats
            // within 2000 changes: change 0 gives 1, change 1 gives 38, change 54 gives 1999 and
            // change 55 gives 36.
            const int codigo = 1 + (change * 37) % 2000;
            // Of ten changes, eight are updates, one an insert and one a delete. New keys start at
            // 2008, above the 1 to 2000 that updates and deletes draw from, so an insert never
            // puts back a deleted row.
            const std::string sql =
                change % 10 == 9 ? "DELETE FROM produto WHERE codigo = " + std::to_string(codigo)
                : change % 10 == 8
                    ? "INSERT IGNORE INTO produto VALUES (" + std::to_string(2000 + change) + ", 'novo', 1)"
                    : "UPDATE produto SET qtd = qtd + 1 WHERE codigo = " + std::to_string(codigo);
            statement.setText(sql);
            statement.execute();
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<bool> cycling = true;
    std::thread cycle([&] {
        auto o = testsupport::connectionTo(origin(), kDatabase, "Origem");
        auto d = testsupport::connectionTo(destination(), kDatabase, "Destino");
        replication::Replicator engine(*o, *d);
        // Real pauses, shorter than the program's second but longer than a comparison.
        struct PausingView : testsupport::RecordingView {
            void pause(std::chrono::milliseconds) override { std::this_thread::sleep_for(10ms); }
        } pausing;
        while (cycling) {
            engine.runCycle(pausing);
            std::this_thread::sleep_for(50ms);
        }
    });
    replication::VerifyOptions options;
    options.sizing.firstRows = 300;
    options.sizing.maxRows = 300;
    // Far longer than the cycle's 50 ms pause, so a change on its way has many cycles in which to
    // arrive.
    options.settle = 30s;
    options.pollEvery = 50ms;
    const auto end = std::chrono::steady_clock::now() + 3s;
    int verifications = 0;
    std::uint64_t pending = 0;
    while (std::chrono::steady_clock::now() < end) {
        const TableReport report = replication::TableVerifier(*origem, *destino, options).verify("produto");
        ASSERT_FALSE(report.error);
        EXPECT_FALSE(report.differs()) << replication::reportLine(report, replication::ReportKind::Verify);
        pending += report.pending.count;
        ++verifications;
    }
    writing = false;
    writer.join();
    cycling = false;
    cycle.join();
    EXPECT_GT(verifications, 1);
    EXPECT_EQ(pending, 0u);
}

// A key changed on the origin right after the change log was read for it and before it is
// compared a second time: that comparison finds it different, and only the log read after
// it names the key. It counts as pending, never as a difference. Forced at the one place for
// each of the two comparisons again: right after the first comparison (the key differed
// with nothing in the log), and in the settling, after the cycle carried the key's change.
struct LateChange {
    std::string name;
    std::string originBefore;                         // its record waits in the log
    std::vector<std::string> atEachSecondComparison;  // "carry": the cycle carries the log; else origin SQL
    std::vector<std::string> different, pending;
};

TEST_F(OnlineVerifyTest, AKeyChangedRightAfterTheLogWasReadCountsAsPendingNotDifferent)
{
    const std::vector<LateChange> cases = {
        {"after the first comparison", "", {"UPDATE produto SET qtd = qtd + 1 WHERE codigo = 2"}, {}, {"codigo=2"}},
        {"in the settling",
         "UPDATE produto SET qtd = 5 WHERE codigo = 1",
         {"carry", "UPDATE produto SET qtd = qtd + 1 WHERE codigo = 1"},
         {"codigo=2"},
         {"codigo=1"}},
    };
    for (const LateChange& late : cases) {
        SCOPED_TRACE(late.name);
        const std::string create =
            "DROP TABLE IF EXISTS produto; CREATE TABLE produto (codigo INT PRIMARY KEY, qtd INT);"
            "INSERT INTO produto SELECT seq, 0 FROM seq_1_to_40;";
        onOrigin(create + "DELETE FROM replicacaodb;");
        onDestination(create + "UPDATE produto SET qtd = 99 WHERE codigo = 2;");
        onOrigin(
            "CREATE TRIGGER p_au AFTER UPDATE ON produto FOR EACH ROW INSERT INTO replicacaodb"
            " (tipo, tabela, campo, dados) VALUES ('U', 'produto', 'codigo', NEW.codigo);");
        if (!late.originBefore.empty())
            onOrigin(late.originBefore);
        replication::VerifyOptions options;
        options.settle = 0ms;
        std::size_t calls = 0;
        options.beforeSecondComparison = [&](const std::vector<replication::KeyValues>&) {
            if (calls < late.atEachSecondComparison.size()) {
                const std::string& step = late.atEachSecondComparison[calls];
                step == "carry" ? applyAll() : static_cast<void>(onOrigin(step));
            }
            ++calls;
        };
        const TableReport report = replication::TableVerifier(*origem, *destino, options).verify("produto");
        ASSERT_FALSE(report.error);
        EXPECT_EQ(calls, late.atEachSecondComparison.size());
        EXPECT_EQ(report.different.first, late.different)
            << replication::reportLine(report, replication::ReportKind::Verify);
        EXPECT_EQ(report.pending.first, late.pending);
        EXPECT_EQ(report.missing.count + report.extra.count, 0u);
        EXPECT_EQ(onOrigin("SELECT DISTINCT dados FROM replicacaodb"), late.pending.back().substr(7) + "\n");
    }
}

// record queues the changes by hand, as this test makes no triggers. The first update must leave
// the queue with one warning and must not create row 42, or the plain INSERT further down would
// meet a duplicate key.
TEST_F(OnlineVerifyTest, UpdateOfARowTheDestinationLacksWarnsNamingTableAndKey)
{
    const std::string create =
        "CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));"
        "INSERT INTO produto VALUES (42, 'a');";
    onOrigin(create);
    onDestination("CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));");
    record("U", "produto", "codigo", "42");
    applyAll();
    EXPECT_EQ(pendingIds(), "NULL");
    ASSERT_EQ(view.log.size(), 1) << view.log.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(view.log.front().contains(QStringLiteral("produto")));
    EXPECT_TRUE(view.log.front().contains(QStringLiteral("codigo = 42")));
    // An update of a row both have, or of one the origin no longer has, warns of nothing.
    onDestination("INSERT INTO produto VALUES (42, 'b')");
    // The log is not cleared in between, so a size that is still 1 means these two updates added
    // no line. Key 42 is now on both servers and 43 on neither.
    record("U", "produto", "codigo", "42");
    record("U", "produto", "codigo", "43");
    applyAll();
    EXPECT_EQ(view.log.size(), 1);
}

}  // namespace
