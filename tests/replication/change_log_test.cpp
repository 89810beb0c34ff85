/*
 * Runs the change log reader against a real server: whole reads, reads in windows, the conversion
 * of column values to text, and the removal of records. Each test builds its own table in a
 * freshly created database, writing through the server's own session and reading through the
 * connection under test. A walk is started with windows() and drained with next() until an empty
 * window marks its end; records may be removed while it runs. Where results alone cannot prove the
 * behaviour, the tests ask the server itself, through its index read counter or its general log.
 */
#include "replication/change_log.h"
#include "db/statement.h"
#include "apply/field_text.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

using testsupport::connectionTo;
using testsupport::TestServers;

namespace {

// Ends with a semicolon so that a test can append its INSERT directly. The id is the primary key
// here; tests that need shared or textual ids create the table themselves.
constexpr const char* kChangeLogTable =
    "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
    " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255), criado DATETIME);";

class ChangeLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database has to exist before the connection that names it is made. Recreating it
        // also drops the tables of the previous test, so a test may rely on replicacaodb being
        // absent.
        testsupport::recreateDatabase(origin(), "log_test");
        origem = connectionTo(origin(), "log_test", "Origem");
    }
    static testsupport::MariaDbServer& origin() { return TestServers::instance().origin(); }
    std::unique_ptr<db::Connection> origem;
};

// Reduces records to their ids, keeping the order, so that content and sequence are compared in
// one expectation.
std::vector<QString> ids(const std::vector<replication::ChangeRecord>& records)
{
    std::vector<QString> out;
    for (const auto& record : records)
        out.push_back(record.id);
    return out;
}

}  // namespace

TEST_F(ChangeLogTest, ReadsEveryRecordInIdOrderWithItsSevenTexts)
{
    // Inserted as 10, 2, 7 so that neither insertion order nor text order, which would put "10"
    // first, gives the expected 2, 7, 10. After C++ and SQL unescaping, the dados of record 2 is
    // it's followed by one backslash.
    origin().sql(std::string(kChangeLogTable) +
                     "INSERT INTO replicacaodb (id, tipo, tabela, campo, dados, campo2, dados2) VALUES"
                     " (10, 'I', 'produto', 'codigo', '15', NULL, NULL),"
                     " (2, 'u', 'cliente', 'id', 'it''s \\\\', '', ''),"
                     " (7, 'D', 'item', 'pedido', '7', 'linha', '2');",
                 "log_test");
    replication::ChangeLog log(*origem);
    auto records = log.read();
    ASSERT_EQ(ids(records), (std::vector<QString>{"2", "7", "10"}));
    EXPECT_EQ(records[0].acao, "u");
    EXPECT_EQ(records[0].dado, "it's \\");
    EXPECT_EQ(records[1].tabela, "item");
    EXPECT_EQ(records[1].campo, "pedido");
    EXPECT_EQ(records[1].campo2, "linha");
    EXPECT_EQ(records[1].dado2, "2");
    EXPECT_TRUE(records[2].campo2.isEmpty()) << "NULL reads as the empty text";
}

TEST_F(ChangeLogTest, EmptyLogIsNoWorkAndNoError)
{
    origin().sql("CREATE TABLE replicacaodb (id INT PRIMARY KEY);", "log_test");
    replication::ChangeLog log(*origem);
    EXPECT_TRUE(log.read().empty()) << "columns are only looked up when there is a row";
}

TEST_F(ChangeLogTest, MissingColumnOrTableFailsTheRead)
{
    // The same log object is used for both failures, so a read that failed for want of the table
    // must not stop a later read from reaching the server. The second table holds a row because
    // the columns are not looked up without one.
    replication::ChangeLog log(*origem);
    EXPECT_THROW(log.read(), db::DbError);
    origin().sql(
        "CREATE TABLE replicacaodb (id INT PRIMARY KEY, TABELA TEXT, campo TEXT, dados TEXT,"
        " campo2 TEXT, dados2 TEXT); INSERT INTO replicacaodb (id) VALUES (1);",
        "log_test");
    try {
        log.read();
        FAIL() << "a missing column must fail the read";
    } catch (const db::DbError& error) {
        EXPECT_STREQ(error.what(), "qryEu: Field 'tipo' not found");
    }
}

TEST_F(ChangeLogTest, RemoveDeletesOnlyThatRecord)
{
    origin().sql(std::string(kChangeLogTable) + "INSERT INTO replicacaodb (id, tipo) VALUES (1,'I'),(2,'I'),(3,'I');",
                 "log_test");
    replication::ChangeLog log(*origem);
    log.remove("2");
    // Record 2 is already gone, so this must delete nothing. Pasted between quotes, the text would
    // make the condition true for each row and empty the table; as one value compared with an INT
    // column it counts as 2, which no longer matches.
    log.remove("2' or '1'='1");
    EXPECT_EQ(ids(log.read()), (std::vector<QString>{"1", "3"}));
}

