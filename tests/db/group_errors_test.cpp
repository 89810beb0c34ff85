/*
 * Provokes errors on a MariaDB server and checks which side db::DbError puts them on through
 * belongsToOneRow(), endsWork() and lostConnection(). failureOf turns a thrown error into a value,
 * so steps that must work and steps that must fail can be checked alike. The fixture rebuilds its
 * database before each of its tests, so rows and locks from one do not reach the next. The last
 * test needs no server and gives error numbers directly to DbError.
 */
#include "db/connection.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

// Which failures of a row group are one row's own, and so worth finding by sending the rows
// again one by one, and which belong to the whole group (sent again, they would only be
// waited for a second time).

namespace {

using testsupport::TestServers;

constexpr const char* kDatabase = "grupos";

// The error a statement fails with on `connection`; none when it runs.
std::optional<db::DbError> failureOf(db::Connection& connection, const std::string& sql)
{
    try {
        db::Statement statement(connection, "qryGrupo");
        statement.setText(sql);
        statement.execute();
    } catch (const db::DbError& error) {
        // The copy outlives the handler. Exceptions of other types pass through and fail the test.
        return error;
    }
    return std::nullopt;
}

class GroupErrors : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::recreateDatabase(server(), kDatabase);
        // Row 1 of pai has a child and row 2 has none. The trigger on recusa refuses whatever is
        // inserted, so even a valid row fails there.
        server().sql(
            "CREATE TABLE pai (id INT PRIMARY KEY) ENGINE=InnoDB; INSERT INTO pai VALUES (1), (2);"
            "CREATE TABLE filho (id INT PRIMARY KEY, pai INT, FOREIGN KEY (pai) REFERENCES pai (id)) ENGINE=InnoDB;"
            "INSERT INTO filho VALUES (1, 1);"
            "CREATE TABLE texto (id INT PRIMARY KEY, v VARCHAR(3) NOT NULL, n TINYINT,"
            " CHECK (n IS NULL OR n >= 0));"
            "CREATE TABLE recusa (id INT PRIMARY KEY);"
            "CREATE TRIGGER recusa_bi BEFORE INSERT ON recusa FOR EACH ROW"
            " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'linha recusada';",
            kDatabase);
        connection = testsupport::connectionTo(server(), kDatabase, "Destino");
        connection->open();
    }

    static testsupport::MariaDbServer& server() { return TestServers::instance().destination(); }

    std::unique_ptr<db::Connection> connection;
};

}  // namespace

TEST_F(GroupErrors, ARowsOwnValuesAreItsFault)
{
    // Each statement fails and changes nothing, so the order of the rows does not matter. 'longo
    // demais' has 12 characters for a VARCHAR(3), and 1000 is above the 127 of a TINYINT; -1 fits
    // the type, so only the CHECK can refuse it. The length and range cases need strict SQL mode,
    // without which the server would adjust the value and only warn.
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"duplicate key", "INSERT INTO pai VALUES (1)"},
        {"child without its parent", "INSERT INTO filho VALUES (2, 99)"},
        {"parent with a child", "DELETE FROM pai WHERE id = 1"},
        {"null in a NOT NULL column", "INSERT INTO texto (id, v) VALUES (1, NULL)"},
        {"data too long", "INSERT INTO texto (id, v) VALUES (1, 'longo demais')"},
        {"out of range", "INSERT INTO texto VALUES (1, 'a', 1000)"},
        {"check constraint", "INSERT INTO texto VALUES (1, 'a', -1)"},
        {"refused by a trigger", "INSERT INTO recusa VALUES (1)"},
    };
    for (const auto& c : cases) {
        const std::optional<db::DbError> error = failureOf(*connection, c.sql);
        ASSERT_TRUE(error) << c.what;
        EXPECT_TRUE(error->belongsToOneRow()) << c.what << ": " << error->code() << " " << error->what();
        // A row's own fault must not end the work, or the remaining rows would never be tried.
        EXPECT_FALSE(error->endsWork()) << c.what;
    }
}

