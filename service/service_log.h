#pragma once

#include <QString>

namespace service {

// Writes one line to standard error: local date and time, a blank, the text as
// text::visibleLine shows it, so that one message stays one line in the journal and a
// server's text can neither forge another line nor drive a terminal.
void logLine(const QString& text);

}  // namespace service
