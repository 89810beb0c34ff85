#pragma once

#include "apply/kept_window_reads.h"
#include "db/connection.h"
#include "db/field_info.h"
#include "db/value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// The origin's rows of a window's keys for one table and key column, in one read: every
// row whose key column equals one of the keys, each told which keys it equals. The server
// compares, as it does for a change read alone (`K = ?`), so keys equal under the column's
// collation ('abc' and 'ABC', 'a' and 'a ') share their rows, and a key that names only the
// first column of a two-column key pulls all the rows it matches.
struct WindowRows {
    std::vector<db::FieldInfo> fields;            // the table's columns, as `select *` gives them
    std::vector<std::vector<db::Value>> rows;     // in the read's order
    std::vector<std::vector<std::size_t>> ofKey;  // per key: its rows' indexes, in that order
    bool byKept = false;                          // read by a kept statement (KeptWindowReads)

    // The rows of key `key`, their values copied.
    std::vector<std::vector<db::Value>> rowsOf(std::size_t key) const;
};

// Reads them with `keys` bound as they are (typed, never spliced into the text). Nothing when
// the rows take more than `byteLimit` bytes: those changes are copied one at a time,
// streamed, as a large row always is. Throws the origin's error as db::DbError.
// With `kept`, by the read kept for the table where there is one (one execution, no
// preparation), its keys padded to one of a few sizes; when it fails, or its columns' types
// and the catalogue disagree, the rows are read afresh. The caller settles rows a kept read
// gave against the destination (KeptWindowReads::settle) before writing them.
std::optional<WindowRows> readWindowRows(db::Connection& origem, const std::string& table, const std::string& keyColumn,
                                         const std::vector<db::Value>& keys, std::size_t byteLimit,
                                         KeptWindowReads* kept = nullptr);

// The statement the read runs, with "?" for the keys (two markers per key), after two for
// the table and the column when the keys are all whole numbers. It reads every column of the
// table, or those `columns` names.
std::string windowRowsQuery(const std::string& table, const std::string& keyColumn, std::size_t keys, bool wholeNumbers,
                            const std::vector<std::string>* columns = nullptr);

// The keys a kept read takes for `keys`: the next of a few sizes, so that the statement's
// text repeats from window to window; none beyond a window's records, read afresh each time.
std::optional<std::size_t> keptReadSize(std::size_t keys);

}  // namespace replication
