/*
 * Checks the warning given before the change log's id counter runs out, first as plain arithmetic
 * on type names and numbers, then against a real table on the origin server. The second test
 * alters the table between calls, so its order matters: each check judges the state left by the
 * statement before it. It ends with whole replication cycles, where the same warning has to reach
 * the view's log.
 */
#include "replication_fixture.h"
#include "replication/change_log_headroom.h"

namespace {

TEST(ChangeLogHeadroom, TheLargestValueOfEachIntegerColumnType)
{
    const struct {
        const char* type;
        std::optional<std::uint64_t> largest;
    } cases[] = {
        {"tinyint(4)", 127u},
        {"tinyint unsigned", 255u},
        {"smallint(6)", 32767u},
        {"mediumint(8) unsigned", 16777215u},
        {"int(11)", 2147483647u},
        {"int", 2147483647u},
        {"int(10) unsigned", 4294967295u},
        {"INT UNSIGNED ZEROFILL", 4294967295u},
        {"bigint(20)", 9223372036854775807u},
        {"bigint(20) unsigned", 18446744073709551615u},
        {"integer", std::nullopt},
        {"varchar(20)", std::nullopt},
        {"decimal(20,0)", std::nullopt},
    };
    // An unknown type gives no value: "integer" is not taken for "int" by its first letters, while
    // width, sign and letter case are understood.
    for (const auto& each : cases)
        EXPECT_EQ(replication::largestValue(each.type), each.largest) << each.type;
    // One percent of 2147483647 is 21474836 ids, so nearness starts at 2147483647 - 21474836 =
    // 2126008811; one id lower is still outside.
    EXPECT_FALSE(replication::nearTheEnd(2126008810u, 2147483647u));
    EXPECT_TRUE(replication::nearTheEnd(2126008811u, 2147483647u));
    EXPECT_TRUE(replication::nearTheEnd(18446744073709551615u, 18446744073709551615u));
}

class ChangeLogHeadroomTest : public ReplicationFixture {};

// A counter near its end is one line naming the side, the counter and its end, however many
// cycles run; a counter set back and come near again is one line more.
TEST_F(ChangeLogHeadroomTest, ACounterNearTheEndOfItsTypeIsOneWarningLine)
{
    const auto warnings = [&] {
        int found = 0;
        for (const QString& line : view.log)
            found += line.startsWith(originSide() + "the change log's next id is ");
        return found;
    };
    replicator->runCycle(view);
    EXPECT_EQ(warnings(), 0) << view.log.join('\n').toStdString();

    replication::ChangeLogHeadroom headroom(std::chrono::seconds(0));
    // Leaves 17483647 ids, fewer than the 21474836 that make up one percent.
    onOrigin("ALTER TABLE replicacaodb AUTO_INCREMENT = 2130000000");
    const std::optional<std::string> warning = headroom.check(*origem);
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning,
              "the change log's next id is 2130000000, within 1 % of the largest its column id (int(11)) holds,"
              " 2147483647: once it is reached no change can be logged and every write on a replicated table"
              " fails; while replicacaodb is empty, set the counter back with ALTER TABLE replicacaodb"
              " AUTO_INCREMENT = 1");
    EXPECT_FALSE(headroom.check(*origem)) << "said once";
    // The server takes the lower counter because the table is empty. The next check has to see it,
    // so that the later warning counts as a new one.
    onOrigin("ALTER TABLE replicacaodb AUTO_INCREMENT = 1");
    EXPECT_FALSE(headroom.check(*origem));
    // One record with the largest id of an unsigned BIGINT column: no other can follow it.
    onOrigin(
        "ALTER TABLE replicacaodb MODIFY id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT;"
        "INSERT INTO replicacaodb (id, tipo, tabela, campo, dados) VALUES (18446744073709551615, 'X', 'x', 'x', 'x')");
    const std::optional<std::string> again = headroom.check(*origem);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("(bigint(20) unsigned) holds, 18446744073709551615"), std::string::npos) << *again;

    // The cycles say it once.
    view.log.clear();
    replicator->releaseRole();
    // A new replicator has warned of nothing yet, so the single line from three cycles is its own.
    auto fresh = std::make_unique<replication::Replicator>(*origem, *destino);
    for (int cycle = 0; cycle < 3; ++cycle)
        fresh->runCycle(view);
    EXPECT_EQ(warnings(), 1) << view.log.join('\n').toStdString();
    fresh->releaseRole();
}

}  // namespace
