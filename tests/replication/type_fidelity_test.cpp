/*
 * Checks that rows reach the destination unchanged, using one table with a column per type and
 * rows of extremes, empty values and NULLs. Two builders turn the column and row lists into the
 * SQL that creates and fills it. A shared fixture method fills the origin, logs one insert record
 * per row, applies them and compares the two servers. The tests differ in whether the destination
 * table exists beforehand, and the one that starts without it also compares the column
 * definitions.
 */
#include "apply/row_copy.h"
#include "replication_fixture.h"

#include <sstream>

namespace {

// Every column type at its limits, in two character sets where it has one.
const char* const kColumns[][2] = {
    {"ti", "TINYINT"},
    {"tiu", "TINYINT UNSIGNED"},
    {"si", "SMALLINT"},
    {"siu", "SMALLINT UNSIGNED"},
    {"mi", "MEDIUMINT"},
    {"miu", "MEDIUMINT UNSIGNED"},
    {"i", "INT"},
    {"iu", "INT UNSIGNED"},
    {"bi", "BIGINT"},
    {"biu", "BIGINT UNSIGNED"},
    {"bool1", "TINYINT(1)"},
    {"d65", "DECIMAL(65,30)"},
    {"d0", "DECIMAL(20,0) UNSIGNED"},
    {"f", "FLOAT"},
    {"dbl", "DOUBLE"},
    {"b1", "BIT(1)"},
    {"b7", "BIT(7)"},
    {"b64", "BIT(64)"},
    {"dt", "DATE"},
    {"tm", "TIME(6)"},
    {"dtm", "DATETIME(6)"},
    {"ts", "TIMESTAMP(6) NULL"},
    {"y", "YEAR"},
    {"c_l", "CHAR(10) CHARACTER SET latin1"},
    {"vc_l", "VARCHAR(50) CHARACTER SET latin1"},
    {"tx_l", "TEXT CHARACTER SET latin1"},
    {"c_u", "CHAR(10) CHARACTER SET utf8mb4"},
    {"vc_u", "VARCHAR(50) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"},
    {"tx_u", "LONGTEXT CHARACTER SET utf8mb4"},
    {"bn", "BINARY(8)"},
    {"vb", "VARBINARY(50)"},
    {"bl", "BLOB"},
    {"lbl", "LONGBLOB"},
    {"e", "ENUM('a','b','ç')"},
    {"st", "SET('x','y','z')"},
    {"j", "JSON"},
    {"g", "GEOMETRY"},
};

// Values go by position: the id, then one per entry of kColumns in that order, so a new column
// needs a value in every row. The ids must run from 1 without gaps, because the records are logged
// by counting up to the number of rows. Row 2 passes the 65535-byte limit of TEXT and BLOB where
// the type is larger: 20000 four-byte characters make 80000 bytes, and 0x0A00 repeated 100000
// times makes 200000.
const char* const kRows[] = {
    // minimums and small values
    "(1, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, 0,"
    " '-99999999999999999999999999999999999.999999999999999999999999999999', 0, -3.40282e38, -1.7976931348623157e308,"
    " b'0', b'0000000', b'0', '1000-01-01', '-838:59:59.000000', '1000-01-01 00:00:00.000000',"
    " '1970-01-02 00:00:00.000001', 1901, 'àé', '', 'ÿ', '😀', 'ção', '𝄞 𠜎 😀', 0x00, 0x00FF00, 0x000102, 0x00,"
    " 'a', '', '{\"a\": 1}', ST_GeomFromText('POINT(1 2)'))",
    // maximums
    "(2, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, 9223372036854775807,"
    " 18446744073709551615, 1, '99999999999999999999999999999999999.999999999999999999999999999999',"
    " 99999999999999999999, 3.40282e38, 1.7976931348623157e308, b'1', b'1111111',"
    " b'1111111111111111111111111111111111111111111111111111111111111111', '9999-12-31', '838:59:59.999999',"
    " '9999-12-31 23:59:59.999999', '2038-01-19 03:14:07.999999', 2155, 'zzzzzzzzzz', REPEAT('ÿ', 50),"
    " REPEAT('x', 3000), REPEAT('ç', 10), REPEAT('😀', 50), REPEAT('😀', 20000), 0xFFFFFFFFFFFFFFFF,"
    " REPEAT(0x00FF, 25), REPEAT(0x00, 65535), REPEAT(0x0A00, 100000), 'ç', 'x,y,z',"
    " '{\"k\": [1, 2.5, \"ç\"], \"n\": null}', ST_GeomFromText('POLYGON((0 0,10 0,10 10,0 10,0 0))'))",
    // digits that a six-digit text form would lose, fractions, zero dates
    "(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0.000000000000000000000000000001', 0, 0.1, 0.1,"
    " b'1', b'1010101', b'1000000000000000000000000000000000000000000000000000000000000001', '0000-00-00',"
    " '00:00:00.5', '0000-00-00 00:00:00.000000', '0000-00-00 00:00:00.000000', 0000, ' a', 'trailing  ', '',"
    " ' ', '', '', 0x20, '', '', '', 'a', '', '[]', ST_GeomFromText('LINESTRING(0 0, 1.5 2.25)'))",
    "(4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, '3.141592653589793238462643383279', 12345678901234567890,"
    " 1.17549435e-38, 2.2250738585072014e-308, b'0', b'0000001', b'1', '2024-02-29', '-00:00:00.000001',"
    " '2024-02-29 12:34:56.789012', '2024-02-29 12:34:56.789012', 2024, 'a', 'b', 'c', 'd', 'e', 'f',"
    " 'g', 'h', 'i', 'j', 'b', 'y', '\"texto\"', NULL)",
    // NULL everywhere
    "(5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL)",
};

std::string createStatement()
{
    std::string sql = "CREATE TABLE tipos (id INT PRIMARY KEY";
    for (const auto& column : kColumns)
        sql += std::string(", ") + column[0] + " " + column[1];
    // The table's character set also governs the ENUM and SET columns, which name none of their
    // own.
    return sql + ") CHARACTER SET utf8mb4;";
}

std::string insertStatement()
{
    // This replaces the session's whole mode, leaving strict mode and NO_ZERO_DATE off, so row 3's
    // zero dates are accepted. An out-of-range literal would be clipped with a warning, not
    // refused.
    std::string sql = "SET SESSION sql_mode = 'ALLOW_INVALID_DATES'; INSERT INTO tipos VALUES ";
    for (size_t i = 0; i < std::size(kRows); ++i)
        sql += (i ? ", " : "") + std::string(kRows[i]);
    return sql + ";";
}

// Each column's bytes as the server stores them, row by row.
std::string columnBytes(testsupport::MariaDbServer& server, const char* column)
{
    // Hex keeps the client's character set out of the comparison, and the word NULL, which no hex
    // text can equal, tells row 5's NULLs from row 3's empty strings.
    return server.sql(
        std::string("SELECT id, IFNULL(HEX(CAST(`") + column + "` AS BINARY)), 'NULL') FROM tipos ORDER BY id",
        "beleza");
}

}  // namespace

