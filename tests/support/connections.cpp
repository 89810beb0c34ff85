/*
 * Gives tests connections to the private servers and the means to see them fail: a connection
 * comes back configured but closed, and openError() turns the exception of a failed open into a
 * text that a test can compare.
 */
#include "support/connections.h"

namespace testsupport {

std::unique_ptr<db::Connection> connectionTo(const MariaDbServer& server, const std::string& database,
                                             const std::string& name)
{
    auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
    connection->configure({.endereco = server.host(),
                           .porta = std::to_string(server.port()),
                           .banco = database,
                           .usuario = "root",
                           .senha = server.rootPassword()});
    return connection;
}

void recreateDatabase(const MariaDbServer& server, const std::string& database)
{
    server.sql("DROP DATABASE IF EXISTS `" + database + "`; CREATE DATABASE `" + database +
               "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;");
}

std::string openError(db::Connection& connection)
{
    // Only db::DbError becomes a text; an exception of another type goes on to the caller.
    try {
        connection.open();
    } catch (const db::DbError& error) {
        return error.what();
    }
    return {};
}

unsigned unusedLoopbackPort() { return freeLoopbackPorts(1).front(); }

}  // namespace testsupport
