#include "app/main_window.h"

#include "app/dpi_scale.h"
#include "app/error_report.h"
#include "app/log_panel.h"
#include "app/message_log.h"
#include "app/pictures.h"
#include "app/program_icon.h"
#include "app/spin_field.h"
#include "app/state_display.h"
#include "app/status_block.h"
#include "app/window_placement.h"
#include "db/activity.h"
#include "replication/connection_setup.h"
#include "replication/connection_texts.h"
#include "view/date_time_text.h"
#include "settings/interval_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <thread>

namespace app {
namespace {

// Sizes at 96 dpi, put through scaledPixels before use: at 120 dpi the log panel's 321 becomes 401
// and the client area 851 by 545.
constexpr int kClientWidth = 681;
constexpr int kClientHeight = 436;
constexpr int kLogPanelWidth = 321;
constexpr int kRunButtonIconSize = 24;
constexpr int kMillisecondsPerSecond = 1000;
// Written by createRunButton and read back by SelecionarBotao; it is how a button tells which
// command it stands for.
constexpr const char* kTagProperty = "tag";

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"), 8);
    // Where Tahoma is not installed the nearest sans font stands in.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

using replication::StatusLine;

// The initialisers read paths_, not paths, which has been moved from by then; paths_ must stay
// declared ahead of the connections and secrets_.
TfrmReplicador::TfrmReplicador(ProgramPaths paths, QWidget* parent)
    : QMainWindow(parent),
      paths_(std::move(paths)),
      origem_("Origem", paths_.clientLibrary),
      destino_("Destino", paths_.clientLibrary),
      replicator_(origem_, destino_),
      secrets_(paths_.keyFile)
{
    // A tray program: closing the error box while the window is hidden must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    db::setActivityObserver(&busyPointer_);
    timer1_.setObjectName(QStringLiteral("Timer1"));
    buildWindow();
    connectSignals();
    // Qt drops the pending call if the window, its context object, is destroyed within the three
    // seconds.
    QTimer::singleShot(kTrayWaitMs, this, [this] { runReported([this] { showWithoutTray(); }); });
    FormCreate();
}

TfrmReplicador::~TfrmReplicador()
{
    timer1_.setEnabled(false);
    // The registered observer is a member of this window; it is withdrawn here so that later
    // database activity is not reported to a destroyed object.
    db::setActivityObserver(nullptr);
}

void TfrmReplicador::buildWindow()
{
    setObjectName(QStringLiteral("frmReplicador"));
    setWindowTitle(QStringLiteral("Replicador Brisel"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(buildLeftSide(), 1);
    auto* logPanel = new LogPanel(client);
    logPanel->setFixedWidth(scaledPixels(*this, kLogPanelWidth));
    memo1_ = logPanel->log();
    layout->addWidget(logPanel);
    setCentralWidget(client);
    resize(scaledPixels(*this, kClientWidth), scaledPixels(*this, kClientHeight));
    tray_ = createTrayMenu(this);
}

QWidget* TfrmReplicador::buildLeftSide()
{
    auto* side = new QWidget(this);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildButtonRow());
    statusBlock_ = new StatusBlock(side);
    column->addWidget(statusBlock_);
    // Takes the spare height, which keeps the configuration panel at the bottom of the column.
    column->addStretch(1);
    pnlConfiguracao_ = new ConfigPanel(side);
    pnlConfiguracao_->hide();
    column->addWidget(pnlConfiguracao_);
    return side;
}

QWidget* TfrmReplicador::buildButtonRow()
{
    auto* row = new QWidget(this);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnIniciar_ = createRunButton(RunCommand::Iniciar, QStringLiteral("Iniciar"), pictures::iniciar());
    btnParar_ = createRunButton(RunCommand::Parar, QStringLiteral("Parar"), pictures::parar());
    btnConfigurar_ = createRunButton(RunCommand::Configurar, QStringLiteral("Configurar"), pictures::configurar());
    btnIniciar_->setObjectName(QStringLiteral("btnIniciar"));
    btnParar_->setObjectName(QStringLiteral("btnParar"));
    btnConfigurar_->setObjectName(QStringLiteral("btnConfigurar"));
    for (QToolButton* button : {btnIniciar_, btnParar_, btnConfigurar_}) {
        button->setParent(row);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    return row;
}

QToolButton* TfrmReplicador::createRunButton(RunCommand command, const QString& text, const QIcon& icon)
{
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setIcon(icon);
    button->setIconSize(QSize(scaledPixels(*this, kRunButtonIconSize), scaledPixels(*this, kRunButtonIconSize)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty(kTagProperty, static_cast<int>(command));
    return button;
}

void TfrmReplicador::connectSignals()
{
    for (QToolButton* button : {btnIniciar_, btnParar_, btnConfigurar_})
        connect(button, &QToolButton::clicked, this,
                [this, button] { runReported([this, button] { btnIniciarClick(button); }); });
    connect(&timer1_, &PollTimer::timeout, this, [this] { runReported([this] { Timer1Timer(); }); });
    connect(pnlConfiguracao_, &ConfigPanel::salvarClicked, this, [this] { runReported([this] { btnSalvarClick(); }); });
    connect(tray_.maximizar, &QAction::triggered, this, [this] { runReported([this] { M1Click(); }); });
    connect(tray_.sair, &QAction::triggered, this, [this] { runReported([this] { Sair1Click(); }); });
}

void TfrmReplicador::FormCreate()
{
    // The order matters: LerINI fills the fields and refusals that both connections are then
    // opened with. A throw from LerINI skips the rest, the start included, and is reported with
    // the tray icon already shown.
    runReported([this] {
        setStatus(StatusLine::Registros, QString());
        setStatus(StatusLine::UltTransmissao, QString());
        setStatus(StatusLine::Verificacao, QString());
        setStatus(StatusLine::Ativo, replication::dateTimeText(QDateTime::currentDateTime()));
        goToTray();
        LerINI();
        ConfiguracaoDeConexao(origem_, pnlConfiguracao_->origem());
        ConfiguracaoDeConexao(destino_, pnlConfiguracao_->destino());
        showAddresses();
        SelecionarBotao(btnIniciar_);
    });
}

void TfrmReplicador::goToTray()
{
    setWindowState(windowState() | Qt::WindowMinimized);
    tray_.icon->show();
}

void TfrmReplicador::LerINI()
{
    const settings::LoadedSettings loaded = settings::loadSettings(paths_.settingsFile, secrets_);
    const settings::SettingsValues& values = loaded.values;
    pnlConfiguracao_->setOrigem(values.origem);
    pnlConfiguracao_->setDestino(values.destino);
    pnlConfiguracao_->spTime().setValue(settings::intervalFromText(values.tempo));
    timer1_.setEnabled(false);
    // Seconds in the field, milliseconds in the timer: 10 becomes 10000. The value is read back
    // from the spin field, not from the file's text.
    timer1_.setInterval(pnlConfiguracao_->spTime().value() * kMillisecondsPerSecond);
    timer1_.setEnabled(true);
    replicator_.setPause(loaded.pause);
    showAddresses();
    // A stored password that cannot be used is never sent, nor is an empty one in its place:
    // that side does not log in, and its first open says why in the log.
    origemRefusal_ = values.origem.loginRefusal;
    destinoRefusal_ = values.destino.loginRefusal;
}

void TfrmReplicador::GravarINI()
{
    // The interval is saved as typed, unclamped; the next start clamps it when reading.
    const int interval = settings::intervalFromText(utf8(pnlConfiguracao_->spTime().text()));
    settings::writeSettings(
        paths_.settingsFile,
        {pnlConfiguracao_->origem(), pnlConfiguracao_->destino(), settings::intervalToText(interval)}, secrets_);
}

void TfrmReplicador::btnSalvarClick()
{
    // Written first: if saving throws, the connections keep their old settings and the panel stays
    // open.
    GravarINI();
    // The refusals belong to the passwords read from the file; left in place, they would be passed
    // on with the newly typed ones below.
    origemRefusal_.clear();
    destinoRefusal_.clear();
    ConfiguracaoDeConexao(origem_, pnlConfiguracao_->origem());
    ConfiguracaoDeConexao(destino_, pnlConfiguracao_->destino());
    pnlConfiguracao_->hide();
    showAddresses();
}

void TfrmReplicador::showAddresses()
{
    // With a list of cluster members, the one in use.
    setStatus(StatusLine::Origem,
              QString::fromStdString(db::shownAddress(pnlConfiguracao_->origem().endereco, origem_.addressInUse())));
    setStatus(StatusLine::Destino,
              QString::fromStdString(db::shownAddress(pnlConfiguracao_->destino().endereco, destino_.addressInUse())));
}

void TfrmReplicador::ConfiguracaoDeConexao(db::Connection& connection, const settings::ConnectionProfile& profile)
{
    db::ConnectionTexts texts = replication::connectionTexts(profile);
    // The panel's profiles carry no refusal: the one loading found stays until "Salvar".
    texts.loginRefusal = &connection == &origem_ ? origemRefusal_ : destinoRefusal_;
    replication::ConfiguracaoDeConexao(connection, texts, *this);
}

void TfrmReplicador::btnIniciarClick(QToolButton* button) { SelecionarBotao(button); }

// Applies the state that follows the button's command: which buttons are enabled, whether the
// configuration panel shows and whether the timer runs. The buttons are set before running() is
// asked, since it reads btnIniciar_.
void TfrmReplicador::SelecionarBotao(QToolButton* button)
{
    const RunButtons after = runButtonsAfter(runCommandFromTag(button->property(kTagProperty).toInt()));
    for (QToolButton* each : {btnIniciar_, btnParar_, btnConfigurar_})
        each->setEnabled(false);
    btnIniciar_->setEnabled(after.iniciar);
    btnParar_->setEnabled(after.parar);
    btnConfigurar_->setEnabled(after.configurar);
    pnlConfiguracao_->setVisible(after.painelConfiguracao);
    timer1_.setEnabled(running());
    // A timeout held back during a cycle goes with the timer that sent it.
    if (!running())
        timeoutHeld_ = false;
    // Stopped, the program gives up the replication role, so another copy may take it; a
    // cycle in progress finishes first.
    if (!running() && !cycleRunning_)
        replicator_.releaseRole();
}

// The disabled Iniciar button is the record of the running state; changing it elsewhere would also
// change whether a cycle re-arms the timer.
bool TfrmReplicador::running() const { return !btnIniciar_->isEnabled(); }

void TfrmReplicador::Timer1Timer()
{
    if (cycleRunning_) {
        // The cycle lets events run; its own timer must not start a second one inside it.
        timeoutHeld_ = true;
        return;
    }
    // A run button pressed during a cycle can turn the timer back on, and its timeout is then
    // held. The loop makes up for it with one more cycle at once; several held timeouts still make
    // one, as the flag does not count.
    do {
        timeoutHeld_ = false;
        runOneCycle();
    } while (timeoutHeld_ && !closing_);
}

// If replication was stopped or the window closed during the cycle, the role that SelecionarBotao
// and closeEvent left alone is released here.
void TfrmReplicador::runOneCycle()
{
    // Off during the cycle unless a button turns it on again, so the next interval starts after
    // the work, however long that took.
    timer1_.setEnabled(false);
    // The failure is kept rather than thrown on, so the status lines are refreshed and the timer
    // set first.
    const std::exception_ptr failure = runCycleCatchingFailure();
    showAddresses();  // a cycle may have moved to another member of a cluster
    showState(tray_, statusLabel(StatusLine::Verificacao), replicator_.tracker().state());
    // Re-armed even after a failure, so replication resumes when the server comes back.
    if (running() && !closing_)
        timer1_.setEnabled(true);
    else
        replicator_.releaseRole();
    // Last, because the error box blocks here while its event loop runs: the timer is already
    // re-armed and cycleRunning_ is false, so polling goes on behind it.
    if (failure)
        reportCycleError(failure);
}

std::exception_ptr TfrmReplicador::runCycleCatchingFailure()
{
    cycleRunning_ = true;
    std::exception_ptr failure;
    try {
        if (cycle_)
            cycle_(*this);
        else
            replicator_.runCycle(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after a throw too, since the catch takes everything; left true, later timeouts would
    // be held and no cycle would run again.
    cycleRunning_ = false;
    return failure;
}

void TfrmReplicador::reportCycleError(const std::exception_ptr& error)
{
    // Timers go on inside the modal box; one box at a time is enough for the user.
    if (cycleErrorBoxOpen_ || closing_) {
        appendLog(errorText(error));
        return;
    }
    cycleErrorBoxOpen_ = true;
    reportError(error);
    cycleErrorBoxOpen_ = false;
}

void TfrmReplicador::M1Click()
{
    // Centred on the first showing alone; later ones keep the place the user moved the window to.
    if (!shownBefore_) {
        move(centredTopLeft(virtualDesktop(), frameGeometry().size()));
        shownBefore_ = true;
    }
    showNormal();
    raise();
    activateWindow();
}

void TfrmReplicador::Sair1Click() { close(); }

void TfrmReplicador::showWithoutTray()
{
    // Hidden with no tray to come back from, the program would be out of reach.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        M1Click();
}

void TfrmReplicador::closeEvent(QCloseEvent* event)
{
    // Set before anything else: endRequested() returns it to a running cycle, and runOneCycle
    // reads it to leave the timer off and release the role.
    closing_ = true;
    timer1_.setEnabled(false);
    if (!cycleRunning_)
        replicator_.releaseRole();
    event->accept();
    // A cycle that let this close run stops after the record in progress, then the event
    // loop returns; the records left stay in the change log for the next start.
    QCoreApplication::quit();
}

void TfrmReplicador::appendLog(const QString& line) { memo1_->append(line); }

void TfrmReplicador::setStatus(StatusLine line, const QString& text) { statusLabel(line)->setText(text); }

QLabel* TfrmReplicador::statusLabel(StatusLine line) const { return statusBlock_->line(line); }

void TfrmReplicador::processEvents() { QCoreApplication::processEvents(); }

// Sleeps on the GUI thread, so the window neither repaints nor answers until the time is up.
void TfrmReplicador::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace app
