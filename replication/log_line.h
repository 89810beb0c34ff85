#pragma once

#include <QString>

#include <string_view>

namespace replication {

// A text as one line of the message log: a change record can carry line breaks into
// a table or column name, and from there into an error text, which must not pass for
// lines of their own. Control characters and the Unicode line breaks are written as
// visible escapes (\n, \r, \t, \xHH, \u2028...); everything else stays as it is.
QString logLine(std::string_view text);

}  // namespace replication
