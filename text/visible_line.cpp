/*
 * Copies text character by character, swapping those the range checks catch for printable escapes;
 * the UTF-8 overload decodes, runs the same pass and encodes the result again.
 */
#include "text/visible_line.h"

namespace text {
namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isLineOrParagraphSeparator(char16_t c) { return c == 0x2028 || c == 0x2029; }

bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool needsEscape(char16_t c) { return isControl(c) || isLineOrParagraphSeparator(c) || isBidiControl(c); }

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
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
}

}  // namespace

QString visibleLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    // Each step sees one UTF-16 unit; surrogates (0xD800 to 0xDFFF) match no check, so emoji pairs
    // stay whole.
    for (const QChar c : text) {
        if (needsEscape(c.unicode()))
            line += escaped(c.unicode());
        else
            line += c;
    }
    return line;
}

std::string visibleLine(std::string_view utf8)
{
    return visibleLine(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).toStdString();
}

}  // namespace text
