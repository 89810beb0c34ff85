#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace replication {

// A moment as the status lines show it: the regional short date, one blank and the
// regional long time (without a time-zone name); only the date at exactly midnight.
QString dateTimeText(const QDateTime& moment, const QLocale& locale = QLocale());

// The regional long time format without its time-zone part.
QString longTimeFormat(const QLocale& locale = QLocale());

}  // namespace replication
