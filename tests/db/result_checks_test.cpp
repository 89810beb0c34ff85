/*
 * Checks against live servers how statements and connections report failure: a wrong number of
 * values, an error behind a good first result, and a server that stops answering. The fixture
 * tests run in a database recreated before each of them. The time limit tests suspend the shared
 * destination server and have to resume it before they end, since whatever uses that instance next
 * would meet a stopped server. After each provoked failure the same statement or connection is
 * used again, so recovery is tested along with the error.
 */
#include "db/prepared_statement.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

using testsupport::connectionTo;
using testsupport::TestServers;
using namespace std::chrono_literals;

class ResultChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::recreateDatabase(TestServers::instance().origin(), "checks_test");
        connection = connectionTo(TestServers::instance().origin(), "checks_test", "Origem");
    }
    std::unique_ptr<db::Connection> connection;
};

TEST_F(ResultChecksTest, ValuesMustMatchTheStatementsMarkers)
{
    db::PreparedStatement statement(*connection, "SELECT ?, ?");
    // The statement has two markers, so these counts cover no values, too few and too many.
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}}) {
        const std::vector<db::Value> values(count, db::Value::text("1"));
        try {
            statement.execute(values);
            ADD_FAILURE() << count << " values ran";
        } catch (const db::DbError& error) {
            EXPECT_NE(std::string(error.what()).find("2 parameter markers"), std::string::npos)
                << count << ": " << error.what();
        }
    }
    // The refused calls must leave the prepared statement usable: the same object now runs with
    // the right count.
    statement.execute({db::Value::text("1"), db::Value::text("2")});
    EXPECT_EQ(statement.rowCount(), 1u);
}

TEST_F(ResultChecksTest, BytesOfEveryColumnTypeAreBoundAsStrings)
{
    // Values read from a result carry their column's type; as parameters they are strings.
    const struct {
        enum_field_types type;
        const char* bytes;
    } cases[] = {
        {MYSQL_TYPE_JSON, "{\"a\": 1}"},        {MYSQL_TYPE_ENUM, "sim"},         {MYSQL_TYPE_SET, "a,b"},
        {MYSQL_TYPE_NEWDECIMAL, "12.50"},       {MYSQL_TYPE_VAR_STRING, "texto"}, {MYSQL_TYPE_GEOMETRY, "ponto"},
        {MYSQL_TYPE_LONG_BLOB, "\xff\x00\x01"},
    };
    // HEX of a string gives the digits of its bytes, so "sim" comes back as 73696D and no
    // character set conversion can blur the comparison. HEX of a number would give the digits of
    // its value, so "12.50" survives the round trip only when bound as a string.
    db::PreparedStatement statement(*connection, "SELECT HEX(?)");
    for (const auto& c : cases) {
        // The blob has a zero byte in the middle. Built from the pointer alone the string would
        // end after its first byte, so the length 3 is given.
        const std::string bytes = c.type == MYSQL_TYPE_LONG_BLOB ? std::string(c.bytes, 3) : std::string(c.bytes);
        try {
            statement.execute({db::Value::bytes(bytes, c.type)});
            std::vector<db::Value> row;
            ASSERT_TRUE(statement.fetch(row));
            EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(row[0].bytesValue())).toStdString(), bytes)
                << c.type;
        } catch (const db::DbError& error) {
            // ADD_FAILURE does not leave the test, so one refused type is reported and the
            // remaining types are still tried.
            ADD_FAILURE() << c.type << ": " << error.what();
        }
    }
}

TEST_F(ResultChecksTest, AFailureInALaterResultOfACallIsRaised)
{
    // The procedure body has semicolons of its own, so the client's delimiter is changed while it
    // is sent.
    TestServers::instance().origin().sql(
        "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; SIGNAL SQLSTATE '45000'"
        " SET MESSAGE_TEXT = 'falhou depois'; END//\nDELIMITER ;\n",
        "checks_test");
    db::Statement call(*connection, "qryChamada");
    call.setText("CALL p()");
    try {
        // SELECT 1 succeeds and the SIGNAL comes after it, so open() has to read on past the first
        // result to meet the error.
        call.open();
        FAIL() << "the failed second result was swallowed";
    } catch (const db::DbError& error) {
        EXPECT_STREQ(error.what(), "[Replicador][MySQL] falhou depois");
    }
    call.setText("SELECT 2");
    // Results of the call left unread would make the next command on this connection fail as out
    // of sync.
    call.open();
    EXPECT_EQ(call.value(0).bytesValue(), "2") << "the session is usable after it";
}

// Resumes a suspended server however the test ends.
struct ResumeOnExit {
    testsupport::MariaDbServer& server;
    // On the normal path the test has already resumed the server itself, so this is a second
    // resume() on a running server.
    ~ResumeOnExit() { server.resume(); }
};

TEST(ConnectionTimeLimits, OpeningAServerThatDoesNotAnswerEndsAtTheConnectLimit)
{
    auto& server = TestServers::instance().destination();
    auto connection = connectionTo(server, "", "Destino");
    connection->setTimeLimits({2s, 2s, 2s});
    server.suspend();
    struct Resume {
        testsupport::MariaDbServer& server;
        ~Resume() { server.resume(); }
    } resume{server};
    const auto began = std::chrono::steady_clock::now();
    try {
        connection->open();
        FAIL() << "a stopped server was opened";
    } catch (const db::DbError& error) {
        EXPECT_TRUE(error.lostConnection()) << error.what();
    }
    // The margin over the 2 s limits is wide, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "without a limit it waits for ever";
    EXPECT_FALSE(connection->connected());
    // The guard acts only at the end of the scope, which is too late for the second open().
    server.resume();
    connection->open();
    EXPECT_TRUE(connection->connected());
}

// A server that stops taking bytes off the wire blocks a write, not a read: only the
// write limit ends it. The read limit is left long so that it cannot be what ends it.
TEST(ConnectionTimeLimits, AWriteToAServerThatStopsReadingEndsAtTheWriteLimit)
{
    auto& server = TestServers::instance().destination();
    auto connection = connectionTo(server, "", "Destino");
    connection->setTimeLimits({2s, 600s, 2s});
    connection->open();
    server.suspend();
    ResumeOnExit resume{server};
    // Far more than the socket buffers of both ends hold.
    const std::string statement = "SELECT LENGTH('" + std::string(48 * 1024 * 1024, 'x') + "')";
    // The future waits for its task when it is destroyed, and it is destroyed before the guard
    // declared above it. The guard therefore cannot release a blocked write; the timeout branch
    // has to. Until the task ends, the connection is used by its thread alone.
    auto written = std::async(std::launch::async, [&] {
        db::Statement big(*connection, "qryGrande");
        big.setText(statement);
        try {
            big.open();
            return std::string("no error");
        } catch (const db::DbError& error) {
            // An empty string stands for the expected lost connection; other text is shown by the
            // comparison below.
            return error.lostConnection() ? std::string() : std::string("not a lost connection: ") + error.what();
        }
    });
    // 60 s lies between the 2 s write limit and the 600 s read limit, so a task that is ready by
    // now was not ended by the read limit.
    if (written.wait_for(60s) != std::future_status::ready) {
        server.resume();  // lets the blocked write go on, so that the test can end
        written.wait();
        FAIL() << "the write was still blocked after a minute: no write limit";
    }
    EXPECT_EQ(written.get(), "");
    EXPECT_FALSE(connection->connected());
    server.resume();
    connection->open();
    EXPECT_TRUE(connection->connected());
}
