#include "app_test_support.h"

#include "app/poll_timer.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// Intervals are short and the checks only ask whether the timer fired, never when.
class PollTimerTest : public testing::Test {
protected:
    void SetUp() override
    {
        apptest::application();
        QObject::connect(&timer, &app::PollTimer::timeout, [this] { ++fired; });
    }

    // Calls `poke` every 50 ms for `duration` ms, letting events run in between.
    void keepPoking(int duration, const std::function<void(int)>& poke)
    {
        for (int elapsed = 0, round = 0; elapsed < duration; elapsed += 50, ++round) {
            poke(round);
            QTest::qWait(50);
        }
    }

    app::PollTimer timer;
    int fired = 0;
};

TEST_F(PollTimerTest, ArmingStartsACountdownThatRepeatsUntilDisarmed)
{
    timer.setInterval(100);
    QTest::qWait(300);
    EXPECT_EQ(fired, 0) << "a disarmed timer fired";

    timer.setEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired >= 2; }, 3000));

    timer.setEnabled(false);
    const int firedWhenDisarmed = fired;
    QTest::qWait(300);
    EXPECT_EQ(fired, firedWhenDisarmed);
}

TEST_F(PollTimerTest, ArmingAnArmedTimerKeepsItsCountdown)
{
    timer.setInterval(300);
    timer.setEnabled(true);
    keepPoking(1200, [this](int) { timer.setEnabled(true); });
    EXPECT_GT(fired, 0) << "each arming began the countdown anew";
}

TEST_F(PollTimerTest, SettingTheSameIntervalKeepsTheCountdown)
{
    timer.setInterval(300);
    timer.setEnabled(true);
    keepPoking(1200, [this](int) { timer.setInterval(300); });
    EXPECT_GT(fired, 0) << "setting the same interval began the countdown anew";
}

TEST_F(PollTimerTest, ANewIntervalOnAnArmedTimerStartsAFreshCountdownOfIt)
{
    // Changed every 50 ms for one and a half intervals: a countdown that went on would end
    // inside the pokes; only a stall of a whole interval between two pokes could fire one
    // that restarts. A round with such a stall proves nothing and is done again.
    constexpr int kInterval = 2000;
    bool conclusive = false;
    for (int round = 0; round < 3 && !conclusive; ++round) {
        timer.setEnabled(false);
        fired = 0;
        timer.setInterval(kInterval);
        timer.setEnabled(true);
        QElapsedTimer sincePoke;
        qint64 longestGap = 0;
        sincePoke.start();
        keepPoking(kInterval * 3 / 2, [&](int poke) {
            longestGap = std::max(longestGap, sincePoke.restart());
            timer.setInterval(poke % 2 == 0 ? kInterval + 1 : kInterval);
        });
        longestGap = std::max(longestGap, sincePoke.elapsed());
        conclusive = longestGap < kInterval;
    }
    ASSERT_TRUE(conclusive) << "the machine stalled longer than an interval in every round";
    EXPECT_EQ(fired, 0) << "a changed interval did not restart the countdown";

    timer.setInterval(60000);
    timer.setInterval(100);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired > 0; }, 3000));
}

TEST_F(PollTimerTest, IntervalZeroNeverFiresButStaysArmed)
{
    timer.setInterval(0);
    timer.setEnabled(true);
    QTest::qWait(300);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.enabled());

    timer.setInterval(100);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired > 0; }, 3000));
}

}  // namespace
