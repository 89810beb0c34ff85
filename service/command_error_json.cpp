/*
 * Builds the JSON object that reports a failed command, in Qt's compact form without line breaks.
 */
#include "service/command_error_json.h"

#include "text/visible_line.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace service {

std::string commandErrorJson(const std::string& command, int exitCode, const std::string& error)
{
    // QJsonObject keeps its keys sorted, so `error` comes out before `exitCode` whatever the order
    // here.
    const QJsonObject document{{QStringLiteral("command"), QString::fromStdString(command)},
                               {QStringLiteral("exitCode"), exitCode},
                               {QStringLiteral("error"), QString::fromStdString(text::visibleLine(error))}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace service
