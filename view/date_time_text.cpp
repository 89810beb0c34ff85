#include "view/date_time_text.h"

#include <QRegularExpression>

namespace replication {

QString longTimeFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Qt's long format carries a zone ("t", "tt"...), which the status lines never show.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    format.remove(zone);
    return format.trimmed();
}

QString dateTimeText(const QDateTime& moment, const QLocale& locale)
{
    QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(moment.time(), longTimeFormat(locale));
}

}  // namespace replication
