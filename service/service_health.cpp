#include "service/service_health.h"

#include "health/state_summary.h"
#include "service/metrics_file.h"
#include "service/service_log.h"
#include "service/state_file.h"

#include <QCoreApplication>

#ifndef REPLICADORD_STALL_LIMIT_MS
// How long the service may show no sign of life before the watchdog is no longer fed: a
// minute more than the 5 minutes a statement may stay silent. The tests' build shortens it.
#define REPLICADORD_STALL_LIMIT_MS 360000
#endif

namespace service {
namespace {
constexpr int kTickMs = 1000;
}  // namespace

ServiceHealth::ServiceHealth(const replication::Replicator& replicator) : replicator_(replicator)
{
    if (const auto interval = SystemdNotify::watchdogInterval(); interval && notify_.enabled())
        watchdog_ =
            std::make_unique<Watchdog>(notify_, *interval, std::chrono::milliseconds(REPLICADORD_STALL_LIMIT_MS));
    // The timer turns in the event loop and wherever a cycle lets events run.
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
    tick_.start();
}

ServiceHealth::~ServiceHealth() = default;

void ServiceHealth::started()
{
    publish();
    notify_.ready();
}

void ServiceHealth::tick()
{
    Watchdog::alive();
    if (sincePublished_.isValid() && sincePublished_.elapsed() >= kLongCycleMs &&
        replicator_.tracker().state().cycleRunning)
        publish();
}

void ServiceHealth::publish()
{
    sincePublished_.start();
    replication::ReplicationState state = replicator_.tracker().state();
    state.pid = QCoreApplication::applicationPid();
    state.intervalMs = intervalMs_;
    state.originPlainText = originPlainText_;
    state.destinationPlainText = destinationPlainText_;
    notify_.status(replication::stateSummary(state).toStdString());
    if (!monitoring_.stateFile.empty())
        writeReported(monitoring_.stateFile, [&] { writeStateFile(monitoring_.stateFile, state); });
    if (!monitoring_.metricsFile.empty())
        writeReported(monitoring_.metricsFile, [&] { writeMetricsFile(monitoring_.metricsFile, state); });
}

void ServiceHealth::writeReported(const std::filesystem::path& path, const std::function<void()>& write)
{
    try {
        write();
        reportedFailures_.erase(path);
    } catch (const std::exception& error) {
        std::string& reported = reportedFailures_[path];
        if (reported != error.what())
            logLine(QString::fromUtf8(error.what()), Priority::Error);
        reported = error.what();
    }
}

}  // namespace service
