/*
 * Logs one line when the role row's holder is judged forged, and keeps that row's mark so that
 * later cycles finding the same mark stay silent.
 */
#include "replication/forged_lease_warning.h"

#include "health/forged_lease.h"
#include "view/log_line.h"
#include "view/side_text.h"

namespace replication {

void ForgedLeaseWarning::tell(ReplicationView& view, const std::optional<RoleHolder>& holder, const RoleTiming& timing,
                              const db::Connection& origem)
{
    if (!holder || !isForgedLease(*holder, timing)) {
        // With the mark forgotten, the same forged value is told again if it returns after a cycle
        // with no holder or a sound one.
        toldMark_.clear();
        return;
    }
    if (holder->mark == toldMark_)
        return;
    toldMark_ = holder->mark;
    const std::string named = shownRoleHolder(*holder);
    view.appendLog(sideMessage(
        origem, logLine("a linha de replicador_papel nomeia " + named + ", mas expira daqui a " +
                        std::to_string(holder->expiresIn.count()) + " s, mais que um lease (" +
                        std::to_string(timing.lease.count()) +
                        " s): nenhuma cópia a escreveu assim (forjada ou danificada). Ela não vale como papel: esta"
                        " cópia o toma quando a linha ficar um lease sem mudar; veja quem escreve nessa tabela.")));
}

}  // namespace replication
