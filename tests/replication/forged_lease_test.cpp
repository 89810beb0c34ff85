#include "replication_fixture.h"

// A role row that no copy wrote so, its expiry far beyond any lease: the cycle says so once for
// each value the row takes, and treats it as any other row, by its mark.

namespace {

int linesWith(const QStringList& log, const QString& part)
{
    int found = 0;
    for (const QString& line : log)
        found += line.contains(part) ? 1 : 0;
    return found;
}

}  // namespace

TEST_F(ReplicationFixture, AForgedFarFutureLeaseIsLoggedOnceForEachValueOfTheRow)
{
    replicator->runCycle(view);  // takes the role, making its row
    const QString told = QStringLiteral("nenhuma cópia a escreveu assim (forjada ou danificada)");
    auto rewrite = [](const std::string& expiry) {
        onOrigin(
            "UPDATE replicador_papel SET dono = 'ffffffffffffffffffffffffffffffff', host = 'outra',"
            " programa = 'replicador', pid = 7, desde = UTC_TIMESTAMP(), marca = marca + 1, expira = " +
            expiry);
    };
    // Another copy's lease, a lease ahead: it waits for it, and nothing is told.
    rewrite("UTC_TIMESTAMP() + INTERVAL 50 SECOND");
    replicator->runCycle(view);
    EXPECT_EQ(linesWith(view.log, told), 0) << view.log.join('\n').toStdString();

    rewrite("'2099-01-01 00:00:00'");
    for (int cycle = 0; cycle < 3; ++cycle)
        replicator->runCycle(view);
    EXPECT_EQ(linesWith(view.log, told), 1) << view.log.join('\n').toStdString();
    const QString line = view.log.filter(told).front();
    EXPECT_TRUE(line.startsWith(originSide() + "a linha de replicador_papel nomeia replicador em outra, pid 7"))
        << line.toStdString();
    const std::optional<replication::RoleHolder> holder = replicator->tracker().state().role;
    ASSERT_TRUE(holder);
    EXPECT_GT(holder->expiresIn, std::chrono::hours(24 * 365)) << "the state holds what --status judges";

    // Written again, though still forged: told again, once.
    onOrigin("UPDATE replicador_papel SET marca = marca + 1");
    replicator->runCycle(view);
    replicator->runCycle(view);
    EXPECT_EQ(linesWith(view.log, told), 2) << view.log.join('\n').toStdString();
}
