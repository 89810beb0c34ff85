#include "service/replication_service.h"

#include "db/address_list.h"
#include "replication/connection_setup.h"
#include "replication/date_time_text.h"
#include "service/service_log.h"
#include "service/startup.h"
#include "service/stored_password.h"
#include "settings/interval_text.h"
#include "text/error_message.h"

#include <QCoreApplication>
#include <QDateTime>

#ifndef REPLICADORD_MS_PER_SECOND
// Milliseconds in one second of the interval; the tests' own build shortens it.
#define REPLICADORD_MS_PER_SECOND 1000
#endif

namespace service {

using replication::StatusLine;

ReplicationService::ReplicationService(ServicePaths paths, const EndSignals& endSignals)
    : paths_(std::move(paths)),
      view_(endSignals),
      origem_("Origem", paths_.clientLibrary),
      destino_("Destino", paths_.clientLibrary),
      replicator_(origem_, destino_, "replicadord"),
      endNotifier_(endSignals.readDescriptor(), QSocketNotifier::Read)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { runCycle(); });
    connect(&endNotifier_, &QSocketNotifier::activated, this, [this] { end(); });
}

void ReplicationService::start()
{
    view_.setStatus(StatusLine::Ativo, replication::dateTimeText(QDateTime::currentDateTime()));
    const settings::LoadedSettings loaded = readSettingsWithPasswords(paths_.settingsFile);
    settings_ = loaded.values;
    for (const std::string& notice : loaded.notices)
        view_.appendLog(QString::fromStdString(notice));
    const int interval = settings::clampInterval(settings::intervalFromText(settings_.tempo));
    timer_.setInterval(interval * REPLICADORD_MS_PER_SECOND);
    replicator_.setPause(loaded.pause);
    logLine(QStringLiteral("replicadord started: settings %1, a cycle every %2 s, a pause of %3 ms before each change")
                .arg(QString::fromStdString(paths_.settingsFile.string()))
                .arg(interval)
                .arg(loaded.pause.count()));
    configureAndOpen(origem_, settings_.origem);
    configureAndOpen(destino_, settings_.destino);
    showAddresses();
    timer_.start();
}

void ReplicationService::configureAndOpen(db::Connection& connection, const settings::ConnectionProfile& profile)
{
    replication::ConfiguracaoDeConexao(connection,
                                       {.endereco = profile.endereco,
                                        .porta = profile.porta,
                                        .banco = profile.banco,
                                        .usuario = profile.usuario,
                                        .senha = profile.senha},
                                       view_);
}

void ReplicationService::showAddresses()
{
    view_.setStatus(StatusLine::Origem,
                    QString::fromStdString(db::shownAddress(settings_.origem.endereco, origem_.addressInUse())));
    view_.setStatus(StatusLine::Destino,
                    QString::fromStdString(db::shownAddress(settings_.destino.endereco, destino_.addressInUse())));
}

void ReplicationService::runCycle()
{
    if (view_.endRequested())
        return end();
    cycleRunning_ = true;
    try {
        replicator_.runCycle(view_);
    } catch (...) {
        // The window shows these in a box and polls on; here the journal takes them.
        view_.appendLog(text::errorText(std::current_exception()));
    }
    cycleRunning_ = false;
    showAddresses();
    view_.cycleEnded();
    if (view_.endRequested())
        return end();
    timer_.start();
}

void ReplicationService::end()
{
    endNotifier_.setEnabled(false);
    timer_.stop();
    // A cycle that let this run goes on to the end of its record; the loop ends after it.
    if (cycleRunning_)
        return QCoreApplication::quit();
    replicator_.releaseRole();
    logLine(QStringLiteral("replicadord ending"));
    QCoreApplication::quit();
}

}  // namespace service
