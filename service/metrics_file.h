#pragma once

#include "health/replication_state.h"

#include <QByteArray>

#include <filesystem>

namespace service {

// The state as metrics in the Prometheus text format, for the node exporter's textfile
// collector: `# HELP` and `# TYPE` before each metric, counters ending in _total, times in
// seconds. A value not known yet (no backlog counted, no time column, no success) is left
// out rather than given as a number it is not.
QByteArray metricsText(const replication::ReplicationState& state);

// Replaces the file with metricsText atomically, mode 0644: the collector runs as a user
// of its own, and the file holds numbers only. What is at the path is replaced only when it
// is such a text (see writeFileAtomically).
void writeMetricsFile(const std::filesystem::path& path, const replication::ReplicationState& state);

}  // namespace service
