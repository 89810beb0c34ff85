#include "db/connection.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

namespace {

// Compression costs CPU at both ends and pays only over a slow link: a server on this
// machine is reached without it, and still with TLS.
std::string compression(db::Connection& connection)
{
    db::Statement status(connection, "qryStatus");
    status.setText("SHOW SESSION STATUS LIKE 'Compression'");
    status.open();
    return status.value(1).bytesValue();
}

TEST(TransportTest, ServerOnThisMachineIsReachedWithoutCompressionButWithTls)
{
    const auto& origin = testsupport::TestServers::instance().origin();
    auto connection = testsupport::connectionTo(origin, "mysql", "Origem");
    connection->open();
    EXPECT_EQ(compression(*connection), "OFF");
    EXPECT_FALSE(connection->sslCipher().empty());

    // In a list, the member in use decides, not the list's text.
    const std::string list = "[::1]:" + std::to_string(testsupport::unusedLoopbackPort()) + "," + origin.host() + ":" +
                             std::to_string(origin.port());
    db::Connection listed("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
    listed.configure({.endereco = list, .porta = "", .banco = "mysql", .usuario = "root", .senha = ""});
    listed.open();
    EXPECT_EQ(compression(listed), "OFF") << list;
}

}  // namespace
