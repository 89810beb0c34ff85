#pragma once

#include "db/connection.h"
#include "consistency/session_pair.h"
#include "apply/table_key.h"

#include <cstdint>
#include <string>
#include <vector>

namespace replication {

// The keys in which the two sides of some rows differ: rows only the origin has (missing on
// the destination), rows only the destination has (extra), rows both have with other values
// (different). Each list in the origin's key order (extra: the destination's). With the rows
// each side had.
struct RowDifferences {
    std::vector<KeyValues> missing;
    std::vector<KeyValues> extra;
    std::vector<KeyValues> different;
    std::uint64_t originRows = 0;
    std::uint64_t destinationRows = 0;

    bool empty() const { return missing.empty() && extra.empty() && different.empty(); }
    std::size_t size() const { return missing.size() + extra.size() + different.size(); }
};

// Compares the rows of `table` that meet `condition` key by key, by their fingerprints
// (`fingerprint`: the SQL of one row's, row_hash.h), both servers asked at once. Holds the
// keys and fingerprints of those rows only.
RowDifferences compareRows(db::Connection& origem, db::Connection& destino, const std::string& table,
                           const TableKey& key, const std::string& fingerprint, const std::string& condition);
// The same for several chunks at once, `conditions[i]` on `pairs[i]`, every server sending at once.
std::vector<RowDifferences> compareRows(const SessionPairs& pairs, const std::string& table, const TableKey& key,
                                        const std::string& fingerprint, const std::vector<std::string>& conditions);

}  // namespace replication
