#pragma once

#include <QString>

namespace service {

// How much a line matters, as the journal ranks it (syslog levels).
// Notice: the engine's lines that need nothing done; Info: the service's own comings and goings.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Writes one line to standard error: local date and time, a blank, the text as
// text::visibleLine shows it, so that one message stays one line in the journal and a
// server's text can neither forge another line nor drive a terminal. When standard error
// is the journal, the line starts with its priority ("<3>"), which the journal takes off
// and keeps, so that `journalctl -p err` finds the errors; a terminal or a file never
// sees the prefix.
void logLine(const QString& text, Priority priority = Priority::Info);

// "<N>" when `fd` is the stream JOURNAL_STREAM names (its device:inode), else empty.
QByteArray priorityPrefix(Priority priority, int fd);

}  // namespace service
