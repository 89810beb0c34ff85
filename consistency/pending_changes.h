#pragma once

#include "db/connection.h"
#include "apply/table_key.h"
#include "apply/table_structure.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// The change-log records of one table that are still waiting to be carried, as the verifier
// sees them: a key is pending while a record names it. A record names a key when its `campo`
// is one of the key's columns and its `dados` is that column's value (a record of a
// two-column key names every row with that first column); a record whose `campo` is not a
// key column may concern any row, so it names every key.
//
// A TIMESTAMP key's `dados` is wall-clock time of the origin's zone while the key is read in
// UTC: it is compared as the instant it names, turned into UTC on the origin as the cycle
// turns it. A change logged in the hour a zone repeats when it leaves summer time may name the
// other of the two instants: a row at that one is not taken for pending, and is reported as
// different if it differs twice while its change waits.
class PendingChanges {
public:
    // `origin`: the table's columns on the origin, which tell the TIMESTAMP keys.
    PendingChanges(db::Connection& origem, std::string table, TableKey key, const TableStructure& origin);

    // Reads the table's records anew.
    void read();
    bool names(const KeyValues& key) const;
    // The highest id among the records that name one of `keys`; nothing when none does.
    std::optional<std::uint64_t> lastNaming(const std::vector<KeyValues>& keys) const;
    // Waits until no record of the table up to `lastId` is left (the cycle carried them),
    // checking every `every` until `deadline`; false when the deadline came first.
    bool awaitCarried(std::uint64_t lastId, std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds every) const;

private:
    struct Record {
        std::uint64_t id;
        std::optional<std::size_t> keyColumn;  // none: not a key column, names every key
        std::string dados;
    };

    db::Connection& origem_;
    std::string table_;
    TableKey key_;
    std::vector<std::optional<int>> timestampDigits_;  // per key column: a TIMESTAMP's fraction digits
    std::vector<Record> records_;
};

}  // namespace replication
