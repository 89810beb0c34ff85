#pragma once

#include <optional>
#include <string>

namespace replication {

// A TIMESTAMP key as the origin's triggers log it is text written in the zone of the session
// that changed the row: wall-clock time of the origin's own zone (its sessions keep the
// server's zone unless they set another). This program's sessions read and write TIMESTAMPs
// in UTC, so such a text names its row only once turned into UTC, on the origin, by the SQL
// this gives for `loggedText` (an SQL expression: a placeholder or a column). It is the
// instant's text in UTC, or NULL for a text that is no time (which then stays as logged and
// matches what it matches). With `fractionDigits`, the text has that many digits after the
// seconds, as the server sends a TIMESTAMP of that precision; without, the fraction is the
// server's choice (all six for a column), which compares alike as a time but not as text.
// The server's own zone is used: a numeric zone or SYSTEM needs no time-zone tables.
//
// A local time in the hour repeated when a zone leaves summer time names two instants, and
// the logged text cannot tell which one its row had: the server takes one of them (MariaDB
// the earlier), so a change of a row at the other instant names a key that is not its own.
// The cycle then carries (for a delete: removes from the destination) the row at the instant
// taken, and verify does not count the changed row's key as pending. Only SYSTEM or a named
// zone has such an hour; a numeric zone has none.
std::string loggedTimestampInUtc(const std::string& loggedText, std::optional<int> fractionDigits = std::nullopt);

}  // namespace replication
