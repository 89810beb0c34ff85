/*
 * Checks the main window from construction to shutdown: its state after start, the names and look
 * of its parts, the tray menu, its place on the desktop, and what ends the event loop. The
 * start-up tests build a window in the test body, while the rest use the one WindowTest makes for
 * them. All of these windows get paths under /nonexistent, so they run on defaults and both
 * connections fail at once. An error recorder is in place before the window is constructed, so a
 * reported error is recorded instead of opening a modal box that would block the test.
 */
#include "app_test_support.h"

#include "app/dpi_scale.h"
#include "app/window_placement.h"
#include "view/date_time_text.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using apptest::logLines;
using apptest::WindowTest;
using replication::StatusLine;

TEST(MainWindowStartUp, ShowsTheStartAndGoesToTheTray)
{
    apptest::application();
    apptest::ErrorBoxRecorder errors;
    // The start time is shown as text, so the clock is read on both sides of construction.
    // Accepting either text lets it turn over once while the window is being built.
    const QString before = replication::dateTimeText(QDateTime::currentDateTime());
    app::TfrmReplicador window({"/nonexistent/Replica.ini", apptest::kMissingClientLibrary, apptest::kMissingKeyFile});
    const QString after = replication::dateTimeText(QDateTime::currentDateTime());

    for (StatusLine line : {StatusLine::Registros, StatusLine::UltTransmissao, StatusLine::Verificacao})
        EXPECT_TRUE(window.statusLabel(line)->text().isEmpty());
    const QString ativo = window.statusLabel(StatusLine::Ativo)->text();
    EXPECT_TRUE(ativo == before || ativo == after) << ativo.toStdString();
    EXPECT_EQ(window.statusLabel(StatusLine::Origem)->text(), "localhost");
    EXPECT_EQ(window.statusLabel(StatusLine::Destino)->text(), "localhost");

    // Visibility and window state are separate in Qt: a hidden widget can still carry a normal
    // state, so both are checked.
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    // An ASSERT, because the lines after it dereference the icon.
    ASSERT_NE(window.tray().icon, nullptr);
    EXPECT_TRUE(window.tray().icon->isVisible());
    EXPECT_EQ(window.tray().icon->toolTip(), "Brisel Replicador");
    EXPECT_FALSE(window.tray().icon->icon().isNull());
}

TEST(MainWindowStartUp, EachConnectionThatFailsAddsOneLineAndNothingElse)
{
    apptest::application();
    apptest::ErrorBoxRecorder errors;
    app::TfrmReplicador window({"/nonexistent/Replica.ini", apptest::kMissingClientLibrary, apptest::kMissingKeyFile});

    const QStringList lines = logLines(window);
    // The count is asserted first, since the loop below would pass on an empty log without
    // checking anything.
    ASSERT_EQ(lines.size(), 2) << window.Memo1()->toPlainText().toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(apptest::kMissingClientLibrary)) << line.toStdString();
    // A failed connection at start goes to the log only; an error box here would wait for a user
    // who may not be there.
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_FALSE(window.Origem().connected());
    EXPECT_FALSE(window.Destino().connected());
}

TEST(MainWindowStartUp, ConfiguresBothConnectionsWithTheDefaultsAndStartsRunning)
{
    apptest::application();
    apptest::ErrorBoxRecorder errors;
    app::TfrmReplicador window({"/nonexistent/Replica.ini", apptest::kMissingClientLibrary, apptest::kMissingKeyFile});

    for (db::Connection* connection : {&window.Origem(), &window.Destino()}) {
        SCOPED_TRACE(connection->name());
        const db::ConnectionSettings& settings = connection->settings();
        EXPECT_EQ(settings.host, "localhost");
        EXPECT_EQ(settings.port, 3306u);
        EXPECT_EQ(settings.database, "beleza");
        EXPECT_EQ(settings.user, "root");
        // No password means an absent value, which is not the same as a present but empty one.
        EXPECT_FALSE(settings.password.has_value());
    }
    EXPECT_EQ(window.Origem().name(), "Origem");
    EXPECT_EQ(window.Destino().name(), "Destino");

    // This is the running state: Parar is the only usable button of the three, so a user has to
    // stop the run before opening the configuration.
    EXPECT_FALSE(window.btnIniciar()->isEnabled());
    EXPECT_TRUE(window.btnParar()->isEnabled());
    EXPECT_FALSE(window.btnConfigurar()->isEnabled());
    EXPECT_TRUE(window.pnlConfiguracao()->isHidden());
    EXPECT_TRUE(window.Timer1().enabled());
    EXPECT_EQ(window.Timer1().interval(), 20000);
}

