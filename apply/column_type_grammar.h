#pragma once

#include <string_view>

namespace replication {

// The texts of a table's structure that a server's catalogue gives and that go into the
// CREATE TABLE of a missing destination table. They are checked against what MariaDB and
// MySQL write there, never pasted as they come: a server, or anything between the
// program and it, could otherwise make the destination run statements of its choosing.

// A COLUMN_TYPE as the servers write it (letter case aside):
//   type       = name [ "(" arguments ")" ] { " " attribute }
//   name       = a type the servers know: "int", "varchar", "enum", "inet6", ...
//   arguments  = number { "," number }                  (at most two; none for "json", "blob"...)
//              | member { "," member }                  (enum and set only, at least one)
//   number     = 1 to 10 digits
//   member     = "'" { character | "''" | "\\" | "\0" | "\n" | "\r" } "'"
//   character  = any UTF-8 character but "'", "\", the C0 controls and DEL
//   attribute  = "unsigned" then "zerofill", each at most once (numeric types only)
// A backslash pairs only as the server writes one ("\\", "\0", "\n", "\r"), so a member
// ends at the same quote whether the destination reads backslashes as escapes or not.
bool isColumnTypeText(std::string_view type);

// A COLLATION_NAME: one or more of a-z, 0-9 and "_", as every collation is named.
bool isCollationName(std::string_view name);

// The SUB_PART of a key column, the length of a prefix key: 1 to 10 digits.
bool isKeyPrefixLength(std::string_view length);

}  // namespace replication
