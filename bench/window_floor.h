#pragma once

// The windowed drain's floor: the least a window of the change log can cost on the client
// library alone, each side's statements of a window sent as one multi-statement text in one
// round trip. What the engine's windows are held against on the slow link.

#include "direct_client.h"

#include <string>
#include <vector>

namespace bench {

// A table of the floor's change log and the integer column its records name first (the
// key, or a two-column key's first column).
struct FloorTable {
    std::string name;
    std::string keyColumn;
};

// Drains the change log `replicacaodb` of `origem` into `destino` in windows of `window`
// records, one round trip per side per window. On the origin: the previous window's records
// deleted by their exact ids, the next window's bound, its records, and every table's rows of
// the keys its records name, read by `key IN (the window's keys)`. On the destination, in one
// transaction: each table's rows of those keys deleted and the origin's rows of them inserted
// (keys coalesced: the destination ends equal to the origin for every key the window names).
// Both sessions must take several statements in one text. The records carried; throws
// std::runtime_error on any failure.
unsigned long long windowFloor(Session origem, Session destino, const std::vector<FloorTable>& tables, unsigned window);

}  // namespace bench
