#pragma once

#include "db/connection.h"
#include "consistency/key_chunks.h"
#include "apply/row_copy.h"
#include "consistency/verify_report.h"

#include <functional>
#include <string>

namespace replication {

// Copies every row of an origin table into the destination, chunk by chunk in primary-key
// order, through the bulk row copy (creating the destination table when it is missing).
// Rows the destination has already are kept as they are (the copy appends), and counted.
// Each chunk's rows and the load's position (LoadPosition) are committed together, and only
// while the role still holds; a load started again resumes after the last committed chunk.
//
// Changes keep flowing meanwhile: the load holds the one-writer role, so no cycle runs, and
// every change made during the load waits in the change log; carried afterwards, each one
// copies the origin's row as it is then, over whatever the load wrote. So after the load and
// that backlog the destination equals the origin.
class TableLoad {
public:
    // `confirmRole` throws when the role is lost. It is asked before every statement on the
    // destination and right before each chunk's COMMIT; a chunk it stops is rolled back.
    TableLoad(db::Connection& origem, db::Connection& destino, ChunkSizing sizing, std::function<void()> confirmRole);

    // Every chunk's transaction carries `fence` (armed with the role's generation), which the
    // destination refuses once a newer holder of the role has written there.
    void fenceWith(DestinationFence* fence) { fence_ = fence; }

    TableReport load(const std::string& table);

private:
    db::Connection& origem_;
    db::Connection& destino_;
    ChunkSizing sizing_;
    std::function<void()> confirmRole_;
    DestinationFence* fence_ = nullptr;
    RowCopy rowCopy_;
};

}  // namespace replication
