#pragma once

#include "db/connection.h"
#include "consistency/session_pair.h"

#include <cstdint>
#include <string>
#include <vector>

namespace replication {

// One side's sum of a chunk: its row count and the exclusive or of every row's fingerprint
// (row_hash.h) folded to 32 bits. It does not depend on the order the server reads the rows
// in; a chunk whose rows differ has other sums but by a chance of 2^-32, and the rows of a
// chunk found different are compared by their whole fingerprints.
struct ChunkSum {
    std::uint64_t rows = 0;
    std::string sum;  // decimal digits; "0" for no rows

    bool operator==(const ChunkSum&) const = default;
};

struct ChunkSums {
    ChunkSum origin;
    ChunkSum destination;
    bool equal() const { return origin == destination; }
};

// The statement that sums the rows of `table` that meet `condition`.
std::string chunkSumQuery(const std::string& table, const std::string& rowHash, const std::string& condition);

// Runs `sqls[i]` on both servers of `pairs[i]`, every query sent before any answer is read,
// and reads the sums. Plain SELECTs: consistent, non-locking reads.
std::vector<ChunkSums> chunkSums(const SessionPairs& pairs, const std::vector<std::string>& sqls);

}  // namespace replication
