/*
 * Checks how the Iniciar, Parar and Configurar buttons, the poll timer and the replication cycle
 * act on each other. Most tests replace the cycle with a function that counts, throws or presses
 * buttons, so no server takes part. Cycles begin either from the timer or from a direct call to
 * Timer1Timer. The rules tested are that cycles do not nest, that the timer is off during a cycle
 * and armed again only while running, and that a timeout arriving mid-cycle is held for one later
 * run.
 */
#include "app_test_support.h"

#include "app/run_state.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <stdexcept>
#include <utility>

namespace {

using app::RunButtons;
using app::RunCommand;
using apptest::WindowTest;

class RunControlTest : public WindowTest {
protected:
    QToolButton* button(RunCommand command)
    {
        switch (command) {
        case RunCommand::Iniciar:
            return window->btnIniciar();
        case RunCommand::Parar:
            return window->btnParar();
        case RunCommand::Configurar:
            return window->btnConfigurar();
        }
        return nullptr;
    }

    // Reads the widgets back in the field order of RunButtons: the three buttons' enabled states,
    // then whether the panel is open. The panel is asked with isHidden() because the window itself
    // may not be on screen.
    RunButtons shown()
    {
        return RunButtons{window->btnIniciar()->isEnabled(), window->btnParar()->isEnabled(),
                          window->btnConfigurar()->isEnabled(), !window->pnlConfiguracao()->isHidden()};
    }

    // A cycle that only counts, so the tests need no server.
    void countCycles(const std::function<void()>& during = {})
    {
        // Copies the callable, since the cycle function is called long after countCycles has
        // returned.
        window->setCycleForTesting([this, during](replication::ReplicationView&) {
            ++cycles;
            ++depth;
            // A nested cycle would raise depth to 2, and the maximum keeps that after depth has
            // returned to 0.
            maxDepth = std::max(maxDepth, depth);
            timerArmedDuringCycle = timerArmedDuringCycle || window->Timer1().enabled();
            if (during)
                during();
            --depth;
        });
    }

