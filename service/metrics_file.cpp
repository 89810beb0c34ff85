/*
 * Renders the replication state as metrics in the Prometheus text format and hands the text to the
 * atomic file writer. Values that may be unknown travel as optionals, and metric() leaves out a
 * metric without a value, so a reader can tell unknown from 0. Every name starts with the same
 * prefix, which is also how isMetricsText() recognises an earlier file.
 */
#include "service/metrics_file.h"

#include "service/atomic_file.h"

#include <optional>
#include <string_view>

namespace service {
namespace {

// Numbers in the C locale, whatever the user's decimal separator.
QByteArray number(double value) { return QByteArray::number(value, 'g', 15); }

// Writes three lines per metric: with a backlog of 12 the last is "replicador_backlog_records 12",
// after its HELP and TYPE lines.
void metric(QByteArray& text, const char* name, const char* type, const char* help, std::optional<double> value)
{
    if (!value)
        return;
    text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' ' +
            number(*value) + '\n';
}

// Keeps three cases apart: true gives 1, false gives 0, and unknown stays empty.
std::optional<double> flag(const std::optional<bool>& value)
{
    return value ? std::optional<double>(*value ? 1 : 0) : std::nullopt;
}

std::optional<double> seconds(const QDateTime& at)
{
    if (!at.isValid())
        return std::nullopt;
    // The fraction survives number(): 1700000000123 ms becomes 1700000000.123, 13 digits of the 15
    // it prints.
    return static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0;
}

// A metrics file written by this program: it starts with the help line of one of its metrics.
bool isMetricsText(std::string_view content) { return content.starts_with("# HELP replicador_"); }

}  // namespace

QByteArray metricsText(const replication::ReplicationState& state)
{
    QByteArray text;
    metric(text, "replicador_backlog_records", "gauge", "Change-log records pending at the end of the last cycle.",
           state.backlog ? std::optional<double>(static_cast<double>(*state.backlog)) : std::nullopt);
    metric(text, "replicador_oldest_pending_seconds", "gauge",
           "Age of the oldest pending change-log record (needs the column criado).", state.oldestPendingSeconds);
    metric(text, "replicador_changes_carried_total", "counter", "Changes carried to the destination since start.",
           static_cast<double>(state.carried));
    metric(text, "replicador_changes_failed_total", "counter", "Failed attempts to carry a change since start.",
           static_cast<double>(state.failures));
    metric(text, "replicador_failing_records", "gauge", "Change-log records whose last attempt failed.",
           static_cast<double>(state.failing.size()));
    metric(text, "replicador_last_success_timestamp_seconds", "gauge",
           "When the last cycle that ended without failure ended (Unix time).", seconds(state.lastSuccess));
    // An empty failure text means success, but it is also empty before the first cycle has ended;
    // the valid end time tells the two apart.
    metric(text, "replicador_last_cycle_failed", "gauge", "1 when the last cycle ended in failure.",
           state.lastCycleEnded.isValid() ? std::optional<double>(state.lastCycleFailure.isEmpty() ? 0 : 1)
                                          : std::nullopt);
    // 0 means the role's state is known and it is not this copy's; with no known state the metric
    // is absent.
    metric(text, "replicador_role_held", "gauge", "1 while this copy holds the replication role.",
           state.role ? std::optional<double>(state.role->mine ? 1 : 0) : std::nullopt);
    metric(text, "replicador_origin_plain_text", "gauge",
           "1 while the origin's session was opened without TLS (the server offers none).",
           flag(state.originPlainText));
    metric(text, "replicador_destination_plain_text", "gauge",
           "1 while the destination's session was opened without TLS (the server offers none).",
           flag(state.destinationPlainText));
    metric(text, "replicador_cycle_duration_seconds", "gauge", "Duration of the last polling cycle.",
           state.lastCycleEnded.isValid() ? std::optional<double>(state.lastCycleSeconds) : std::nullopt);
    return text;
}

void writeMetricsFile(const std::filesystem::path& path, const replication::ReplicationState& state)
{
    // Mode 0644 lets other accounts read the file, such as a collector that runs under its own.
    writeFileAtomically(path, metricsText(state), {"the metrics file", 0644, isMetricsText});
}

}  // namespace service
