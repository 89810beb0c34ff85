#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <ctime>

// Shared by every test program. Regional formats and the clock are pinned to those of the users
// (Brazil), so dates, times and numbers come out the same on every machine. No QApplication here:
// widget tests make their own, and the database servers start only when a test asks for them.
int main(int argc, char** argv)
{
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
