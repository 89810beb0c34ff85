/*
 * Tests the gate that the column type, collation and key prefix texts pass before they go into a
 * CREATE TABLE statement. The first tests put the three predicates through texts that must pass
 * and near misses that must not. The next one checks that createTableStatement turns a refusal
 * into a DbError. The last runs on real servers: it builds a table from a list of types, lets a
 * cycle copy it, and compares catalogue and bytes on both sides. A type added to the grammar
 * therefore belongs both in the accepted list and in the round trip.
 */
#include "db/db_error.h"
#include "apply/column_type_grammar.h"
#include "apply/table_structure.h"
#include "replication_fixture.h"

namespace {

using replication::isCollationName;
using replication::isColumnTypeText;
using replication::isKeyPrefixLength;

// COLUMN_TYPE as MariaDB (display widths) and MySQL 8 (none but tinyint(1)) write it.
const char* const kServerTypes[] = {
    // MariaDB
    "tinyint(4)",
    "tinyint(3) unsigned",
    "tinyint(1)",
    "smallint(6)",
    "smallint(5) unsigned zerofill",
    "mediumint(9)",
    "int(11)",
    "int(10) unsigned",
    "bigint(20)",
    "bigint(20) unsigned",
    "decimal(65,30)",
    "decimal(10,0) unsigned zerofill",
    "float",
    "float(7,3)",
    "double",
    "double(10,2)",
    "double unsigned",
    "bit(1)",
    "bit(64)",
    "date",
    "time",
    "time(6)",
    "datetime",
    "datetime(6)",
    "timestamp",
    "timestamp(3)",
    "year(4)",
    "char(36)",
    "char(0)",
    "varchar(20)",
    "varchar(65532)",
    "binary(16)",
    "varbinary(50)",
    "tinytext",
    "text",
    "mediumtext",
    "longtext",
    "tinyblob",
    "blob",
    "mediumblob",
    "longblob",
    "enum('a','b')",
    "enum('a','b''c')",
    "enum('')",
    "enum('ç','😀','a,b','(x)',' ')",
    "enum('\\\\','a\\0b','\\n','\\r')",
    "set('x','y','z')",
    "set('a''b')",
    "geometry",
    "point",
    "linestring",
    "polygon",
    "multipoint",
    "multilinestring",
    "multipolygon",
    "geometrycollection",
    "uuid",
    "inet4",
    "inet6",
    "vector(3)",
    // MySQL 8
    "tinyint",
    "int",
    "int unsigned",
    "bigint unsigned zerofill",
    "decimal(10,2) unsigned",
    "year",
    "json",
    "geomcollection",
    "float unsigned zerofill",
    // letter case is no concern
    "INT(11) UNSIGNED",
    "Enum('A')",
};

// Texts a hostile server or a rewriting relay could put in COLUMN_TYPE.
const char* const kHostileTypes[] = {
    "",
    "int) SELECT 1 FROM seq_1_to_500; --",
    "int, x int",
    "int; DROP TABLE t",
    "int -- x",
    "int # x",
    "int /* x */",
    "datetime /* mariadb-5.3 */",
    "int\nNOT NULL",
    "int\r",
    "int\t",
    "int ",
    " int",
    "int  unsigned",
    "int unsigned unsigned",
    "int zerofill unsigned",
    "int signed",
    "int(11",
    "int(11))",
    "int((11))",
    "int()",
    "int(1,2,3)",
    "int(12345678901)",
    "int(-1)",
    "int(1.5)",
    "int(0x10)",
    "int('1')",
    "varchar(20) CHARACTER SET latin1",
    "varchar(20) COLLATE utf8mb4_bin",
    "int DEFAULT 1",
    "int GENERATED ALWAYS AS (1)",
    "int AS (SLEEP(10))",
    "varchar(20) unsigned",
    "date(6)",
    "json(1)",
    "blob(10)",
    "enum",
    "enum()",
    "enum(1)",
    "enum('a'",
    "enum('a)",
    "enum('a'')",
    "enum('a','b'",
    "enum('a' ,'b')",
    "enum('a'), x int",
    "enum('a\\')",
    "enum('a\\'), x int -- ')",
    "enum('a\\x')",
    "enum('a\\",
    "enum('\n')",
    "enum('\x1b[2J')",
    "enum('\x7f')",
    "enum('\xff')",
    "enum('\xc3')",
    "enum('a'||'b')",
    "set('a') unsigned",
    "int unsigned zerofill zerofill",
    "nosuchtype",
    "int8",
    "serial",
    "integer",
    "select",
    "in\xc3\xa7t",
};

TEST(ColumnTypeGrammar, TakesEveryTypeTextTheServersWrite)
{
    // The backslashes in the enum entries are doubled for C++, so the server text has a backslash
    // followed by 0, n or r. A real newline inside a label is among the refused texts.
    for (const char* type : kServerTypes)
        EXPECT_TRUE(isColumnTypeText(type)) << type;
}

TEST(ColumnTypeGrammar, RefusesEveryOtherText)
{
    // Many entries are one step from an accepted text: int unsigned zerofill passes but int
    // zerofill unsigned does not, time(6) passes but date(6) does not. When loosening the grammar,
    // expect this loop to show what else was let in.
    for (const char* type : kHostileTypes)
        EXPECT_FALSE(isColumnTypeText(type)) << type;
    // The explicit length of 4 keeps the NUL in the view. Built from the bare literal, the view
    // would end at int, which is an accepted type, and the check would test nothing.
    EXPECT_FALSE(isColumnTypeText(std::string_view("int\0", 4))) << "a NUL byte after the type";
}

TEST(ColumnTypeGrammar, CollationsAndKeyPrefixesAreNamesAndDigitsOnly)
{
    // These need only lower-case letters, digits and underscores, and the refused list below
    // includes an upper-case spelling of a valid name.
    for (const char* name : {"utf8mb4_general_ci", "utf8mb4_0900_ai_ci", "utf8mb4_uca1400_ai_ci", "latin1_swedish_ci",
                             "binary", "utf8mb3_bin"})
        EXPECT_TRUE(isCollationName(name)) << name;
    // The empty name is refused here, although a column definition may carry an empty collation.
    // The statement test below builds column id that way and gets no COLLATE clause, so the caller
    // has to tell empty from invalid.
    for (const char* name : {"", "utf8mb4_bin NOT NULL", "utf8mb4_bin,x int", "UTF8MB4_BIN", "utf8mb4-bin",
                             "utf8mb4_bin\n", "utf8mb4_bin;", "`utf8mb4_bin`", "'x'", "ç"})
        EXPECT_FALSE(isCollationName(name)) << name;
    for (const char* length : {"1", "10", "3072"})
        EXPECT_TRUE(isKeyPrefixLength(length)) << length;
    // Length matters as well as content: 12345678901 is all digits but has eleven of them, and is
    // refused like the signed, spaced and hexadecimal forms.
    for (const char* length : {"", "-1", "1)", "10) , x int", " 1", "1 ", "0x10", "12345678901"})
        EXPECT_FALSE(isKeyPrefixLength(length)) << length;
}

// The statement is never built with a text the servers do not write: the copy fails with
// its own tag and says which table, column and text.
TEST(ColumnTypeGrammar, CreateTableStatementRefusesWhatAServerDoesNotWrite)
{
    replication::TableStructure key;
    // keyPrefixes runs parallel to primaryKey, one entry for each key column. An empty entry means
    // the whole column, which gives PRIMARY KEY (`id`) with no length after the name.
    key.primaryKey = {"id"};
    key.keyPrefixes = {""};
    const replication::ColumnDefinition id{"id", "int(11)", "", false, false};
    // The accepted statement comes first, so a refusal further down can be put down to the one
    // text that was changed. It also fixes how the fourth field is written: false gives NOT NULL,
    // true gives NULL.
    EXPECT_EQ(replication::createTableStatement("t", {id, {"nome", "varchar(20)", "utf8mb4_bin", true, false}}, key),
              "CREATE TABLE `t` (`id` int(11) NOT NULL, `nome` varchar(20) COLLATE utf8mb4_bin NULL,"
              " PRIMARY KEY (`id`))");
    // One text is bad in each case. In the last the column itself is fine and the prefix is wrong,
    // so the message has to name id, the key column, and not nome.
    const struct {
        const char* what;
        replication::ColumnDefinition column;
        std::string prefix;
        const char* message;
    } cases[] = {
        {"type", {"nome", "int) SELECT 1 FROM seq_1_to_500; --", "", true, false}, "", "the type of column nome"},
        {"collation", {"nome", "varchar(20)", "utf8mb4_bin, x int", true, false}, "", "the collation of column nome"},
        {"key prefix", {"nome", "varchar(20)", "", true, false}, "10), x int", "the prefix length of key column id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, so the prefix of one case cannot cause the refusal expected in
        // another.
        key.keyPrefixes = {c.prefix};
        try {
            const std::string sql = replication::createTableStatement("t", {id, c.column}, key);
            // Reached only when nothing was thrown. It records the failure with the statement that
            // was built and lets the remaining cases run.
            ADD_FAILURE() << "built: " << sql;
        } catch (const db::DbError& error) {
            const std::string text = error.what();
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the text begins with the tag and table name.
            EXPECT_EQ(text.rfind("[Replicador][RowCopy] Table t is not created: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

}  // namespace

// Adds nothing to the fixture; it gives the server round trip a suite name of its own.
class ColumnTypeRoundTripTest : public ReplicationFixture {};

// Each type the test servers know, created in the destination by the copy from what the
// origin's catalogue says, arrives as the same type with the same values.
TEST_F(ColumnTypeRoundTripTest, EveryTypeTheServerWritesIsCreatedAlikeAndCopiedExactly)
{
    // The first text names the column both in the CREATE TABLE and in the byte query further down.
    // In the enum, the SQL text d\\e stands for the label d\e, and x\ny for a label with a real
    // newline.
    const char* const columns[][2] = {
        {"f73", "FLOAT(7,3)"},
        {"d102", "DOUBLE(10,2)"},
        {"du", "DOUBLE UNSIGNED"},
        {"dz", "DECIMAL(10,0) UNSIGNED ZEROFILL"},
        {"iz", "INT(6) ZEROFILL"},
        {"bi", "BIGINT(20) UNSIGNED"},
        {"ts3", "TIMESTAMP(3) NULL"},
        {"tm", "TIME"},
        {"y", "YEAR"},
        {"b16", "BINARY(16)"},
        {"c36", "CHAR(36) CHARACTER SET ascii COLLATE ascii_bin"},
        {"vc", "VARCHAR(20) COLLATE utf8mb4_unicode_ci"},
        {"tt", "TINYTEXT"},
        {"mt", "MEDIUMTEXT"},
        {"tb", "TINYBLOB"},
        {"mb", "MEDIUMBLOB"},
        {"e", "ENUM('a','b''c','d\\\\e','x\\ny','')"},
        {"s", "SET('x','y''z','()')"},
        {"j", "JSON"},
        {"u", "UUID"},
        {"i6", "INET6"},
        {"i4", "INET4"},
        {"pt", "POINT"},
        {"ls", "LINESTRING"},
        {"pg", "POLYGON"},
        {"mpt", "MULTIPOINT"},
        {"mls", "MULTILINESTRING"},
        {"mpg", "MULTIPOLYGON"},
        {"gc", "GEOMETRYCOLLECTION"},
    };
    // One value for each entry of columns, in the same order, so a new type needs its value at the
    // same position. Several sit at a limit: 18446744073709551615 is the largest BIGINT UNSIGNED,
    // -838:59:59 the lowest TIME and 2155 the last YEAR.
    const std::string values =
        "1.5, 12345678.91, 2.5, 42, 7, 18446744073709551615, '2024-02-29 12:34:56.789', '-838:59:59', 2155,"
        " 0x00FF00FF00FF00FF00FF00FF00FF00FF, '0f8fad5b-d9cb-469f-a165-70867728950e', 'Ação', 'tt', 'mt', 0x00FF,"
        " 0x0A00, 'b''c', 'y''z,()', '{\"k\": 1}', '0f8fad5b-d9cb-469f-a165-70867728950e', '2001:db8::1',"
        " '192.0.2.1', ST_GeomFromText('POINT(1 2)'), ST_GeomFromText('LINESTRING(0 0,1 1)'),"
        " ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))'), ST_GeomFromText('MULTIPOINT(0 0,1 1)'),"
        " ST_GeomFromText('MULTILINESTRING((0 0,1 1))'), ST_GeomFromText('MULTIPOLYGON(((0 0,1 0,1 1,0 0)))'),"
        " ST_GeomFromText('GEOMETRYCOLLECTION(POINT(1 1))')";
    std::string create = "CREATE TABLE mais (id INT PRIMARY KEY";
    // Fills the second row with NULL in all the added columns, so they must all be nullable. That
    // is why the TIMESTAMP says NULL outright: without it, a server may make the column NOT NULL
    // and store the current time instead.
    std::string nulls;
    for (const auto& column : columns) {
        create += std::string(", ") + column[0] + " " + column[1];
        nulls += ", NULL";
    }
    onOrigin(create + ") CHARACTER SET utf8mb4; INSERT INTO mais VALUES (1, " + values + "), (2" + nulls + ");");
    // Two records name a table that the destination does not have yet. The single log line
    // expected below shows that it is created once, not once per record.
    record("I", "mais", "id", "1");
    record("I", "mais", "id", "2");
    applyAll();
    // Only the line that announces the created table.
    ASSERT_EQ(view.log.size(), 1) << view.log.join('\n').toStdString();
    EXPECT_NE(view.log[0].indexOf("tabela mais criada"), -1) << view.log[0].toStdString();
    // Ordering by position makes column order part of the comparison, along with type, nullability
    // and collation.
    auto types = [](testsupport::MariaDbServer& server) {
        return server.sql(
            "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLLATION_NAME FROM information_schema.COLUMNS"
            " WHERE TABLE_SCHEMA = 'beleza' AND TABLE_NAME = 'mais' ORDER BY ORDINAL_POSITION");
    };
    EXPECT_EQ(types(destination()), types(origin()));
    for (const auto& column : columns) {
        // Comparing hexadecimal bytes leaves no room for display rounding or character conversion
        // to hide a difference. HEX of a NULL is NULL, so IFNULL writes the word instead, which no
        // hexadecimal value can equal.
        const std::string bytes =
            std::string("SELECT id, IFNULL(HEX(CAST(`") + column[0] + "` AS BINARY)), 'NULL') FROM mais ORDER BY id";
        EXPECT_EQ(onDestination(bytes), onOrigin(bytes)) << column[1];
    }
    EXPECT_EQ(pendingIds(), "NULL");
}
