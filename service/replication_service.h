#pragma once

#include "db/connection.h"
#include "replication/replicator.h"
#include "service/end_signals.h"
#include "service/hangup_signal.h"
#include "service/kept_role_token.h"
#include "service/service_health.h"
#include "service/service_paths.h"
#include "service/service_view.h"
#include "settings/settings_file.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace service {

// The polling replication of the window without the window: reads the settings, opens
// both connections and runs one cycle an interval after the previous one ended, until
// SIGTERM or SIGINT. A cycle that fails is logged and polling goes on, as in the window.
// SIGHUP reads the settings again, after the record in progress.
class ReplicationService : public QObject {
    Q_OBJECT
public:
    ReplicationService(ServicePaths paths, const EndSignals& endSignals);

    // Start-up: reads the settings, opens both connections (a failure is only logged: the
    // cycles retry) and arms the first cycle one interval later.
    void start();

    db::Connection& origem() { return origem_; }
    db::Connection& destino() { return destino_; }

private:
    // Reads the settings and applies them; a connection is opened anew only at start-up
    // or when its profile changed.
    void applySettings(bool startingUp);
    void reloadWhenAsked();
    void configureAndOpen(db::Connection& connection, const settings::ConnectionProfile& profile);
    void sessionOpened(db::Connection& connection);
    void runCycle();
    void showAddresses();
    void end();

    ServicePaths paths_;
    HangupSignal hangup_;
    ServiceView view_;
    settings::SettingsValues settings_;
    db::Connection origem_;
    db::Connection destino_;
    KeptRoleToken roleToken_;  // beside the state file the service starts with
    replication::Replicator replicator_;
    QTimer timer_;
    QSocketNotifier endNotifier_;
    QSocketNotifier hangupNotifier_;
    ServiceHealth health_;
    bool cycleRunning_ = false;
};

}  // namespace service
