#pragma once

#include "db/connection.h"

#include <cstdint>
#include <string>

namespace replication {

// One side's sum of a chunk: its row count and the sum of the first 64 bits of every row's
// fingerprint (row_hash.h), added as exact unsigned numbers. A sum does not depend on the
// order the server reads the rows in.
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

// Runs `sql` on both servers at once (sent to the origin and the destination before either
// answer is read) and reads both sums. A plain SELECT: a consistent, non-locking read.
ChunkSums chunkSums(db::Connection& origem, db::Connection& destino, const std::string& sql);

}  // namespace replication
