#include "db/connection.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

namespace {

// Compression costs CPU at both ends and pays only over a slow link: a server on this
// machine is reached without it, and still with TLS.
TEST(TransportTest, ServerOnThisMachineIsReachedWithoutCompressionButWithTls)
{
    auto connection = testsupport::connectionTo(testsupport::TestServers::instance().origin(), "mysql", "Origem");
    connection->open();
    db::Statement status(*connection, "qryStatus");
    status.setText("SHOW SESSION STATUS LIKE 'Compression'");
    status.open();
    EXPECT_EQ(status.value(1).bytesValue(), "OFF");
    EXPECT_FALSE(connection->sslCipher().empty());
}

}  // namespace
