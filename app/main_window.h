#pragma once

#include "app/busy_pointer.h"
#include "app/config_panel.h"
#include "app/poll_timer.h"
#include "app/program_paths.h"
#include "app/run_state.h"
#include "app/tray_menu.h"
#include "db/connection.h"
#include "view/replication_view.h"
#include "replication/replicator.h"
#include "settings/secret_box.h"
#include "settings/settings_file.h"

#include <QMainWindow>

#include <chrono>
#include <exception>
#include <functional>

class QLabel;
class QToolButton;

namespace app {

class MessageLog;
class StatusBlock;

// The main window, `frmReplicador`: status lines, message log and run buttons, hidden in
// the tray while it replicates. It owns both connections and the replicator and is the
// view the engine writes to.
class TfrmReplicador : public QMainWindow, public replication::ReplicationView {
    Q_OBJECT
public:
    static constexpr int kTrayWaitMs = 3000;

    // Builds the window and runs FormCreate.
    explicit TfrmReplicador(ProgramPaths paths, QWidget* parent = nullptr);
    ~TfrmReplicador() override;

    // Start-up: clears the status lines, stamps lblAtivo, goes to the tray, reads the
    // settings, opens both connections and starts replicating.
    void FormCreate();
    // Reads the settings file into the configuration fields and arms the poll timer.
    void LerINI();
    // Writes the configuration fields into the settings file, passwords protected.
    void GravarINI();
    // "Salvar": writes the settings and reconnects both databases with them.
    void btnSalvarClick();
    // Closes, configures and opens; a failure to open is written to the log.
    void ConfiguracaoDeConexao(db::Connection& connection, const settings::ConnectionProfile& profile);

    // The run buttons' shared click handler and the state change it makes.
    void btnIniciarClick(QToolButton* button);
    void SelecionarBotao(QToolButton* button);
    // One polling cycle, never inside another one.
    void Timer1Timer();

    void M1Click();
    void Sair1Click();

    // ReplicationView
    void appendLog(const QString& line) override;
    void setStatus(replication::StatusLine line, const QString& text) override;
    void processEvents() override;
    void pause(std::chrono::milliseconds duration) override;
    // True from "Sair" or closing the window on: a running cycle ends after its record.
    bool endRequested() const override { return closing_; }

    QToolButton* btnIniciar() const { return btnIniciar_; }
    QToolButton* btnParar() const { return btnParar_; }
    QToolButton* btnConfigurar() const { return btnConfigurar_; }
    // `pnlConfiguracao`: the place of the configuration fields.
    ConfigPanel* pnlConfiguracao() const { return pnlConfiguracao_; }
    MessageLog* Memo1() const { return memo1_; }
    QLabel* statusLabel(replication::StatusLine line) const;
    PollTimer& Timer1() { return timer1_; }
    const TrayMenu& tray() const { return tray_; }
    db::Connection& Origem() { return origem_; }
    db::Connection& Destino() { return destino_; }
    replication::Replicator& replicator() { return replicator_; }
    const ProgramPaths& paths() const { return paths_; }

    // Test hook: runs `cycle` in place of the replicator's cycle; empty restores it.
    using Cycle = std::function<void(replication::ReplicationView&)>;
    void setCycleForTesting(Cycle cycle) { cycle_ = std::move(cycle); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    QWidget* buildLeftSide();
    QWidget* buildButtonRow();
    QToolButton* createRunButton(RunCommand command, const QString& text, const QIcon& icon);
    void connectSignals();

    void goToTray();
    void showAddresses();
    void showWithoutTray();
    bool running() const;

    void runOneCycle();
    // Runs one cycle and hands back what it threw, if anything.
    std::exception_ptr runCycleCatchingFailure();
    void reportCycleError(const std::exception_ptr& error);

    ProgramPaths paths_;
    BusyPointer busyPointer_;
    // Declared before the replicator, which holds references to them and statements on
    // them: members are built in this order and destroyed in the reverse one.
    db::Connection origem_;
    db::Connection destino_;
    replication::Replicator replicator_;
    settings::SecretBox secrets_;
    // Why each side may not log in, from the reading of the file, until "Salvar".
    std::string origemRefusal_;
    std::string destinoRefusal_;
    PollTimer timer1_;
    Cycle cycle_;

    StatusBlock* statusBlock_ = nullptr;
    MessageLog* memo1_ = nullptr;
    QToolButton* btnIniciar_ = nullptr;
    QToolButton* btnParar_ = nullptr;
    QToolButton* btnConfigurar_ = nullptr;
    ConfigPanel* pnlConfiguracao_ = nullptr;
    TrayMenu tray_;

    bool shownBefore_ = false;
    bool cycleRunning_ = false;
    bool timeoutHeld_ = false;
    bool cycleErrorBoxOpen_ = false;
    bool closing_ = false;
};

}  // namespace app