TEST_F(GroupErrors, ALockWaitADeadlockAndALostSessionAreTheGroups)
{
    auto other = testsupport::connectionTo(server(), kDatabase, "Outra");
    other->open();
    for (db::Connection* session : {connection.get(), other.get()})
        ASSERT_FALSE(failureOf(*session, "SET SESSION innodb_lock_wait_timeout = 1"));
    // This transaction stays open through the deadlock below: its lock on row 1 serves both parts.
    ASSERT_FALSE(failureOf(*connection, "START TRANSACTION"));
    // Setting id to itself changes no data but still takes the row's exclusive lock.
    ASSERT_FALSE(failureOf(*connection, "UPDATE pai SET id = id WHERE id = 1"));
    // The wait ends after the one second set above, with the lock still held by the first session.
    const std::optional<db::DbError> lockWait = failureOf(*other, "UPDATE pai SET id = id WHERE id = 1");
    ASSERT_TRUE(lockWait);
    EXPECT_EQ(lockWait->code(), db::server_error::kLockWaitTimeout);
    EXPECT_FALSE(lockWait->belongsToOneRow());

    // Each session holds a row the other asks for: one of them is chosen as the victim.
    ASSERT_FALSE(failureOf(*other, "SET SESSION innodb_lock_wait_timeout = 20"));
    ASSERT_FALSE(failureOf(*other, "START TRANSACTION"));
    ASSERT_FALSE(failureOf(*other, "UPDATE pai SET id = id WHERE id = 2"));
    std::optional<db::DbError> waiting;
    // The update blocks, so it needs a thread of its own. Until join(), only that thread may use
    // the other session, and `waiting` must not be read.
    std::thread waiter([&] { waiting = failureOf(*other, "UPDATE pai SET id = id WHERE id = 1"); });
    std::optional<db::DbError> closing;
    // The first session asks for row 2 only once the server shows one transaction waiting, so the
    // cycle is sure to close. The sleeps add up to at most 100 x 20 ms = 2 s, well under the 20 s
    // lock wait, so a timeout should not come before the deadlock.
    for (int tries = 0; tries < 100 && !closing; ++tries) {
        if (server().sql("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'") == "1\n")
            closing = failureOf(*connection, "UPDATE pai SET id = id WHERE id = 2");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    // The server picks the victim. If it is the first session, `closing` holds the error; if it is
    // the other, `closing` stays empty and the error is in `waiting`.
    const std::optional<db::DbError>& deadlock = closing ? closing : waiting;
    ASSERT_TRUE(deadlock);
    EXPECT_EQ(deadlock->code(), db::server_error::kDeadlock);
    EXPECT_FALSE(deadlock->belongsToOneRow());
    // The victim's transaction is already undone, but the survivor still holds its locks; rolling
    // back both avoids having to know which is which.
    failureOf(*connection, "ROLLBACK");
    failureOf(*other, "ROLLBACK");

    // A session the server ended.
    db::Statement id(*other, "qryId");
    id.setText("SELECT CONNECTION_ID()");
    id.open();
    server().sql("KILL " + id.value(0).bytesValue());
    // Key 9 is free, so the ended session is the only reason for this insert to fail.
    const std::optional<db::DbError> lost = failureOf(*other, "INSERT INTO pai VALUES (9)");
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->lostConnection()) << lost->code() << " " << lost->what();
    EXPECT_FALSE(lost->belongsToOneRow());
}

TEST(GroupErrorNumbers, ThoseOfOneRowAgainstTheRest)
{
    // The message is the same in each case, so the verdict can come only from the number. A code
    // of 0 goes to the group.
    const struct {
        unsigned code;
        bool oneRow;
    } cases[] = {
        {1062, true},  {1586, true},  {1451, true},  {1452, true},  {1216, true},  {1217, true},  {1048, true},
        {1364, true},  {1406, true},  {1264, true},  {1265, true},  {1292, true},  {1366, true},  {1644, true},
        {3819, true},  {4025, true},  {1205, false}, {1213, false}, {2006, false}, {2013, false}, {2055, false},
        {1146, false}, {1969, false}, {3024, false}, {1927, false}, {0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::DbError("x", c.code).belongsToOneRow(), c.oneRow) << c.code;
}
