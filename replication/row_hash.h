#pragma once

#include "replication/table_structure.h"

#include <string>

namespace replication {

// The SQL of one row's fingerprint: the MD5, as 32 hex digits, of a text that holds every
// written column's exact stored value. For each column, in the origin's column order, two
// fields joined by '#': ISNULL(column) ("1" for NULL, "0" otherwise) and, for a value, a
// text that only that value gives:
//   strings, binary strings, ENUM, SET, JSON, BIT, spatial: HEX of the stored bytes (every
//     byte, so letter case and trailing spaces count; '' is an empty field, NULL none);
//   whole numbers, DECIMAL, YEAR, DOUBLE: the number's own text (DECIMAL keeps its scale,
//     DOUBLE prints as its shortest exact form);
//   FLOAT: the float widened to a double, which prints every bit of it (a FLOAT printed
//     as such drops digits, 1.0000001 and 1.0000002 both read "1");
//   DATE, DATETIME, TIME: the text with every stored fractional digit;
//   TIMESTAMP: UNIX_TIMESTAMP, the instant itself, whatever time zone the session has.
// None of these texts holds a '#', and a NULL adds one field where a value adds two, so the
// joined text decodes back to the values: different rows give different texts.
// Generated columns are left out: the server computes them, and copies carry the others.
std::string rowHashExpression(const TableStructure& structure);

}  // namespace replication
