#include "service/service_log.h"

#include "text/visible_line.h"

#include <QDateTime>

#include <cstdio>

namespace service {

void logLine(const QString& text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray bytes =
        (stamp + QLatin1Char(' ') + text::visibleLine(text, text::kLongestShownLine) + QLatin1Char('\n')).toUtf8();
    // One write per line, so lines of one process never mix in the journal.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace service
