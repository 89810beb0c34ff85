#include "service/replication_service.h"

#include "replication/connection_setup.h"
#include "service/plain_text_session.h"
#include "view/date_time_text.h"
#include "replication/connection_texts.h"
#include "view/side_text.h"
#include "service/service_log.h"
#include "service/service_remedy.h"
#include "service/startup.h"
#include "service/stored_password.h"
#include "settings/interval_text.h"
#include "settings/monitoring_settings.h"
#include "settings/stored_password.h"
#include "text/error_message.h"

#include <QCoreApplication>
#include <QDateTime>

#ifndef REPLICADORD_MS_PER_SECOND
// Milliseconds in one second of the interval; the tests' own build shortens it.
#define REPLICADORD_MS_PER_SECOND 1000
#endif

namespace service {
namespace {

// The state file the settings name at start-up; none when they cannot be read (start() then says why).
std::filesystem::path startingStateFile(const ServicePaths& paths)
{
    try {
        return settings::readMonitoringSettings(paths.settingsFile, paths.own).stateFile;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

using replication::StatusLine;

ReplicationService::ReplicationService(ServicePaths paths, const EndSignals& endSignals)
    : paths_(std::move(paths)),
      view_(endSignals, hangup_),
      origem_("Origem", paths_.clientLibrary),
      destino_("Destino", paths_.clientLibrary),
      roleToken_(startingStateFile(paths_)),
      replicator_(origem_, destino_, "replicadord", roleToken_.token()),
      endNotifier_(endSignals.readDescriptor(), QSocketNotifier::Read),
      hangupNotifier_(hangup_.readDescriptor(), QSocketNotifier::Read),
      health_(replicator_)
{
    origem_.setOpenNotice([this] { sessionOpened(origem_); });
    destino_.setOpenNotice([this] { sessionOpened(destino_); });
    replicator_.role().setSessionNotice([](const db::Connection& control) { logIfPlainText(control); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { runCycle(); });
    connect(&endNotifier_, &QSocketNotifier::activated, this, [this] { end(); });
    // Between cycles at once; during one, the cycle stops after its record and reloads.
    connect(&hangupNotifier_, &QSocketNotifier::activated, this, [this] {
        hangupNotifier_.setEnabled(false);
        if (!cycleRunning_)
            reloadWhenAsked();
    });
}

void ReplicationService::start()
{
    view_.setStatus(StatusLine::Ativo, replication::dateTimeText(QDateTime::currentDateTime()));
    applySettings(true);
    if (!roleToken_.kept())
        logLine(
            QStringLiteral("replicadord: the role token beside the state file is kept by another process on these"
                           " settings, or cannot be written; this one waits for the role as any other copy"));
    timer_.start();
    health_.started();
}

void ReplicationService::applySettings(bool startingUp)
{
    const settings::LoadedSettings loaded = readSettingsWithPasswords(paths_.settingsFile);
    const bool newOrigem = startingUp || loaded.values.origem != settings_.origem;
    const bool newDestino = startingUp || loaded.values.destino != settings_.destino;
    settings_ = loaded.values;
    const int interval = settings::clampInterval(settings::intervalFromText(settings_.tempo));
    timer_.setInterval(interval * REPLICADORD_MS_PER_SECOND);
    replicator_.setPause(loaded.pause);
    health_.configure(settings::readMonitoringSettings(paths_.settingsFile, paths_.own),
                      static_cast<qint64>(interval) * REPLICADORD_MS_PER_SECOND);
    logLine(QStringLiteral("replicadord %1: settings %2, a cycle every %3 s, a pause of %4 ms before each change")
                .arg(startingUp ? QStringLiteral("started") : QStringLiteral("read its settings again"))
                .arg(QString::fromStdString(paths_.settingsFile.string()))
                .arg(interval)
                .arg(loaded.pause.count()));
    if (newOrigem)
        configureAndOpen(origem_, settings_.origem);
    if (newDestino)
        configureAndOpen(destino_, settings_.destino);
    showAddresses();
}

void ReplicationService::reloadWhenAsked()
{
    if (!hangup_.requested())
        return;
    hangup_.clear();
    hangupNotifier_.setEnabled(true);
    try {
        applySettings(false);  // reads the file once; throws for one missing or refused
    } catch (const std::exception& error) {
        logLine(QStringLiteral("replicadord keeps its settings: ") + text::errorText(error), Priority::Error);
    }
}

void ReplicationService::configureAndOpen(db::Connection& connection, const settings::ConnectionProfile& profile)
{
    // The service's remedy for a side that must not log in is a command, not a button.
    const std::string refusal = withServiceRemedy(profile.loginRefusal, connection);
    db::ConnectionTexts texts = replication::connectionTexts(profile);
    texts.loginRefusal = refusal;
    replication::ConfiguracaoDeConexao(connection, texts, view_);
}

// Each session opened in plain text is said once, and the state tells it for each side.
void ReplicationService::sessionOpened(db::Connection& connection)
{
    health_.sessionOpened(&connection == &origem_, logIfPlainText(connection));
}

// The journal's status line names each side as its other lines do: the address in use, with
// its port (a service's reader has no configuration window beside it to read the port from).
void ReplicationService::showAddresses()
{
    view_.setStatus(StatusLine::Origem, replication::addressText(origem_));
    view_.setStatus(StatusLine::Destino, replication::addressText(destino_));
}

void ReplicationService::runCycle()
{
    reloadWhenAsked();
    if (view_.endRequested())
        return end();
    cycleRunning_ = true;
    try {
        replicator_.runCycle(view_);
    } catch (...) {
        // The window shows these in a box and polls on; here the journal takes them.
        view_.appendError(text::errorText(std::current_exception()));
    }
    cycleRunning_ = false;
    showAddresses();
    view_.cycleEnded();
    health_.cycleEnded();
    reloadWhenAsked();
    if (view_.endRequested())
        return end();
    timer_.start();
}

void ReplicationService::end()
{
    endNotifier_.setEnabled(false);
    timer_.stop();
    health_.ending();
    // A cycle that let this run goes on to the end of its record; the loop ends after it.
    if (cycleRunning_)
        return QCoreApplication::quit();
    replicator_.releaseRole();
    logLine(QStringLiteral("replicadord ending"));
    QCoreApplication::quit();
}

}  // namespace service
