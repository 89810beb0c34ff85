/*
 * Checks when the wait pointer appears and goes away, first by driving BusyPointer directly and
 * then through a real window and the database activity it observes. The pointer is
 * application-wide state, so each test begins and ends by waiting for it to be normal.
 */
#include "app_test_support.h"

#include "app/busy_pointer.h"
#include "db/activity.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTest>

namespace {

bool waitPointerShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// Qt stacks override cursors, so null means each one set has also been restored.
bool normalPointer() { return QGuiApplication::overrideCursor() == nullptr; }

class BusyPointerTest : public testing::Test {
protected:
    void SetUp() override
    {
        apptest::application();
        // qWaitFor runs the event loop while it polls, which lets a delayed restore still pending
        // take place.
        ASSERT_TRUE(QTest::qWaitFor(normalPointer, 2000)) << "an earlier test left the pointer busy";
    }
    void TearDown() override { EXPECT_TRUE(QTest::qWaitFor(normalPointer, 2000)); }
};

TEST_F(BusyPointerTest, WaitPointerStaysAMomentAfterTheWorkEnds)
{
    app::BusyPointer pointer;
    pointer.databaseWorkStarted();
    EXPECT_TRUE(waitPointerShown());
    pointer.databaseWorkFinished();
    EXPECT_TRUE(waitPointerShown()) << "restored before the short delay";
    EXPECT_TRUE(QTest::qWaitFor(normalPointer, 2000));
}

TEST_F(BusyPointerTest, NestedWorkKeepsThePointerUntilTheOutermostEnds)
{
    app::BusyPointer pointer;
    pointer.databaseWorkStarted();
    pointer.databaseWorkStarted();
    pointer.databaseWorkFinished();
    // Gives a restore wrongly scheduled by the inner finish time to happen.
    QTest::qWait(300);
    EXPECT_TRUE(waitPointerShown());
    pointer.databaseWorkFinished();
    // A cursor pushed once per start would need two restores, and a single one would leave the
    // pointer busy here.
    EXPECT_TRUE(QTest::qWaitFor(normalPointer, 2000)) << "the override cursor was set more than once";
}

TEST_F(BusyPointerTest, WorkStartingWithinTheDelayKeepsThePointer)
{
    app::BusyPointer pointer;
    pointer.databaseWorkStarted();
    pointer.databaseWorkFinished();
    // Begins before the event loop has run, so the restore due from the first finish is still
    // pending and must not take effect.
    pointer.databaseWorkStarted();
    QTest::qWait(300);
    EXPECT_TRUE(waitPointerShown());
    pointer.databaseWorkFinished();
    EXPECT_TRUE(QTest::qWaitFor(normalPointer, 2000));
}

TEST_F(BusyPointerTest, TheWindowShowsItForTheEnginesWork)
{
    {
        apptest::ErrorBoxRecorder errors;
        app::TfrmReplicador window(
            {"/nonexistent/Replica.ini", apptest::kMissingClientLibrary, apptest::kMissingKeyFile});
        // Lets any work done while the window starts finish, so the pointer seen next comes from
        // the scope below.
        ASSERT_TRUE(QTest::qWaitFor(normalPointer, 2000));
        {
            db::ActivityScope work;
            EXPECT_TRUE(waitPointerShown());
        }
        EXPECT_TRUE(QTest::qWaitFor(normalPointer, 2000));
    }
    db::ActivityScope afterTheWindow;  // the window took its observer away with it
    EXPECT_TRUE(normalPointer());
}

}  // namespace
