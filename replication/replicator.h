#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "db/value.h"
#include "replication/change_log.h"
#include "replication/change_record.h"
#include "replication/origin_lock.h"
#include "replication/replication_view.h"
#include "replication/row_copy.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace replication {

// The replication engine: reads the change log of `Origem` and carries each change to
// `Destino`. Owned by the window for the whole run; it talks to the window only
// through the ReplicationView it is handed.
class Replicator {
public:
    Replicator(db::Connection& origem, db::Connection& destino);

    // One polling cycle after the timer is off: stamps lblVerificacao, lets events run once,
    // then, while the origin session holds the origin lock (OriginLock), reads the change
    // log and applies every record in `id` order. Stops before the next record once the
    // view asks the program to end or either connection was configured anew. Throws when
    // the cycle itself fails (change log unreadable, a column missing, a record not
    // removable).
    void runCycle(ReplicationView& view);

    // Applies one change record; its failures go to the message log, except a failure to
    // remove the applied record, which is thrown.
    void Replicar(ReplicationView& view, const QString& tabela, const QString& campo, const QString& acao,
                  const QString& dado, const QString& id, const QString& campo2, const QString& dado2);

    // Counts one transmitted change and refreshes its two status lines.
    void Transmissao(ReplicationView& view);

    std::int32_t registro() const { return registro_; }

    // The pause before each change: 1000 ms in the program; tests and benchmarks shorten it.
    void setPause(std::chrono::milliseconds pause) { pause_ = pause; }
    // Records read from the change log at a time; tests make it small.
    void setWindowSize(std::size_t records) { changeLog_.setWindowSize(records); }

private:
    enum class Outcome { Skipped, Failed, Applied };
    // The configuration generations of `Origem` and `Destino`.
    using Configurations = std::pair<std::uint64_t, std::uint64_t>;
    Configurations configurations() const;
    bool holdOriginLock(ReplicationView& view);
    Outcome apply(ReplicationView& view, const ChangeRecord& record);
    void reconnectDestination(ReplicationView& view);
    void copyRows(ReplicationView& view, const ChangeRecord& record, const std::string& sql,
                  const std::vector<db::Value>& parameters);
    void runDelete(const std::string& sql, const std::vector<db::Value>& parameters);

    db::Connection& origem_;
    db::Connection& destino_;
    ChangeLog changeLog_;
    OriginLock originLock_;
    RowCopy rowCopy_;
    std::int32_t registro_ = 0;
    std::chrono::milliseconds pause_{1000};
};

}  // namespace replication
