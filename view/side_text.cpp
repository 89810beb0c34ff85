#include "view/side_text.h"

#include "db/address_list.h"
#include "view/log_line.h"
#include "text/error_message.h"

#include <QStringList>

#include <stdexcept>

namespace replication {
namespace {

QString hostAndPort(const db::ServerAddress& address)
{
    QString host = QString::fromStdString(address.host.value_or("localhost"));
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6, as an address list writes it
    if (address.port == 0)
        return host;
    return host + QLatin1Char(':') + QString::number(address.port);
}

}  // namespace

QString sideText(const db::Connection& connection)
{
    const db::ConnectionSettings& settings = connection.settings();
    const std::vector<db::ServerAddress> addresses = db::parseAddressList(settings.host, settings.port);
    QStringList shown;
    for (const db::ServerAddress& address : addresses) {
        if (connection.connected() && address.text == connection.addressInUse())
            return QString::fromStdString(connection.name()).toUpper() + QLatin1Char(' ') + hostAndPort(address);
        shown << hostAndPort(address);
    }
    return QString::fromStdString(connection.name()).toUpper() + QLatin1Char(' ') + shown.join(QLatin1Char(','));
}

QString sideMessage(const db::Connection& connection, const QString& text)
{
    return sideText(connection) + QStringLiteral(": ") + text;
}

QString sideMessage(const db::Connection& connection, const std::exception& error)
{
    return sideMessage(connection, logLine(error.what()));
}

void throwAboutSide(const db::Connection& connection, const std::exception& error)
{
    const std::string told =
        sideMessage(connection, logLine(text::innermostMessage(error).toStdString())).toStdString();
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&error))
        throw dbError->withMessage(told);
    throw std::runtime_error(told);
}

}  // namespace replication
