#include "text/visible_line.h"

#include <optional>
#include <vector>

namespace text {
namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isLineOrParagraphSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isZeroWidth(char32_t c) { return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF; }

bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool needsEscape(char32_t c)
{
    return isControl(c) || isLineOrParagraphSeparator(c) || isBidiControl(c) || isZeroWidth(c) || isTag(c) ||
           isSurrogate(c);
}

std::string hex(unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::string escaped(char32_t c)
{
    switch (c) {
    case U'\n':
        return "\\n";
    case U'\r':
        return "\\r";
    case U'\t':
        return "\\t";
    default:
        break;
    }
    if (c < 0x100)
        return "\\x" + hex(c, 2);
    if (c < 0x10000)
        return "\\u" + hex(c, 4);
    return "\\U" + hex(c, 8);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One character of a text: its code point (none for a byte that is not UTF-8) and how
// many bytes of the text it takes.
struct Piece {
    std::optional<char32_t> code;
    std::size_t bytes = 1;
};

// The UTF-8 sequence at the start of `text`, in its shortest form and naming a scalar value.
Piece nextUtf8(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (next & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10FFFF || isSurrogate(code))
        return {};
    return {code, length};
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The text shown piece by piece. Once the shown text passes `longest` bytes it is cut back
// to the last piece after which the mark still fits, and the mark says how many bytes of
// the text are left out; a text shown whole is at most `longest` bytes, so a second pass
// never cuts it again.
class ShownText {
public:
    ShownText(std::size_t textBytes, std::size_t longest) : textBytes_(textBytes), longest_(longest) {}

    // False once the text is cut.
    bool add(const Piece& piece, unsigned char byte)
    {
        if (!piece.code)
            out_ += "\\x" + hex(byte, 2);
        else if (needsEscape(*piece.code))
            out_ += escaped(*piece.code);
        else
            appendUtf8(out_, *piece.code);
        if (out_.size() > longest_) {
            out_.resize(kept_);
            out_ += "\u2026 (" + std::to_string(textBytes_ - keptBytes_) + " bytes more)";
            return false;
        }
        readBytes_ += piece.bytes;
        if (out_.size() + kMark <= longest_) {
            kept_ = out_.size();
            keptBytes_ = readBytes_;
        }
        return true;
    }

    std::string result() && { return std::move(out_); }

private:
    // Room for "… (N bytes more)" with N of up to 20 digits.
    static constexpr std::size_t kMark = 3 + 2 + 20 + 12;

    std::string out_;
    std::size_t textBytes_;
    std::size_t longest_;
    std::size_t readBytes_ = 0;
    std::size_t kept_ = 0;
    std::size_t keptBytes_ = 0;
};

}  // namespace

std::string visibleLine(std::string_view utf8, std::size_t longest)
{
    ShownText shown(utf8.size(), longest);
    for (std::size_t at = 0; at < utf8.size();) {
        const Piece piece = nextUtf8(utf8.substr(at));
        if (!shown.add(piece, static_cast<unsigned char>(utf8[at])))
            break;
        at += piece.bytes;
    }
    return std::move(shown).result();
}

QString visibleLine(const QString& text, std::size_t longest)
{
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<std::size_t>(text.size()));
    std::size_t bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        pieces.push_back({code, utf8Length(code)});
        bytes += pieces.back().bytes;
    }
    ShownText shown(bytes, longest);
    for (const Piece& piece : pieces)
        if (!shown.add(piece, 0))
            break;
    return QString::fromStdString(std::move(shown).result());
}

}  // namespace text
