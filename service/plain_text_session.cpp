/*
 * Turns an empty cipher name of a session into one warning in the log, and tells the caller
 * through the result.
 */
#include "service/plain_text_session.h"

#include "service/service_log.h"
#include "view/side_text.h"

namespace service {

bool logIfPlainText(const db::Connection& connection)
{
    if (!connection.sslCipher().empty())
        return false;
    logLine(
        replication::sideText(connection) + QStringLiteral(": opened without TLS (plain text): the server offers none"),
        Priority::Warning);
    return true;
}

}  // namespace service
