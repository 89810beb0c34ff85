#include "db/db_error.h"
#include "db/pending_query.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

// Two answers read from two servers in turn, row by row: each whole and in its order, and an
// error that a server sends in the middle of its rows is that server's error.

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

}  // namespace
