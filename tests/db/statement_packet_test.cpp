#include "db/statement.h"
#include "db/statement_packet.h"
#include "support/connections.h"
#include "support/test_servers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>

// The program's own statements sent together: in one text where the session takes several
// statements at once, as the server's general log shows (one query command), one after the
// other where it does not; the first that fails is thrown, the ones after it are not run, and
// the session stays in step.

using namespace std::chrono_literals;

namespace {

std::string firstCell(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryTeste");
    query.setText(sql);
    query.open();
    return query.eof() ? std::string() : query.value(0).plainText();
}

}  // namespace

class StatementPacketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::recreateDatabase(server(), "packet_test");
        server().sql("CREATE TABLE t (id INT PRIMARY KEY, n INT); INSERT INTO t VALUES (1, 0), (2, 0);", "packet_test");
        server().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    }
    void TearDown() override { server().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;"); }
    static testsupport::MariaDbServer& server() { return testsupport::TestServers::instance().origin(); }
    // The table's counts set back to 0, and a session that takes several statements in one text
    // or not, opened.
    static std::unique_ptr<db::Connection> freshSession(bool packets, const char* side)
    {
        server().sql("UPDATE t SET n = 0", "packet_test");
        auto connection = testsupport::connectionTo(server(), "packet_test", side);
        connection->setStatementPackets(packets);
        connection->open();
        return connection;
    }
};

TEST_F(StatementPacketTest, GoAsOneTextWhereTheSessionTakesThemAndStopAtTheFirstFailure)
{
    for (const bool packets : {true, false}) {
        SCOPED_TRACE(packets ? "one text" : "one by one");
        auto connection = freshSession(packets, "Destino");
        const std::string session = firstCell(*connection, "SELECT CONNECTION_ID()");
        const std::vector<std::uint64_t> affected = db::runStatements(
            *connection,
            {"UPDATE t SET n = n + 1 WHERE id = 1", "SELECT n FROM t", "UPDATE t SET n = n + 1 WHERE id IN (1, 2)"});
        EXPECT_EQ(affected, (std::vector<std::uint64_t>{1, 0, 2}));
        const std::string commands = server().sql(
            "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = " + session +
            " AND argument LIKE 'UPDATE t%'");
        EXPECT_EQ(commands, packets ? "1\n" : "2\n");

        try {
            db::runStatements(*connection, {"UPDATE t SET n = 10 WHERE id = 1", "UPDATE nenhuma SET n = 1",
                                            "UPDATE t SET n = 10 WHERE id = 2"});
            ADD_FAILURE() << "the missing table was not told";
        } catch (const db::DbError& error) {
            EXPECT_EQ(error.code(), 1146u) << error.what();
        }
        EXPECT_TRUE(connection->connected());
        EXPECT_EQ(firstCell(*connection, "SELECT GROUP_CONCAT(n ORDER BY id) FROM t"), "10,1")
            << "the statement after the failure ran, or the session is out of step";
    }
}

