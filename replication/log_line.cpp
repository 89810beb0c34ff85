/*
 * Decodes UTF-8 text and rebuilds it one UTF-16 unit at a time, replacing those that breaksLines()
 * picks with the visible text escaped() gives.
 */
#include "replication/log_line.h"

namespace replication {
namespace {

QString escaped(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    // Two hex digits are enough below 0x100: 0x1B becomes \x1b, while 0x2028 goes on to the
    // four-digit form.
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
}

// The second range takes in DEL and the C1 controls, among them 0x85, the next-line character.
bool breaksLines(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

QString logLine(std::string_view text)
{
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString line;
    line.reserve(whole.size());
    for (const QChar c : whole) {
        if (breaksLines(c.unicode()))
            line += escaped(c.unicode());
        else
            line += c;
    }
    return line;
}

}  // namespace replication
