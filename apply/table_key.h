#pragma once

#include "apply/table_structure.h"

#include <optional>
#include <string>
#include <vector>

namespace replication {

// How a key value read as text goes back into a statement without changing meaning:
// numbers as their digits, byte strings in hex, everything else as a utf8mb4 string in hex,
// which the column's own collation then compares (and which no sql_mode can misread).
enum class KeyKind { Number, Bytes, Text };

// The primary key of a table: its columns in key order and how each one's values are written.
// `byCodePoint` (per column; empty: none) marks a text column that two servers collate
// differently: ranges and orders of it then compare its text as utf8mb4 code points
// (utf8mb4_bin), one order that every server computes alike, though no index serves it.
struct TableKey {
    std::vector<std::string> columns;
    std::vector<KeyKind> kinds;
    std::vector<bool> byCodePoint;
};

// One key's values, each as the server's text protocol sends it (never NULL in a key).
using KeyValues = std::vector<std::string>;

// The key of `structure`; throws "Key fields are not defined" without a primary key.
TableKey tableKey(const std::string& table, const TableStructure& structure);

// The value as an SQL literal of its kind.
std::string keyLiteral(KeyKind kind, const std::string& value);

// "`a`, `b`": the key columns, for SELECT lists.
std::string keyColumnList(const TableKey& key);
// The key's order, for ORDER BY: the columns, each one compared by code point as such.
std::string keyOrderList(const TableKey& key);

// The rows after `after` and up to `upTo` in key order (either end open when not given);
// "TRUE" for the whole table. Spelled with OR and AND, which both servers turn into a range
// of the primary key.
std::string keyRangeCondition(const TableKey& key, const std::optional<KeyValues>& after,
                              const std::optional<KeyValues>& upTo);

// The rows with exactly these keys.
std::string keyListCondition(const TableKey& key, const std::vector<KeyValues>& keys);

// "codigo=42", "(grupo=1, nome='a b')": a key as the output shows it, on one line.
std::string keyText(const TableKey& key, const KeyValues& values);

}  // namespace replication
