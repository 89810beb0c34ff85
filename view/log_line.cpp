/*
 * Escapes the bytes before converting to QString, so invalid UTF-8 stays readable as hex.
 */
#include "view/log_line.h"

#include "text/visible_line.h"

namespace replication {

QString logLine(std::string_view text) { return QString::fromStdString(text::visibleLine(text)); }

}  // namespace replication
