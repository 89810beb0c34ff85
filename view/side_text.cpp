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

QString configuredAddressText(const db::Connection& connection)
{
    const db::ConnectionSettings& settings = connection.settings();
    QStringList shown;
    for (const db::ServerAddress& address : db::parseAddressList(settings.host, settings.port))
        shown << hostAndPort(address);
    return shown.join(QLatin1Char(','));
}

QString addressText(const db::Connection& connection)
{
    const db::ConnectionSettings& settings = connection.settings();
    if (connection.connected())
        for (const db::ServerAddress& address : db::parseAddressList(settings.host, settings.port))
            if (address.text == connection.addressInUse())
                return hostAndPort(address);
    return configuredAddressText(connection);
}

QString sideText(const db::Connection& connection)
{
    return QString::fromStdString(connection.name()).toUpper() + QLatin1Char(' ') + addressText(connection);
}

QString sideMessage(const db::Connection& connection, const QString& text)
{
    return sideText(connection) + QStringLiteral(": ") + text;
}

QString sideMessage(const db::Connection& connection, const std::exception& error)
{
    return sideMessage(connection, logLine(error.what()));
}

QString sideErrorText(const std::exception& error, const db::Connection& origem, const db::Connection& destino)
{
    const QString shown = text::errorText(error);
    for (const db::Connection* side : {&origem, &destino})
        if (shown.startsWith(QString::fromStdString(side->name()).toUpper() + QLatin1Char(' ')))
            return shown;
    const auto* dbError = dynamic_cast<const db::DbError*>(&error);
    const std::string about = dbError ? dbError->connection() : std::string();
    if (about == destino.name())
        return sideMessage(destino, shown);
    if (about == origem.name() || dynamic_cast<const OriginFailure*>(&error))
        return sideMessage(origem, shown);
    return shown;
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