    int cycles = 0;
    int depth = 0;
    int maxDepth = 0;
    // Stays true once a cycle has found the timer armed, so one bad cycle among many is not lost.
    bool timerArmedDuringCycle = false;
};

TEST_F(RunControlTest, EachButtonSetsTheSameStateFromEveryState)
{
    const std::pair<RunCommand, RunButtons> after[] = {
        {RunCommand::Iniciar, {false, true, false, false}},
        {RunCommand::Parar, {true, false, true, false}},
        {RunCommand::Configurar, {true, false, true, true}},
    };
    // Goes through all nine pairs, pressing the same button twice included. SelecionarBotao is
    // called directly because a click on a disabled button would do nothing, and Configurar is
    // disabled while running.
    for (RunCommand from : {RunCommand::Iniciar, RunCommand::Parar, RunCommand::Configurar})
        for (const auto& [command, expected] : after) {
            SCOPED_TRACE(testing::Message() << "from " << int(from) << " by " << int(command));
            window->SelecionarBotao(button(from));
            window->SelecionarBotao(button(command));
            EXPECT_EQ(shown(), expected);
            EXPECT_EQ(window->Timer1().enabled(), !window->btnIniciar()->isEnabled());
        }
}

TEST_F(RunControlTest, ButtonClicksReachTheSharedHandler)
{
    window->btnParar()->click();
    EXPECT_EQ(shown(), (RunButtons{true, false, true, false}));
    // This click works only after Parar, which enables Configurar; in another order it would be
    // ignored.
    window->btnConfigurar()->click();
    EXPECT_EQ(shown(), (RunButtons{true, false, true, true}));
    window->btnIniciar()->click();
    EXPECT_EQ(shown(), (RunButtons{false, true, false, false}));
    EXPECT_TRUE(window->Timer1().enabled());
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(RunControlTest, TheTimerRunsTheCycleWithItselfOffAndReArmsOnlyWhileRunning)
{
    countCycles();
    // A new interval on the armed timer starts a fresh countdown, so the first cycle comes after
    // 100 ms and not after the interval set at start-up.
    window->Timer1().setInterval(100);
    EXPECT_TRUE(QTest::qWaitFor([this] { return cycles >= 2; }, 3000));
    EXPECT_FALSE(timerArmedDuringCycle);
    EXPECT_TRUE(window->Timer1().enabled());

    window->btnParar()->click();
    const int whenStopped = cycles;
    QTest::qWait(400);
    EXPECT_EQ(cycles, whenStopped);
}

TEST_F(RunControlTest, AFailedCycleIsReportedAndTheTimerReArmedWhileRunning)
{
    window->setCycleForTesting([](replication::ReplicationView&) { throw std::runtime_error("Origem fora do ar"); });
    // The cycle is called by hand, so it also runs in the stopped state: the error is reported in
    // both, but only Iniciar leaves the timer armed.
    for (RunCommand state : {RunCommand::Iniciar, RunCommand::Parar}) {
        SCOPED_TRACE(int(state));
        errors.shown.clear();
        window->SelecionarBotao(button(state));
        window->Timer1Timer();
        ASSERT_EQ(errors.shown.size(), 1u);
        EXPECT_EQ(errors.shown[0].text, "Origem fora do ar.");
        EXPECT_EQ(window->Timer1().enabled(), state == RunCommand::Iniciar);
    }
}

TEST_F(RunControlTest, TheRealCycleWithoutAServerFailsAndRetriesLater)
{
    window->Timer1Timer();
    // The time of the check is shown even though the cycle failed.
    EXPECT_FALSE(window->statusLabel(replication::StatusLine::Verificacao)->text().isEmpty());
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_TRUE(errors.shown[0].text.contains(apptest::kMissingClientLibrary)) << errors.shown[0].text.toStdString();
    EXPECT_TRUE(window->Timer1().enabled());
}

TEST_F(RunControlTest, WhileACycleErrorBoxIsOpenFurtherCycleErrorsGoToTheLog)
{
    int failures = 0;
    window->setCycleForTesting([&failures](replication::ReplicationView&) {
        throw std::runtime_error("Falha " + std::to_string(++failures));
    });
    // The timer fires twice inside the first box's event loop.
    errors.onShow = [this, first = true]() mutable {
        // Lets only the first box start further cycles; a later box returns at once and does not
        // recurse.
        if (!std::exchange(first, false))
            return;
        window->Timer1Timer();
        window->Timer1Timer();
    };
    // Start-up has logged lines of its own, so the comparison skips those present before the
    // cycle.
    const int linesBefore = static_cast<int>(apptest::logLines(*window).size());
    window->Timer1Timer();

    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, "Falha 1.");
    EXPECT_EQ(apptest::logLines(*window).mid(linesBefore), (QStringList{"Falha 2.", "Falha 3."}));

    errors.onShow = {};
    window->Timer1Timer();
    EXPECT_EQ(errors.shown.size(), 2u) << "the next error after the box closed needs its own box";
}

TEST_F(RunControlTest, ATimeoutDuringACycleRunsOneCycleRightAfterIt)
{
    countCycles([this] {
        // The cycle that follows for the held timeout must not repeat the steps below, or each
        // cycle would cause another.
        if (cycles > 1)
            return;
        // The user stops and starts again while the cycle lets events run.
        window->btnParar()->click();
        // The timer is off during a cycle; Iniciar arms it again, which is what lets timeouts
        // arrive here.
        window->btnIniciar()->click();
        window->Timer1().setInterval(50);
        QTest::qWait(400);  // several timeouts arrive here
        // Moves the next regular timeout a minute away, so that a third cycle during the final
        // wait could only come from a timeout held twice.
        window->Timer1().setInterval(60000);
    });
    window->Timer1Timer();

    // About eight intervals of 50 ms fit into the 400 ms, yet they add up to a single further
    // cycle.
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(maxDepth, 1) << "a cycle ran inside another";
    EXPECT_TRUE(window->Timer1().enabled());
    QTest::qWait(200);
    EXPECT_EQ(cycles, 2) << "the held timeout was handled more than once";
}

TEST_F(RunControlTest, AHeldTimeoutGoesWhenTheUserStops)
{
    QSignalSpy timeouts(&window->Timer1(), &app::PollTimer::timeout);
    countCycles([this, &timeouts] {
        if (cycles > 1)
            return;
        window->btnParar()->click();
        window->btnIniciar()->click();
        window->Timer1().setInterval(50);
        // Waits for a real timeout before stopping; without one, the single cycle expected below
        // would prove nothing about held timeouts.
        EXPECT_TRUE(QTest::qWaitFor([&timeouts] { return !timeouts.isEmpty(); }, 5000))
            << "no timeout arrived during the cycle, so none was held";
        // Parar discards the held timeout, so the count stays at 1 where the previous test reached
        // 2.
        window->btnParar()->click();
    });
    window->Timer1Timer();
    EXPECT_FALSE(timeouts.isEmpty());
    EXPECT_EQ(cycles, 1);
    EXPECT_FALSE(window->Timer1().enabled());
}

TEST(RunState, UnknownTagsAreRefused)
{
    // 3 is one past Configurar's tag and -1 is negative; both must throw rather than turn into a
    // command without a button.
    EXPECT_THROW(app::runCommandFromTag(3), std::out_of_range);
    EXPECT_THROW(app::runCommandFromTag(-1), std::out_of_range);
    EXPECT_EQ(app::runCommandFromTag(2), RunCommand::Configurar);
}

}  // namespace
