/*
 * Checks that a date and time is shown in the locale's short date and long time, without the time
 * at exact midnight and without a time zone.
 */
#include "view/date_time_text.h"

#include <gtest/gtest.h>

TEST(DateTimeText, ShortDateBlankLongTimeAndOnlyTheDateAtMidnight)
{
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const QDate date(2026, 3, 5);
    const struct {
        QTime time;
        const char* text;
    } cases[] = {
        {QTime(0, 0), "05/03/2026"},
        {QTime(0, 0, 0, 1), "05/03/2026 00:00:00"},
        {QTime(0, 0, 1), "05/03/2026 00:00:01"},
        {QTime(23, 59, 59), "05/03/2026 23:59:59"},
    };
    // One millisecond past midnight already counts as a time, so it shows 00:00:00 although the
    // seconds are zero.
    for (const auto& c : cases)
        EXPECT_EQ(replication::dateTimeText(QDateTime(date, c.time), brazil), QString::fromLatin1(c.text))
            << c.time.toString("HH:mm:ss.zzz").toStdString();
}

TEST(DateTimeText, LongTimeNeverShowsATimeZone)
{
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                                  QLocale(QLocale::Portuguese, QLocale::Brazil), QLocale::c()}) {
        // In Qt formats the letter t stands for the time zone; ss shows that the seconds survive
        // its removal.
        const QString format = replication::longTimeFormat(locale);
        EXPECT_FALSE(format.contains(QLatin1Char('t'))) << locale.name().toStdString() << ": " << format.toStdString();
        EXPECT_TRUE(format.contains(QLatin1String("ss"))) << locale.name().toStdString();
    }
}
