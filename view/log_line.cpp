#include "view/log_line.h"

#include "text/visible_line.h"

namespace replication {

QString logLine(std::string_view text)
{
    return text::visibleLine(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace replication