TEST_F(WindowTest, LaysOutTheNamedPartsWithTheirCaptions)
{
    EXPECT_EQ(window->windowTitle(), "Replicador Brisel");
    // The expected size goes through the same scaling as the window's, so the check holds on
    // screens of other densities.
    EXPECT_EQ(window->size(), QSize(app::scaledPixels(*window, 681), app::scaledPixels(*window, 436)));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->font().pointSize(), 8);

    const std::pair<const char*, const char*> buttons[] = {
        {"btnIniciar", "Iniciar"}, {"btnParar", "Parar"}, {"btnConfigurar", "Configurar"}};
    for (const auto& [name, caption] : buttons) {
        auto* button = window->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), caption);
        // Without a focus policy, a click on the button leaves the keyboard focus where it was.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(button->icon().isNull());
    }

    // Each pair is the object name of the label holding a value and the caption shown for it. The
    // caption sits in a label of its own, so it is looked up by text among all labels instead of
    // by name.
    const std::pair<const char*, const char*> lines[] = {{"lblOrigem", "ORIGEM"},
                                                         {"lblDestino", "DESTINO"},
                                                         {"lblRegistros", "REGISTROS TRANSMITIDOS"},
                                                         {"lblUltTransmissao", "ÚLTIMA TRANSMISSÃO"},
                                                         {"lblVerificacao", "ÚLTIMA VERIFICAÇÃO"},
                                                         {"lblAtivo", "ATIVO DESDE"}};
    QStringList captions;
    for (QLabel* label : window->findChildren<QLabel*>())
        captions << label->text();
    for (const auto& [name, caption] : lines) {
        auto* value = window->findChild<QLabel*>(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_TRUE(value->font().bold()) << name;
        EXPECT_TRUE(captions.contains(QString::fromUtf8(caption))) << caption;
    }
    EXPECT_TRUE(captions.contains("Erros de Avisos"));

    auto* memo = window->findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_NE(window->findChild<QFrame*>("pnlConfiguracao"), nullptr);
}

TEST_F(WindowTest, TrayMenuOffersMaximizarThenSairAndOnlyARightClickOpensIt)
{
    QMenu* menu = window->tray().icon->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "PopupMenu1");
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->objectName() + "=" + action->text();
    // Comparing the joined list checks names, texts, order and the absence of further entries at
    // once.
    EXPECT_EQ(entries, (QStringList{"M1=Maximizar", "Sair1=Sair"}));

    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        // The signal is emitted by hand in place of a real click on the tray, and processEvents
        // lets queued reactions run before the checks.
        emit window->tray().icon->activated(reason);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible()) << reason;
        EXPECT_FALSE(menu->isVisible()) << reason;
    }
}

TEST_F(WindowTest, MaximizarShowsTheWindowRestoredWhateverItsState)
{
    for (auto state : {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowFullScreen}) {
        // The window is made visible first, so each state is applied to a shown window, as it
        // would be in use.
        window->showMaximized();
        window->setWindowState(state);
        window->tray().maximizar->trigger();
        EXPECT_TRUE(window->isVisible()) << state;
        // Equality, not a flag test: a leftover maximized or minimized bit would fail it.
        EXPECT_EQ(window->windowState(), Qt::WindowNoState) << state;
    }
}

TEST_F(WindowTest, FirstShowingCentresOnTheDesktopAndLaterOnesKeepThePlace)
{
    window->M1Click();
    const QRect desktop = app::virtualDesktop();
    const QPoint centred = app::centredTopLeft(desktop, window->frameGeometry().size());
    // Two pixels in total are allowed, for example one across and one down, for rounding in the
    // centring.
    EXPECT_LE((window->frameGeometry().topLeft() - centred).manhattanLength(), 2);

    // Any place and size away from the centre will do; if the next showing centred again, the
    // geometry would differ.
    window->move(desktop.topLeft() + QPoint(10, 20));
    window->resize(500, 300);
    const QRect placed = window->geometry();
    window->hide();
    window->M1Click();
    EXPECT_EQ(window->geometry(), placed);
}

TEST_F(WindowTest, ClosingEndsTheProgram)
{
    // Queued before the loop starts and run once it is going, because an exit requested before
    // exec has no effect.
    QTimer::singleShot(0, window.get(), [this] { window->tray().sair->trigger(); });
    EXPECT_EQ(apptest::execWithTimeLimit(5000), 0);
    EXPECT_FALSE(window->Timer1().enabled());
}

TEST_F(WindowTest, ClosingAnErrorBoxWhileTheWindowIsHiddenDoesNotEndTheProgram)
{
    // This replaces the presenter installed by the fixture's recorder, whose destructor still
    // restores the one from before it.
    app::setErrorPresenter({});  // the real box, closed by a timer
    QObject scope;               // the timers go with the test
    QTimer::singleShot(0, &scope, [&scope] {
        // The closing timer is set before the box opens: the modal box holds up runReported until
        // it is closed, and its own event loop is what lets this timer fire.
        QTimer::singleShot(100, &scope, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        app::runReported([] { throw std::runtime_error("Falha"); });
    });
    // Reaching the limit is the success here. By default Qt quits when the last visible window
    // closes, which would return 0 while the main window is hidden.
    EXPECT_EQ(apptest::execWithTimeLimit(700), apptest::kTimeLimitReached);
}

TEST_F(WindowTest, ClosingDuringACycleLetsTheCycleFinish)
{
    bool finished = false;
    window->setCycleForTesting([this, &finished](replication::ReplicationView& view) {
        window->close();
        view.processEvents();
        view.pause(std::chrono::milliseconds(20));
        finished = true;
    });
    // Calls the timer's handler directly instead of waiting out the 20 second interval.
    QTimer::singleShot(0, window.get(), [this] { window->Timer1Timer(); });
    EXPECT_EQ(apptest::execWithTimeLimit(5000), 0);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(window->Timer1().enabled()) << "re-armed after the window closed";
}

TEST_F(WindowTest, WithoutATrayTheWindowShowsItself)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    EXPECT_FALSE(window->isVisible());
    // Waits the window's own tray timeout plus three seconds of slack, and returns as soon as the
    // window is visible.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->isVisible(); }, app::TfrmReplicador::kTrayWaitMs + 3000));
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

}  // namespace
