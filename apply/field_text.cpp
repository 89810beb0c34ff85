/*
 * Turns a column's text-protocol bytes into display text, choosing the form by the field's type,
 * display length and flags. Dates and times are parsed and reformatted for the locale, and a value
 * that does not parse is returned as it came.
 */
#include "apply/field_text.h"

#include "view/date_time_text.h"

#include <QDateTime>

namespace replication {
namespace {

QString booleanText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString fractionText(const QString& text, const QLocale& locale)
{
    QString shown = text;
    // Only the decimal point changes, with no digit grouping: "1234.50" becomes "1234,50" where
    // the comma is the separator.
    shown.replace(QLatin1Char('.'), locale.decimalPoint());
    return shown;
}

QString timeText(const QString& text, enum_field_types type, const QLocale& locale)
{
    using replication::dateTimeText;
    using replication::longTimeFormat;
    if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
        QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        return date.isValid() ? locale.toString(date, QLocale::ShortFormat) : text;
    }
    if (type == MYSQL_TYPE_TIME) {
        // Eight characters drop any fraction: "12:30:45.250" is read as "12:30:45". A TIME may
        // also be negative or pass 23 hours; "100:00:00" is cut to "100:00:0", fails to parse and
        // is shown whole.
        QTime time = QTime::fromString(text.left(8), QStringLiteral("HH:mm:ss"));
        return time.isValid() && !text.startsWith(QLatin1Char('-')) ? locale.toString(time, longTimeFormat(locale))
                                                                    : text;
    }
    QDateTime moment = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Zero dates and other values outside the calendar are shown as the server sent them.
    return moment.isValid() ? dateTimeText(moment, locale) : text;
}

}  // namespace

QString fieldText(const db::FieldInfo& field, const db::Value& value, const QLocale& locale)
{
    if (value.isNull())
        return QString();
    const std::string& bytes = value.bytesValue();
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    switch (field.type) {
    case MYSQL_TYPE_TINY:
        // Any value but "0" counts as true, so a TINYINT(1) holding 2 shows "True".
        return field.length == 1 ? booleanText(text != QLatin1String("0")) : text;
    case MYSQL_TYPE_BIT:
        // BIT arrives as raw bytes, not digits: a BIT(8) byte of 0x05 shows "5".
        return field.length == 1 ? booleanText(db::bitsFromBytes(bytes) != 0)
                                 : QString::number(db::bitsFromBytes(bytes));
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return fractionText(text, locale);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return timeText(text, field.type, locale);
    case MYSQL_TYPE_STRING:
        // ENUM and SET columns are reported as strings with a flag, and keep their trailing
        // blanks.
        if (field.flags & (ENUM_FLAG | SET_FLAG))
            return text;
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    default:
        return text;
    }
}

}  // namespace replication
