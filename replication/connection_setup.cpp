/*
 * Configures a connection and opens it at once, turning a failure to open into a message in the
 * view instead of an exception.
 */
#include "replication/connection_setup.h"

#include "view/side_text.h"

#include <exception>

namespace replication {

void ConfiguracaoDeConexao(db::Connection& connection, const db::ConnectionTexts& texts, ReplicationView& view)
{
    connection.configure(texts);  // closes it first
    try {
        connection.open();
    } catch (const std::exception& error) {
        view.appendError(sideMessage(connection, error));
    }
}

}  // namespace replication
