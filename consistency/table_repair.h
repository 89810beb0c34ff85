#pragma once

#include "db/connection.h"
#include "apply/row_copy.h"
#include "consistency/gated_destination.h"
#include "consistency/table_verifier.h"
#include "consistency/verify_report.h"

#include <functional>
#include <string>
#include <vector>

namespace replication {

// Brings a table of the destination to the origin's state, key by key: verifies it, and in
// every chunk that differs deletes the extra rows, inserts the missing ones and rewrites the
// different ones, through the engine's own delete and row copy (values bound exactly as
// read); equal rows are not touched. Then compares the keys it wrote once more: the chunks
// were found equal in every other row, and a write changes only the row it names. A table
// whose foreign keys refer to itself is verified whole again instead, since a delete may
// cascade to other rows of it.
//
// It writes the destination itself instead of adding change-log records, and therefore must
// hold the one-writer role: no cycle runs meanwhile, so no change is carried between the
// repair's read of an origin row and its write of it (which could leave an older row behind
// with nothing left in the log to correct it). A change that arrives for the same key during
// the repair stays in the change log and is carried after it, copying the origin's row as it
// is then; a record is needed for nothing the repair writes, and none is lost.
class TableRepair {
public:
    // `confirmRole` throws when the role is lost. It is asked before every statement on the
    // destination and right before each chunk's COMMIT: a chunk's deletes and writes are one
    // transaction, rolled back when the role lapses in its middle.
    // `reading`: sessions that only read, for the verifications (TableVerifier); every write
    // goes through `destino`.
    TableRepair(db::Connection& origem, db::Connection& destino, VerifyOptions options,
                std::function<void()> confirmRole, ReadingSessions reading = {});

    // Every chunk's transaction carries `fence` (armed with the role's generation), which the
    // destination refuses once a newer holder of the role has written there.
    void fenceWith(DestinationFence* fence) { fence_ = fence; }

    // The report of the verification after the repair, with the rows the repair wrote.
    TableReport repair(const std::string& table);

private:
    void fix(GatedDestination& destination, const std::string& table, const TableKey& key,
             const RowDifferences& differences, TableReport& report);
    bool referencesItself(const std::string& table);

    db::Connection& origem_;
    db::Connection& destino_;
    VerifyOptions options_;
    std::function<void()> confirmRole_;
    DestinationFence* fence_ = nullptr;
    ReadingSessions reading_;
    RowCopy rowCopy_;
    std::vector<KeyValues> written_;
};

}  // namespace replication
