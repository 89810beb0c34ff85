#pragma once

#include "replication/table_structure.h"

#include <string>

namespace replication {

// The SQL of one row's fingerprint: the SHA1, as 40 hex digits, of a byte string that holds
// every written column's exact stored value. The fields, in the origin's column order, are
// joined by '#' with a binary separator, which makes the whole text binary: every column's
// bytes go in as stored, whatever its character set, and nothing is converted. Per column:
//   strings, binary strings, ENUM, SET: the byte length, then the bytes themselves (so letter
//     case and trailing spaces count, and a '#' inside them is skipped by its length);
//   whole numbers, DECIMAL, YEAR, DOUBLE: the number's own text (DECIMAL keeps its scale,
//     DOUBLE prints as its shortest exact form);
//   FLOAT: the float widened to a double, which prints every bit of it (a FLOAT printed
//     as such drops digits, 1.0000001 and 1.0000002 both read "1");
//   DATE, DATETIME, TIME: the text with every stored fractional digit;
//   TIMESTAMP: UNIX_TIMESTAMP, the instant itself, whatever time zone the session has;
//   JSON, BIT, spatial and any other type: HEX of the stored value;
// and a NULL, in any column, the one field "N" in place of all of that column's fields. A
// column declared NOT NULL on both sides (`destination`: the destination's structure) can
// hold no NULL on either, and goes without that marker: its fields are always there.
// No number, date or hex text holds a '#' or is "N", and a string's length says where its
// bytes end, so the text reads back field by field to the values: different rows give
// different texts ('' is "0" and an empty field, NULL is "N"). SHA1, not MD5: the servers
// compute it several times faster, and it is as good at telling rows apart.
// Generated columns are left out: the server computes them, and copies carry the others.
std::string rowHashExpression(const TableStructure& structure, const TableStructure& destination);

}  // namespace replication
