#include "db/db_error.h"
#include "db/pending_query.h"
#include "db/prepared_statement.h"
#include "db/value.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

// Two answers read from two servers in turn, row by row: each whole and in its order, and an
// error that a server sends in the middle of its rows is that server's error. A statement gate
// that closes at any point of a query stops only what is still to be sent, and a session whose
// answers are out of step counts as lost.

namespace {

using testsupport::TestServers;

constexpr const char* kDatabase = "pendentes";

class BothAnswers : public testing::Test {
protected:
    void SetUp() override
    {
        for (testsupport::MariaDbServer* server :
             {&TestServers::instance().origin(), &TestServers::instance().destination()})
            testsupport::recreateDatabase(*server, kDatabase);
        origin = testsupport::connectionTo(TestServers::instance().origin(), kDatabase, "Origem");
        destination = testsupport::connectionTo(TestServers::instance().destination(), kDatabase, "Destino");
        origin->open();
        destination->open();
    }

    std::unique_ptr<db::Connection> origin;
    std::unique_ptr<db::Connection> destination;
};

// Rows of about 100 bytes each: several megabytes, more than a socket holds.
std::string rowsUpTo(unsigned last)
{
    return "SELECT seq, IF(seq MOD 7 = 0, NULL, REPEAT('x', 100)) FROM seq_1_to_" + std::to_string(last);
}

void expectRowsUpTo(const db::Rows& rows, unsigned last)
{
    ASSERT_EQ(rows.size(), last);
    for (unsigned i = 0; i < last; ++i) {
        ASSERT_EQ(rows[i].at(0), std::to_string(i + 1));
        ASSERT_EQ(rows[i].at(1).has_value(), (i + 1) % 7 != 0);
    }
}

TEST_F(BothAnswers, EachAnswerComesWholeAndInOrderWhateverItsLength)
{
    const std::vector<std::pair<unsigned, unsigned>> lengths = {{0, 0}, {1, 0}, {0, 60000}, {60000, 3}, {90000, 90000}};
    for (const auto& [first, second] : lengths) {
        SCOPED_TRACE(std::to_string(first) + " and " + std::to_string(second) + " rows");
        db::PendingQuery onOrigin(*origin, rowsUpTo(first) + (first == 0 ? " WHERE FALSE" : ""));
        db::PendingQuery onDestination(*destination, rowsUpTo(second) + (second == 0 ? " WHERE FALSE" : ""));
        const std::vector<db::Rows> rows = db::allRowsOfEach({&onOrigin, &onDestination});
        expectRowsUpTo(rows.at(0), first);
        expectRowsUpTo(rows.at(1), second);
    }
}

TEST_F(BothAnswers, AnErrorInTheMiddleOfOneServersRowsIsThatServersAndBothSessionsGoOn)
{
    // The subquery gives two rows only for the 50 000th row: an error after many rows were sent.
    const std::string failing =
        "SELECT seq, REPEAT('x', 100), IF(seq = 50000, (SELECT 1 UNION SELECT 2), 0) FROM seq_1_to_80000";
    for (const bool originFails : {true, false}) {
        SCOPED_TRACE(originFails ? "the origin fails" : "the destination fails");
        db::PendingQuery onOrigin(*origin, originFails ? failing : rowsUpTo(80000));
        db::PendingQuery onDestination(*destination, originFails ? rowsUpTo(80000) : failing);
        try {
            db::allRowsOfEach({&onOrigin, &onDestination});
            FAIL() << "no error";
        } catch (const db::DbError& error) {
            EXPECT_NE(std::string(error.what()).find("Subquery returns more than 1 row"), std::string::npos)
                << error.what();
            EXPECT_FALSE(error.lostConnection());
        }
        for (db::Connection* connection : {origin.get(), destination.get()}) {
            db::PendingQuery after(*connection, "SELECT 42");
            EXPECT_EQ(after.firstRow().value().at(0), "42");
        }
    }
}

// The one value a query on `connection` answers with.
std::string answerOf(db::Connection& connection, const std::string& sql)
{
    db::PendingQuery query(connection, sql);
    return query.firstRow().value().at(0).value_or("NULL");
}

// A gate the test closes at a chosen point, as a role that may have lapsed does.
struct TestGate {
    bool closed = false;
    void operator()() const
    {
        if (closed)
            throw db::DbError::endingWork("the gate is closed");
    }
};

TEST_F(BothAnswers, AGateClosedAtAnyPointOfAQueryStopsOnlySendingAndTheSessionStaysInStep)
{
    enum class Point { BeforeTheQuery, BetweenTheQueryAndItsAnswer, AfterTheAnswer };
    const std::vector<std::pair<Point, const char*>> points = {
        {Point::BeforeTheQuery, "before the query is sent"},
        {Point::BetweenTheQueryAndItsAnswer, "between the query and its answer"},
        {Point::AfterTheAnswer, "after the answer, before the next statement"},
    };
    auto gate = std::make_shared<TestGate>();
    destination->setStatementGate([gate] { (*gate)(); });
    for (const auto& [point, name] : points) {
        SCOPED_TRACE(name);
        gate->closed = point == Point::BeforeTheQuery;
        try {
            db::PendingQuery asked(*destination, "SELECT 'asked'");
            EXPECT_NE(point, Point::BeforeTheQuery) << "the closed gate let the query go";
            gate->closed = point == Point::BetweenTheQueryAndItsAnswer;
            EXPECT_EQ(asked.firstRow().value().at(0), "asked") << "the answer asked for is the query's own";
            gate->closed = true;
            db::PendingQuery refused(*destination, "SELECT 'refused'");
            ADD_FAILURE() << "the closed gate let the next query go";
        } catch (const db::DbError& error) {
            EXPECT_TRUE(error.endsWork()) << error.what();
            EXPECT_EQ(std::string(error.what()), "the gate is closed");
        }
        gate->closed = false;
        EXPECT_TRUE(destination->connected());
        EXPECT_EQ(answerOf(*destination, "SELECT 'next'"), "next") << "the session is out of step";
        EXPECT_EQ(answerOf(*destination, "SELECT 'and the one after'"), "and the one after");
    }
}

// A session whose client and server no longer agree which answer comes next fails as lost,
// so its next use opens a session afresh. The ways there: a result announced and never taken
// (the library refuses the next statement: "Commands out of sync"), and a text answer left
// unread when a statement is prepared (its preparation reads that answer and fails without a
// number). Other ways give no error at all, which is why nothing may leave an answer unread.
TEST_F(BothAnswers, ASessionOutOfStepWithItsServerCountsAsLost)
{
    enum class Next { TextQuery, PreparedStatement };
    const std::vector<std::tuple<const char*, bool, Next>> cases = {
        {"a result never taken", true, Next::TextQuery},
        {"an answer left unread, a statement prepared", false, Next::PreparedStatement},
    };
    for (const auto& [name, answerRead, next] : cases) {
        SCOPED_TRACE(name);
        MYSQL* mysql = destination->handle();
        const db::ClientApi& api = destination->api();
        const std::string unread = "SELECT 'never taken'";
        const auto length = static_cast<unsigned long>(unread.size());
        ASSERT_EQ(answerRead ? api.mysql_real_query(mysql, unread.data(), length)
                             : api.mysql_send_query(mysql, unread.data(), length),
                  0);
        try {
            if (next == Next::TextQuery)
                answerOf(*destination, "SELECT 'next'");
            else
                destination->prepared("SELECT ? + 1")->execute({db::Value::text("41")});
            ADD_FAILURE() << "the statement ran on a session out of step";
        } catch (const db::DbError& error) {
            EXPECT_TRUE(error.lostConnection()) << error.code() << ": " << error.what();
        }
        EXPECT_FALSE(destination->connected());
        EXPECT_EQ(answerOf(*destination, "SELECT 'afresh'"), "afresh");
    }
}

}  // namespace