TEST_F(ChangeLogTest, ColumnsReadAsTextWhateverTheirType)
{
    // Pairs that look alike differ on purpose: TINYINT(1) reads as a truth value but plain TINYINT
    // as a number, DECIMAL(10,2) keeps both decimals where DOUBLE shows only those it needs, and a
    // DATETIME at midnight loses its time part. CHAR loses its trailing spaces, VARCHAR keeps
    // them.
    const struct {
        const char* type;
        const char* value;
        const char* text;
    } cases[] = {
        {"INT", "NULL", ""},
        {"INT", "-42", "-42"},
        {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
        {"DECIMAL(10,0)", "-7", "-7"},
        {"TINYINT(1)", "1", "True"},
        {"TINYINT(1)", "0", "False"},
        {"BIT(1)", "b'1'", "True"},
        {"BIT(1)", "b'0'", "False"},
        {"TINYINT", "5", "5"},
        {"DECIMAL(10,2)", "-12.5", "-12,50"},
        {"DOUBLE", "1.25", "1,25"},
        {"DATE", "'2024-03-05'", "05/03/2024"},
        {"TIME", "'13:04:05'", "13:04:05"},
        {"DATETIME", "'2024-03-05 13:04:05'", "05/03/2024 13:04:05"},
        {"DATETIME", "'2024-03-05 00:00:00'", "05/03/2024"},
        {"TIMESTAMP NULL", "'2024-03-05 08:00:00'", "05/03/2024 08:00:00"},
        {"CHAR(10)", "'ab  '", "ab"},
        {"VARCHAR(10)", "''", ""},
        {"VARCHAR(10)", "'  x  '", "  x  "},
        {"TEXT", "'ÚLTIMA VERIFICAÇÃO'", "ÚLTIMA VERIFICAÇÃO"},
    };
    std::string create = "CREATE TABLE tipos (";
    std::string insert = "INSERT INTO tipos VALUES (";
    // Each case becomes one column, c0, c1 and so on, of a single row, so the index of a case is
    // also the index of its field and value when the row is read back.
    for (size_t i = 0; i < std::size(cases); ++i) {
        create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].type;
        insert += (i ? ", " : "") + std::string(cases[i].value);
    }
    // Written in UTC, the zone every session of the program reads TIMESTAMPs in.
    origin().sql("SET time_zone = '+00:00'; " + create + "); " + insert + ");", "log_test");
    db::Statement query(*origem, "qryEu");
    query.setText("select * from tipos");
    query.open();
    ASSERT_FALSE(query.eof());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(replication::fieldText(query.fields()[i], query.value(i)), QString::fromUtf8(cases[i].text))
            << cases[i].type << " " << cases[i].value;
}

namespace {

// The records of a whole walk in windows of `size`, and the window lengths it took.
struct WindowedRead {
    std::vector<QString> ids;
    std::vector<size_t> lengths;
};

// Walks the log to its end and removes nothing, so the same log can be read again afterwards for
// comparison. The empty window that ends the walk is not recorded in the lengths, which is why an
// empty table gives an empty list.
WindowedRead readInWindows(replication::ChangeLog& log, size_t size)
{
    log.setWindowSize(size);
    WindowedRead read;
    auto windows = log.windows();
    for (auto window = windows.next(); !window.empty(); window = windows.next()) {
        read.lengths.push_back(window.size());
        for (const auto& id : ids(window))
            read.ids.push_back(id);
    }
    return read;
}

}  // namespace

