/*
 * Decodes both UTF-8 names to UTF-16 before comparing, since folding single bytes would miss
 * letters like "Ç".
 */
#include "text/names.h"

#include <QString>

namespace text {
namespace {

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

bool sameName(std::string_view a, std::string_view b)
{
    return fromUtf8(a).compare(fromUtf8(b), Qt::CaseInsensitive) == 0;
}

}  // namespace text