// Sent ahead, they answer with their rows, in order, up to the first that fails: the caller
// learns which statement failed, the ones after it were not run, and the session stays in
// step, also when the answers are never asked for.
TEST_F(StatementPacketTest, SentAheadTheyAnswerWithTheirRowsUpToTheFirstFailure)
{
    for (const bool packets : {true, false}) {
        SCOPED_TRACE(packets ? "one text" : "one by one");
        auto connection = freshSession(packets, "Destino");
        db::StatementAnswers answers;
        {
            db::SentStatements sent(*connection, {"UPDATE t SET n = 5 WHERE id = 1", "SHOW CREATE TABLE `t`",
                                                  "SELECT id, n FROM t ORDER BY id", "SHOW CREATE TABLE `nenhuma`",
                                                  "UPDATE t SET n = 7 WHERE id = 2"});
            if (packets) {
                EXPECT_TRUE(testsupport::waitUntil(10s, [] {
                    return server().sql(
                               "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND"
                               " argument LIKE 'UPDATE t SET n = 5 WHERE id = 1; SHOW CREATE%'") == "1\n";
                })) << "not sent before its answers were asked for";
            }
            answers = sent.answers();
        }
        ASSERT_EQ(answers.answered.size(), 3u);
        EXPECT_EQ(answers.answered[0].affected, 1u);
        ASSERT_EQ(answers.answered[1].rows.size(), 1u);
        EXPECT_EQ(answers.answered[1].rows[0].at(0), "t");
        EXPECT_NE(answers.answered[1].rows[0].at(1).value_or("").find("CREATE TABLE `t`"), std::string::npos);
        EXPECT_EQ(answers.answered[2].rows, (db::Rows{{"1", "5"}, {"2", "0"}}));
        ASSERT_TRUE(answers.failed);
        EXPECT_EQ(answers.failed->code(), 1146u) << answers.failed->what();
        EXPECT_EQ(firstCell(*connection, "SELECT GROUP_CONCAT(n ORDER BY id) FROM t"), "5,0")
            << "the statement after the failure ran, or the session is out of step";

        try {
            db::runStatements(*connection, {"SELECT 1", "SHOW CREATE TABLE `nenhuma`", "SELECT 2"});
            ADD_FAILURE() << "the missing table was not told";
        } catch (const db::StatementsStopped& error) {
            EXPECT_EQ(error.code(), 1146u) << error.what();
            EXPECT_EQ(error.succeeded(), 1u);
        }
        {
            db::SentStatements dropped(*connection, {"SELECT id FROM t", "SHOW CREATE TABLE `t`"});
        }
        EXPECT_EQ(firstCell(*connection, "SELECT 'em dia'"), "em dia") << "answers left unread";
    }
}

// Statements sent ahead of a query whose rows are read: in its text where the session takes
// several at once, each on its own otherwise. A failing statement is thrown and nothing after
// it runs, the query included; the query's own failure is thrown after the statements ran;
// either way the session stays in step.
TEST_F(StatementPacketTest, StatementsAheadOfAQueryGoInItsTextAndTheFirstFailureStopsThem)
{
    for (const bool packets : {true, false}) {
        SCOPED_TRACE(packets ? "one text" : "one by one");
        auto connection = freshSession(packets, "Origem");
        const std::string session = firstCell(*connection, "SELECT CONNECTION_ID()");
        db::Statement query(*connection, "qryEu");
        query.setText("SELECT id, n, @lida FROM t ORDER BY id");
        query.openAfter({"UPDATE t SET n = n + 1 WHERE id = 1", "SET @lida = 'sim'"});
        std::string rows;
        for (; !query.eof(); query.next())
            rows += query.value(0).plainText() + query.value(1).plainText() + query.value(2).plainText() + ";";
        EXPECT_EQ(rows, "11sim;20sim;");
        const std::string commands = server().sql(
            "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = " + session +
            " AND (argument LIKE 'UPDATE t%' OR argument LIKE 'SET @lida%' OR argument LIKE 'SELECT id%')");
        EXPECT_EQ(commands, packets ? "1\n" : "3\n");

        const struct {
            const char* name;
            std::vector<std::string> statements;
            const char* query;
            const char* after;  // the rows' counts afterwards
        } failures[] = {
            {"a statement ahead",
             {"UPDATE t SET n = 10 WHERE id = 1", "UPDATE nenhuma SET n = 1", "UPDATE t SET n = 10 WHERE id = 2"},
             "SELECT n FROM t",
             "10,0"},
            {"the query", {"UPDATE t SET n = 20 WHERE id = 2"}, "SELECT n FROM nenhuma", "10,20"},
        };
        for (const auto& failure : failures) {
            SCOPED_TRACE(failure.name);
            query.setText(failure.query);
            try {
                query.openAfter(failure.statements);
                ADD_FAILURE() << "the missing table was not told";
            } catch (const db::DbError& error) {
                EXPECT_EQ(error.code(), 1146u) << error.what();
            }
            EXPECT_TRUE(query.eof());
            EXPECT_TRUE(connection->connected());
            EXPECT_EQ(firstCell(*connection, "SELECT GROUP_CONCAT(n ORDER BY id) FROM t"), failure.after)
                << "a statement after the failure ran, or the session is out of step";
        }
    }
}
