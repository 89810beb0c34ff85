#pragma once

#include "replication/replicator.h"
#include "service/systemd_notify.h"
#include "service/watchdog.h"
#include "settings/monitoring_settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace service {

// What the service tells the world of the engine's state: the service manager (READY=1,
// the status line, the watchdog), the state file for `--status`, the metrics file. Written
// after each cycle, and every kLongCycleMs during a cycle that runs long.
class ServiceHealth : public QObject {
    Q_OBJECT
public:
    static constexpr int kLongCycleMs = 10000;

    explicit ServiceHealth(const replication::Replicator& replicator);
    ~ServiceHealth() override;

    // Where the state and the metrics go ([Estado] of the settings); taken again on SIGHUP.
    // `intervalMs`: the time between two cycles, which the state carries so that a reader
    // can tell a state nobody writes any more.
    void configure(const settings::MonitoringSettings& monitoring, qint64 intervalMs)
    {
        monitoring_ = monitoring;
        intervalMs_ = intervalMs;
    }
    // Start-up is done: READY=1 and the first state.
    void started();
    void cycleEnded() { publish(); }
    // A side's session was opened, encrypted or in plain text: the state and metrics tell it.
    void sessionOpened(bool origin, bool plainText) { (origin ? originPlainText_ : destinationPlainText_) = plainText; }
    void ending() const { notify_.stopping(); }

private:
    void tick();
    void publish();
    // Writes one file; a failure is logged once for each text in a row, and replication goes on.
    void writeReported(const std::filesystem::path& path, const std::function<void()>& write);

    const replication::Replicator& replicator_;
    settings::MonitoringSettings monitoring_;
    qint64 intervalMs_ = 0;
    std::optional<bool> originPlainText_, destinationPlainText_;
    SystemdNotify notify_;
    std::unique_ptr<Watchdog> watchdog_;
    QTimer tick_;
    QElapsedTimer sincePublished_;
    std::map<std::filesystem::path, std::string> reportedFailures_;
};

}  // namespace service
