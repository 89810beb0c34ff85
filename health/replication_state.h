#pragma once

#include "role/replication_role.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace replication {

// A change record that failed in the last cycles that tried it.
struct FailingRecord {
    QString id;
    QString tabela;
    QString error;   // the text of its latest failure
    int cycles = 0;  // cycles in a row in which it failed
    QDateTime firstFailure;
    QString loggedError;  // the text its lines were last written with
};

// What an administrator watches: how far behind the destination is, whether cycles end
// well, who replicates, which records are stuck. The engine keeps it (StateTracker); the
// window and the service show it, and the service hands it to other processes as JSON.
struct ReplicationState {
    QDateTime startedAt;  // when this copy started replicating
    QDateTime takenAt;    // when this picture of the state was taken
    // The process that keeps this state and the interval at which it writes it again (0:
    // not known); a reader tells from them whether the state is still being kept.
    std::int64_t pid = 0;
    std::int64_t intervalMs = 0;
    // Pending records of the change log and the age of the oldest of them, as counted at
    // the end of the last cycle; the age only when the change log has its time column.
    std::optional<std::int64_t> backlog;
    std::optional<double> oldestPendingSeconds;
    QDateTime backlogCountedAt;
    bool cycleRunning = false;
    QDateTime lastCycleStarted;
    QDateTime lastCycleEnded;
    double lastCycleSeconds = 0;
    QDateTime lastSuccess;       // end of the last cycle that ended without failure
    QString lastCycleFailure;    // why the last cycle failed; empty when it did not
    QDateTime lastCarried;       // when the last change was carried
    std::uint64_t carried = 0;   // changes carried since start
    std::uint64_t failures = 0;  // failed attempts to carry a change since start
    std::optional<RoleHolder> role;
    // Whether each side's last session was opened without TLS (plain text, which TLS=pedido
    // accepts when the server offers none); not known before a session opened.
    std::optional<bool> originPlainText, destinationPlainText;
    std::vector<FailingRecord> failing;  // oldest first failure first
};

QJsonObject toJson(const ReplicationState& state);
// The state of toJson; what is missing or malformed stays at its empty value.
ReplicationState stateFromJson(const QJsonObject& json);

}  // namespace replication
