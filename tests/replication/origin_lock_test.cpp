/*
 * Checks that of two Replicators on one origin database only the holder of a named server lock
 * applies changes, and that the lock moves on when its session ends. The fixture's replicator
 * always runs first and takes the lock during its cycle; the second one has its own connections
 * and view, and its cycles show whether the lock is held. The server's own answer about the holder
 * is compared with the connection ids of the two origin sessions.
 */
#include "replication_fixture.h"

#include "db/statement.h"

namespace {

// Runs the query on the given connection's own session, which CONNECTION_ID() depends on. No row
// and a NULL cell both come back as an empty string.
std::string firstCell(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryTeste");
    query.setText(sql);
    query.open();
    return query.eof() || query.value(0).isNull() ? std::string() : query.value(0).bytesValue();
}

}  // namespace

// A second copy of the program on the same origin: autostart for two users, or two machines.
class OriginLockTest : public ReplicationFixture {
protected:
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        onOrigin("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO a VALUES (1, 'um'), (2, 'dois');");
        onDestination("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(10));");
        // The lock belongs to a server session, so the second copy needs connections of its own;
        // on the fixture's it would be the same holder.
        origem2 = testsupport::connectionTo(origin(), kDatabase, "Origem");
        destino2 = testsupport::connectionTo(destination(), kDatabase, "Destino");
        second = std::make_unique<replication::Replicator>(*origem2, *destino2);
    }

    static std::string rows() { return onOrigin("SELECT * FROM a ORDER BY id"); }
    static std::string destinationRows() { return onDestination("SELECT * FROM a ORDER BY id"); }
    // IS_USED_LOCK gives the connection id of the session holding the lock, which can be compared
    // directly with CONNECTION_ID().
    static std::string lockHolder() { return trimmed(onOrigin("SELECT IS_USED_LOCK('replicador:beleza')")); }

    std::unique_ptr<db::Connection> origem2;
    std::unique_ptr<db::Connection> destino2;
    // Declared after its connections, so it is destroyed before them.
    std::unique_ptr<replication::Replicator> second;
    testsupport::RecordingView secondView;
};

TEST_F(OriginLockTest, OnlyOneCopyAppliesAndTheOtherTakesOverWhenItEnds)
{
    // The change log is still empty: a cycle takes the lock even with nothing to apply.
    replicator->runCycle(view);
    const std::string firstId = firstCell(*origem, "SELECT CONNECTION_ID()");
    EXPECT_EQ(lockHolder(), firstId);
    record("I", "a", "id", "1");

    for (int cycle = 0; cycle < 2; ++cycle)
        second->runCycle(secondView);
    EXPECT_EQ(pendingIds(), "1") << "the waiting copy applied a change";
    EXPECT_TRUE(secondView.pauses.empty());
    ASSERT_EQ(secondView.log.size(), 1) << "one line while the same copy holds the lock";
    // The line must identify the holder's session by id, user and host with port. The port is
    // whatever follows the last colon of HOST in the process list.
    EXPECT_EQ(secondView.log[0].toStdString(),
              "ORIGEM: o banco beleza já é replicado por outra conexão (id " + firstId +
                  ", usuário root, host 127.0.0.1:" +
                  firstCell(*origem,
                            "SELECT SUBSTRING_INDEX(HOST, ':', -1)"
                            " FROM information_schema.PROCESSLIST"
                            " WHERE ID = CONNECTION_ID()") +
                  "); nada é aplicado enquanto ela estiver ativa. Nova tentativa a cada ciclo.");

    replicator->runCycle(view);
    EXPECT_EQ(pendingIds(), "NULL");
    record("I", "a", "id", "2");
    // Closing the session makes the server release the lock, so the second copy's next cycle can
    // take it and apply record 2.
    origem->close();  // the first copy ends
    second->runCycle(secondView);
    EXPECT_EQ(pendingIds(), "NULL") << "the waiting copy did not take over";
    EXPECT_EQ(destinationRows(), rows());
    EXPECT_EQ(lockHolder(), firstCell(*origem2, "SELECT CONNECTION_ID()"));
}

TEST_F(OriginLockTest, LockIsTakenAgainAfterTheOriginSessionIsLost)
{
    replicator->runCycle(view);
    const std::string lost = firstCell(*origem, "SELECT CONNECTION_ID()");
    // The server ends the session and frees its lock with it, while the client side has yet to
    // notice.
    onOrigin("KILL CONNECTION " + lost);
    record("I", "a", "id", "1");
    // The first statement on the dead session fails and closes it; a later cycle opens anew.
    for (int cycle = 0; cycle < 3 && pendingIds() != "NULL"; ++cycle) {
        try {
            replicator->runCycle(view);
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(pendingIds(), "NULL");
    const std::string current = firstCell(*origem, "SELECT CONNECTION_ID()");
    EXPECT_NE(current, lost);
    EXPECT_EQ(lockHolder(), current);
    // A single line in the second view means this copy was turned away, so the first one got the
    // lock back with its new session.
    second->runCycle(secondView);
    EXPECT_EQ(secondView.log.size(), 1) << "the reopened session does not hold the lock";
}