TEST_F(ChangeLogTest, WindowsHandOutWhatTheWholeReadDoesInTheSameOrder)
{
    // With a window of 2, ids 1 2 2 3 4 come as 1 2 2 and then 3 4: the first window grows past
    // its size, because continuing after id 2 would lose the second record that has it. The ids
    // past 2^53 would merge as floating point, 9007199254740993 becoming 9007199254740992. In the
    // text case the collation gives A b c D é, while byte order would put D before b.
    const struct {
        const char* name;
        const char* idType;
        std::vector<std::string> ids;  // as SQL literals, in no particular order
        size_t window;
        std::vector<size_t> lengths;
    } cases[] = {
        {"empty", "INT", {}, 3, {}},
        {"less than one window", "INT", {"5", "2"}, 3, {2}},
        {"exactly one window", "INT", {"1", "2", "3"}, 3, {3}},
        {"several windows", "INT", {"9", "1", "4", "7", "2", "8", "3"}, 3, {3, 3, 1}},
        {"a shared id stays in one window", "INT", {"1", "2", "2", "3", "4"}, 2, {3, 2}},
        {"ids past 2^53",
         "BIGINT UNSIGNED",
         {"9007199254740993", "9007199254740992", "9007199254740994", "18446744073709551615"},
         1,
         {1, 1, 1, 1}},
        {"text ids in the column's collation",
         "VARCHAR(10) COLLATE utf8mb4_general_ci",
         {"'b'", "'A'", "'c'", "'é'", "'D'"},
         2,
         {2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id has a plain key, not a primary one, so that a case can insert the same id twice.
        std::string sql = "DROP TABLE IF EXISTS replicacaodb; CREATE TABLE replicacaodb (id " + std::string(c.idType) +
                          ", tipo CHAR(1), tabela VARCHAR(64), campo VARCHAR(64), dados VARCHAR(255),"
                          " campo2 VARCHAR(64), dados2 VARCHAR(255), KEY (id)) CHARSET utf8mb4;";
        for (size_t i = 0; i < c.ids.size(); ++i)
            sql += "INSERT INTO replicacaodb (id, tipo, dados) VALUES (" + c.ids[i] + ", 'I', '" + std::to_string(i) +
                   "');";
        origin().sql(sql, "log_test");
        replication::ChangeLog log(*origem);
        const WindowedRead windowed = readInWindows(log, c.window);
        // The whole read supplies the expected order, so the server's own sorting decides it for
        // text ids too.
        EXPECT_EQ(windowed.ids, ids(log.read()));
        EXPECT_EQ(windowed.lengths, c.lengths);
    }
}

TEST_F(ChangeLogTest, RecordsAddedAfterTheFirstWindowWaitForTheNextWalk)
{
    origin().sql(std::string(kChangeLogTable) + "INSERT INTO replicacaodb (id, tipo) VALUES (1,'I'),(2,'I'),(3,'I');",
                 "log_test");
    replication::ChangeLog log(*origem);
    log.setWindowSize(2);
    auto windows = log.windows();
    EXPECT_EQ(ids(windows.next()), (std::vector<QString>{"1", "2"}));
    origin().sql("INSERT INTO replicacaodb (id, tipo) VALUES (4,'I'); DELETE FROM replicacaodb WHERE id = 1;",
                 "log_test");
    // The window has room for two, yet record 4 is not handed out: the walk's end was fixed before
    // it was added. Deleting record 1, already handed out, does not shift the position either.
    EXPECT_EQ(ids(windows.next()), (std::vector<QString>{"3"}));
    EXPECT_TRUE(windows.next().empty());
    EXPECT_EQ(readInWindows(log, 2).ids, (std::vector<QString>{"2", "3", "4"}));
}

// A walk as a cycle makes it when a table is held: the records of every other table are
// removed as they are carried, the held table's stay behind. Every record still comes once,
// in `id` order, and each window reads only its own stretch of the index, however many
// records lie behind it (the server's own count of index entries read).
TEST_F(ChangeLogTest, AWalkPastRecordsLeftBehindHandsOutEachOnceAndReadsOnlyItsWindow)
{
    // The sequence table yields 1 to 3000, and the counter of the new table gives the records
    // those same ids. One in three, 1000 in all, belongs to the held table.
    origin().sql(std::string(kChangeLogTable) +
                     "INSERT INTO replicacaodb (id, tipo, tabela) SELECT seq, 'I', IF(seq MOD 3 = 0, 'retida', 'livre')"
                     " FROM seq_1_to_3000;",
                 "log_test");
    constexpr std::size_t kWindow = 10;
    replication::ChangeLog log(*origem);
    log.setWindowSize(kWindow);
    // The counter belongs to the session, so it has to be queried on the connection the log reads
    // through. Column 1 of the answer is the value, column 0 the variable's name.
    auto indexReads = [&] {
        db::Statement status(*origem, "qryStatus");
        status.setText("SHOW SESSION STATUS LIKE 'Handler_read_next'");
        status.open();
        return std::stoll(status.value(1).bytesValue());
    };
    std::vector<QString> handed;
    long long mostReadByAWindow = 0;
    auto windows = log.windows();
    for (;;) {
        // Taken after the previous window's removals, so the difference covers the read alone. The
        // last, empty window is measured too, before the loop is left.
        const long long before = indexReads();
        const std::vector<replication::ChangeRecord> window = windows.next();
        mostReadByAWindow = std::max(mostReadByAWindow, indexReads() - before);
        if (window.empty())
            break;
        for (const replication::ChangeRecord& record : window) {
            handed.push_back(record.id);
            if (record.tabela == QLatin1String("livre"))
                log.remove(record.id);
        }
    }
    std::vector<QString> expected;
    for (int id = 1; id <= 3000; ++id)
        expected.push_back(QString::number(id));
    EXPECT_EQ(handed, expected);
    // The limit is 40 entries for a window of 10. A walk that started again from the first record
    // would pass nearly 1000 held ones by its last windows.
    EXPECT_LE(mostReadByAWindow, static_cast<long long>(4 * kWindow));
    EXPECT_EQ(readInWindows(log, kWindow).ids.size(), 1000u) << "the held records stay for the next walk";
}

// The records a window carried leave with the next window's read, in its text, when their
// ids are all written in digits, and by a delete of their own, bound, otherwise: an id that is
// any other text never travels in a statement's text. The walk's end removes the last window's.
// Exactly the records named go, on a session that takes several statements at once and on one
// that does not.
TEST_F(ChangeLogTest, CarriedRecordsLeaveWithTheNextReadAndAnIdThatIsNotDigitsGoesBound)
{
    // The counts follow from what each window carries. Whole numbers without 4 leave as {1, 2},
    // {3} and {5}, three text deletes. The large ids without the first leave as {...993} and
    // {...994, ...615}, two. The text ids without 3 leave as {1, 2} in text, then a1 and the
    // quoted one, each bound.
    const struct {
        const char* name;
        const char* idType;
        std::vector<std::string> ids;  // as SQL literals, in `id` order
        QString kept;                  // the one record not carried
        int textDeletes;               // deletes sent as a query's text
        int boundDeletes;              // deletes sent as prepared statements
    } cases[] = {
        // Windows of two: 1 2 | 3 4 | 5, each window's carried records in the next text, the last alone.
        {"whole numbers", "INT", {"1", "2", "3", "4", "5"}, "4", 3, 0},
        // Past 2^53, where a comparison as floating point would take a neighbour too.
        {"ids past 2^53",
         "BIGINT UNSIGNED",
         {"9007199254740992", "9007199254740993", "9007199254740994", "18446744073709551615"},
         "9007199254740992",
         2,
         0},
        // 1 2 | 3 a1 | x') or ('x'='x: only the first window's ids are all digits.
        {"text ids", "VARCHAR(20)", {"'1'", "'2'", "'3'", "'a1'", "'x'') or (''x''=''x'"}, "3", 1, 2},
    };
    origin().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    // Logging is a setting of the whole server, which other tests share. The destructor switches
    // it off and empties the table even when a failure or an exception leaves the test early.
    struct LogOff {
        ~LogOff() { origin().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;"); }
    } logOff;
    for (const auto& c : cases) {
        for (const bool packets : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (packets ? ", one text" : ", one by one"));
            std::string sql = "DROP TABLE IF EXISTS replicacaodb; CREATE TABLE replicacaodb (id " +
                              std::string(c.idType) +
                              ", tipo CHAR(1), tabela VARCHAR(64), campo VARCHAR(64), dados VARCHAR(255),"
                              " campo2 VARCHAR(64), dados2 VARCHAR(255), KEY (id)) CHARSET utf8mb4;";
            for (const std::string& id : c.ids)
                sql += "INSERT INTO replicacaodb (id, tipo) VALUES (" + id + ", 'I');";
            origin().sql(sql, "log_test");
            auto connection = connectionTo(origin(), "log_test", "Origem");
            // Chosen before the session opens, hence a new connection for each pass.
            connection->setStatementPackets(packets);
            connection->open();
            db::Statement session(*connection, "qrySessao");
            // The general log files its entries under this id, so only what this connection sent
            // is counted.
            session.setText("SELECT CONNECTION_ID()");
            session.open();
            const std::string thread = session.value(0).plainText();
            session.close();

            replication::ChangeLog log(*connection);
            log.setWindowSize(2);
            {
                auto windows = log.windows();
                for (auto window = windows.next(); !window.empty(); window = windows.next()) {
                    std::vector<QString> carried;
                    for (const QString& id : ids(window))
                        if (id != c.kept)
                            carried.push_back(id);
                    // Only hands the ids over; the deletes go out with the following next(), or
                    // with end() for what is still waiting.
                    log.removeWithNextRead(carried);
                }
                windows.end();
            }
            // Also shows that the id containing quotes and an or removed just its own record:
            // taken as SQL it would have removed the kept one as well.
            EXPECT_EQ(ids(log.read()), std::vector<QString>{c.kept});
            // The counting query contains the searched words itself, but runs on another session
            // and so stays out of its own count. A bound delete is counted by its Execute entry,
            // which leaves its preparation uncounted.
            auto deletes = [&](const char* command) {
                return std::stoi(origin().sql("SELECT COUNT(*) FROM mysql.general_log WHERE thread_id = " + thread +
                                              " AND command_type = '" + command +
                                              "' AND argument LIKE '%delete from replicacaodb%'"));
            };
            EXPECT_EQ(deletes("Query"), c.textDeletes);
            EXPECT_EQ(deletes("Execute"), c.boundDeletes);
        }
    }
}
