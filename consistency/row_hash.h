#pragma once

#include "apply/table_structure.h"

#include <string>

namespace replication {

// The SQL of one row's fingerprint: the SHA1, as 40 hex digits, of a byte string that holds
// every written column's exact stored value. The fields, in the origin's column order, are
// joined by '#' with a binary separator, which makes the whole text binary: every column's
// bytes go in as stored, whatever its character set, and nothing is converted. Per column:
//   strings, binary strings, ENUM, SET: the byte length, then the bytes themselves (so letter
//     case and trailing spaces count, and a '#' inside them is skipped by its length);
//   whole numbers, DECIMAL, YEAR: the number's own text (DECIMAL keeps its scale);
//   FLOAT, DOUBLE: the value's IEEE bits, as the 25 bytes of POINT(value, 0), whose layout
//     both servers fix (SRID, byte order, type, then the 8 bytes of each double; a FLOAT
//     widens to a double exactly). Printing a double as its shortest exact text would say
//     the same and costs the server several times as much;
//   DATE, DATETIME, TIME: the text with every stored fractional digit;
//   TIMESTAMP: UNIX_TIMESTAMP, the instant itself, whatever time zone the session has;
//   JSON, BIT, spatial and any other type: HEX of the stored value;
// and a NULL, in any column, the one field "N" in place of all of that column's fields. A
// column declared NOT NULL on both sides (`destination`: the destination's structure) can
// hold no NULL on either, and goes without that marker: its fields are always there.
// No number, date or hex text holds a '#' or is "N", a string's length says where its bytes
// end, and a point is always 25 bytes that start with a zero byte, so the text reads back
// field by field to the values: different rows give different texts ('' is "0" and an empty
// field, NULL is "N"). SHA1, not MD5: the servers compute it several times faster, and it
// is as good at telling rows apart.
// Only the columns a copy writes go in: those of the origin that the destination has as
// plain columns. One the destination computes is left out (the copy never writes it, and
// its formula may differ from the origin's); one computed only on the origin is in, since
// the copy writes its values into the destination's plain column. Columns of one side only
// are not compared (the verification names them).
std::string rowHashExpression(const TableStructure& structure, const TableStructure& destination);

// What the rows of a chunk are compared by, one by one, once its sums or its neighbour's
// differed. `quick`: the CRC32 of the same byte string, 32 bits that no change of up to 32
// consecutive bits leaves alike, and otherwise alike by a chance of 2^-32, the same chance
// as a chunk's sums have; it saves the server a fifth of the work on such a chunk. `strong`:
// 60 bits of the row's SHA1, for the rare chunk whose sums differ while the quick
// fingerprints do not, and for keys compared one by one.
struct RowFingerprints {
    std::string quick;
    std::string strong;
};
RowFingerprints rowFingerprints(const TableStructure& structure, const TableStructure& destination);

}  // namespace replication
