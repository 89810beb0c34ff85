/*
 * Checks how a comma-separated server list is parsed, displayed and walked by a connection. The
 * parsing and display tests need no server and compare plain values. The connection tests open
 * real sockets: one puts an unused port ahead of the shared origin server and restarts that server
 * midway, the other has nothing but unused ports to try. The address in use links the two halves,
 * since it is set by a successful open, cleared by a loss, and is what the display function
 * chooses between.
 */
#include "db/address_list.h"
#include "db/connection.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

using testsupport::TestServers;

namespace {

struct ListCase {
    const char* endereco;
    unsigned porta;
    std::vector<db::ServerAddress> expected;
};

std::string describe(const std::vector<db::ServerAddress>& addresses)
{
    std::string text;
    for (const auto& address : addresses)
        text += "[" + address.host.value_or("<none>") + " " + std::to_string(address.port) + " '" + address.text + "']";
    return text;
}

}  // namespace

TEST(AddressList, EntriesPortsAndOddTexts)
{
    // The given port applies to entries without their own: with 3310, "db1,db2:3307,db3" gives
    // 3310, 3307, 3310. A bare colon also takes it, but an unreadable port becomes 0. Several
    // colons without brackets are all host, so an IPv6 address needs brackets to carry a port.
    // Blank entries are dropped, unless nothing else is left: then one entry without a host
    // remains.
    const ListCase cases[] = {
        {"db1", 3306, {{"db1", 3306, "db1"}}},
        {"db1,db2:3307,db3", 3310, {{"db1", 3310, "db1"}, {"db2", 3307, "db2:3307"}, {"db3", 3310, "db3"}}},
        {" db1 , ,db2 ,", 3306, {{"db1", 3306, "db1"}, {"db2", 3306, "db2"}}},
        {"db1:", 3308, {{"db1", 3308, "db1:"}}},
        {"db1:abc", 3308, {{"db1", 0, "db1:abc"}}},
        {"::1", 3306, {{"::1", 3306, "::1"}}},
        {"[fe80::1]:3307,[::1]", 3306, {{"fe80::1", 3307, "[fe80::1]:3307"}, {"::1", 3306, "[::1]"}}},
        {" , ", 3306, {{std::nullopt, 3306, ""}}},
    };
    for (const ListCase& each : cases) {
        const auto parsed = db::parseAddressList(std::string(each.endereco), each.porta);
        EXPECT_EQ(describe(parsed), describe(each.expected)) << each.endereco;
    }
    EXPECT_EQ(describe(db::parseAddressList(std::nullopt, 0)), "[<none> 0 '']");
}

TEST(AddressList, StatusShowsTheConfiguredTextForOneAddressAndTheMemberInUseForAList)
{
    EXPECT_EQ(db::shownAddress(" 127.0.0.1 ", "127.0.0.1"), " 127.0.0.1 ");
    EXPECT_EQ(db::shownAddress("db1,db2:3307", "db2:3307"), "db2:3307");
    EXPECT_EQ(db::shownAddress("db1,db2:3307", ""), "db1,db2:3307");
}

TEST(AddressListConnection, OpensTheFirstAddressThatAcceptsAndReopensOnTheListAfterALoss)
{
    auto& origin = TestServers::instance().origin();
    const std::string dead = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
    const std::string live = "127.0.0.1:" + std::to_string(origin.port());
    db::Connection connection("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
    // Both entries carry their own port, so the general port 1 must not be applied to either.
    connection.configure(
        {.endereco = dead + ", " + live, .porta = "1", .banco = "", .usuario = "root", .senha = origin.rootPassword()});
    connection.open();
    EXPECT_EQ(connection.addressInUse(), live);
    db::Statement query(connection, "qryTeste");
    query.setText("SELECT @@port");
    query.open();
    EXPECT_EQ(query.value(0).bytesValue(), std::to_string(origin.port()));

    // The restart ends the session on the server only; the client learns of it from the next
    // statement, which fails rather than being repeated on a new session.
    origin.restart();
    query.setText("SELECT 1");
    EXPECT_THROW(query.open(), db::DbError);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(connection.addressInUse(), "");
    query.open();  // the implicit open walks the list again
    EXPECT_EQ(connection.addressInUse(), live);
}

TEST(AddressListConnection, AllAddressesFailingReportsEachAndOneAddressReportsAsAlways)
{
    const unsigned first = testsupport::unusedLoopbackPort();
    const unsigned second = testsupport::unusedLoopbackPort();
    db::Connection listed("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    listed.configure({.endereco = "127.0.0.1:" + std::to_string(first) + ",127.0.0.1:" + std::to_string(second),
                      .porta = "",
                      .banco = "",
                      .usuario = "root",
                      .senha = ""});
    const std::string both = testsupport::openError(listed);
    EXPECT_NE(both.find(std::to_string(first)), std::string::npos) << both;
    EXPECT_NE(both.find(std::to_string(second)), std::string::npos) << both;
    EXPECT_FALSE(listed.connected());

    db::Connection single("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    single.configure(
        {.endereco = "127.0.0.1", .porta = std::to_string(first), .banco = "", .usuario = "root", .senha = ""});
    const std::string one = testsupport::openError(single);
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the text starts with this prefix.
    EXPECT_EQ(one.rfind(std::string(db::kErrorTag) + " Can't connect", 0), 0u) << one;
    EXPECT_EQ(one.find(';'), std::string::npos) << one;
}
