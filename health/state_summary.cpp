/*
 * Builds the status line from a ReplicationState by collecting the parts that apply and joining
 * them with "; ". The part on the last success is added in either form, so the line is never
 * empty.
 */
#include "health/state_summary.h"

#include "health/forged_lease.h"
#include "view/date_time_text.h"

#include <QStringList>

namespace replication {
namespace {

// Units are cut, not rounded, and each is kept until two of the next are full: 119 gives "119 s",
// 120 gives "2 min", 7199 gives "119 min" and 7200 gives "2 h".
QString age(double seconds)
{
    const auto whole = static_cast<qint64>(seconds);
    if (whole < 120)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 2 * 3600)
        return QStringLiteral("%1 min").arg(whole / 60);
    if (whole < 2 * 86400)
        return QStringLiteral("%1 h").arg(whole / 3600);
    return QStringLiteral("%1 dias").arg(whole / 86400);
}

// The caller checks that backlog holds a value. The age is left out when nothing is pending.
QString backlogPart(const ReplicationState& state)
{
    QString part = QStringLiteral("Pendentes: %1").arg(*state.backlog);
    if (*state.backlog > 0 && state.oldestPendingSeconds)
        part += QStringLiteral(", o mais antigo há ") + age(*state.oldestPendingSeconds);
    return part;
}

}  // namespace

QString stateSummary(const ReplicationState& state)
{
    QStringList parts;
    if (state.backlog)
        parts << backlogPart(state);
    // Tested first, so a forged row is not also reported as another copy's.
    if (state.role && isForgedLease(*state.role))
        parts << QStringLiteral("linha do papel forjada ou danificada");
    else if (state.role && !state.role->mine && !state.role->host.empty())
        parts << QStringLiteral("replicado por outra cópia");
    if (const auto failing = state.failing.size(); failing > 0)
        parts << (failing == 1 ? QStringLiteral("1 registro falhando")
                               : QStringLiteral("%1 registros falhando").arg(failing));
    if (!state.lastCycleFailure.isEmpty())
        parts << QStringLiteral("último ciclo falhou");
    parts << (state.lastSuccess.isValid()
                  ? QStringLiteral("último ciclo sem falha ") + dateTimeText(state.lastSuccess.toLocalTime())
                  : QStringLiteral("nenhum ciclo sem falha ainda"));
    return parts.join(QStringLiteral("; "));
}

}  // namespace replication
