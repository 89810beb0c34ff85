#pragma once

#include <QString>

#include <string_view>

namespace replication {

// A UTF-8 text as one line of the message log (text::visibleLine): a change record can
// carry line breaks into a table or column name, and from there into an error text,
// which must not pass for lines of their own. Cut at text::kLongestShownText.
QString logLine(std::string_view text);

}  // namespace replication
