#pragma once

#include <QString>

namespace service {

// Writes one line to standard error: local date and time, a blank, the text. Line breaks
// and other control characters in the text are shown escaped ("\n", "\x1b"), so that one
// message stays one line in the journal and a server's text cannot forge another.
void logLine(const QString& text);

// The text of logLine without the time: what the journal gets after the stamp.
QString oneLine(const QString& text);

}  // namespace service