class TypeFidelityTest : public ReplicationFixture {
protected:
    void copyEveryRowAndCompare()
    {
        onOrigin(createStatement() + insertStatement());
        for (int id = 1; id <= static_cast<int>(std::size(kRows)); ++id)
            record("I", "tipos", "id", std::to_string(id));
        applyAll();
        // Making the missing table logs a line of its own, which is expected; with it removed, any
        // line left is a failure.
        view.log.removeIf(
            [](const QString& line) { return line.startsWith(destinationSide() + "tabela tipos criada"); });
        // A failed ASSERT leaves only this method; the calling test goes on.
        ASSERT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
        for (const auto& column : kColumns)
            EXPECT_EQ(columnBytes(destination(), column[0]), columnBytes(origin(), column[0])) << column[1];
        // The cast above turns numbers into text, which can hide the last digits of a FLOAT; the
        // checksum works on the stored row.
        EXPECT_EQ(onDestination("CHECKSUM TABLE tipos"), onOrigin("CHECKSUM TABLE tipos"));
        // Two empty tables would pass the comparisons above, so the count is pinned to the list:
        // five rows give "5" and a line break.
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM tipos"), std::to_string(std::size(kRows)) + "\n");
    }
};

TEST_F(TypeFidelityTest, EveryTypeArrivesUnchangedInAnExistingTable)
{
    onDestination(createStatement());
    copyEveryRowAndCompare();
}

TEST_F(TypeFidelityTest, EveryTypeArrivesUnchangedInACreatedTable)
{
    copyEveryRowAndCompare();
    auto types = [](testsupport::MariaDbServer& server) {
        return server.sql(
            "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLLATION_NAME FROM information_schema.COLUMNS"
            " WHERE TABLE_SCHEMA = 'beleza' AND TABLE_NAME = 'tipos' ORDER BY ORDINAL_POSITION");
    };
    // Equal values would not reveal a wider type, another collation or a lost NOT NULL; ordering
    // by position also catches columns made in another order.
    EXPECT_EQ(types(destination()), types(origin()));
}
