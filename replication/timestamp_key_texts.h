#pragma once

#include "db/connection.h"
#include "replication/change_record.h"

#include <QString>

#include <map>
#include <utility>

namespace replication {

// A change's key as the origin's triggers logged it is text written in the zone of the session
// that changed the row: for a TIMESTAMP key, wall-clock time of the origin's own zone (its
// sessions keep the server's zone unless they set another). The program's sessions read and
// write TIMESTAMPs in UTC, so such a key's text is turned into UTC on the origin before it is
// looked up there or deleted on the destination; every other key's text is used as logged.
class TimestampKeyTexts {
public:
    explicit TimestampKeyTexts(db::Connection& origem) : origem_(origem) {}

    // Forgets the key columns' types: each cycle asks afresh, tables may have changed meanwhile.
    void forget() { timestamp_.clear(); }
    // `record` with the texts of its TIMESTAMP keys in UTC. Throws the origin's failure
    // (OriginFailure).
    ChangeRecord inSessionZone(const ChangeRecord& record);

private:
    bool isTimestamp(const QString& table, const QString& column);
    QString inUtc(const QString& text);

    db::Connection& origem_;
    std::map<std::pair<QString, QString>, bool> timestamp_;  // (table, column), as logged
};

}  // namespace replication
