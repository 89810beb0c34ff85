/*
 * Converts stored values into text: SQL literals for display, and plain digits or bytes for
 * reading simple columns. literal() picks the form by the alternative held in the variant; byte
 * values and times both end in quoted(), which chooses between an escaped string and a hex
 * literal. The type stored beside the value decides how a MYSQL_TIME is written.
 */
#include "db/value.h"

#include <cstdio>
#include <sstream>

namespace db {
namespace {

// The SQL escape of a control character that has one, or nothing.
const char* escapeOf(char c)
{
    // Null means that there is no escape: needsHexForm then asks for hex if the character is a
    // control character, and quoted copies any other character itself.
    switch (c) {
    case '\0':
        return "\\0";
    case '\b':
        return "\\b";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\x1A':
        return "\\Z";
    default:
        return nullptr;
    }
}

// A control character without an SQL escape, or one of the line breaks of Unicode
// (U+0085, U+2028, U+2029 in UTF-8).
bool needsHexForm(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 || c == 0x7F) && escapeOf(static_cast<char>(c)) == nullptr)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return true;
        // Near the end of the text compare() sees fewer than three bytes and reports a difference,
        // so a cut-off sequence does not match.
        if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xA8") == 0)
            return true;
        if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xA9") == 0)
            return true;
    }
    return false;
}

std::string hexLiteral(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (char c : bytes) {
        // Made unsigned before shifting, since a negative char would give a negative index. Byte
        // 0x1F gives '1' from the high half and 'F' from the low one.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out + "'";
}

// A shown statement is one line of the message log, so a value never breaks it: control
// characters become SQL escapes, and a value with one that has no escape is shown in hex.
std::string quoted(const std::string& text)
{
    if (needsHexForm(text))
        return hexLiteral(text);
    std::string out = "'";
    for (char c : text) {
        if (const char* escape = escapeOf(c)) {
            out += escape;
            continue;
        }
        // Quotes and backslashes are doubled by this extra copy: a'b becomes 'a''b'.
        if (c == '\'' || c == '\\')
            out += c;
        out += c;
    }
    return out + "'";
}

std::string timeLiteral(const MYSQL_TIME& t, enum_field_types type)
{
    char buffer[64];
    const char* sign = t.neg ? "-" : "";
    // TIME has no date part, so days are folded into the hours: 2 days and 3 hours are written as
    // 51 hours.
    if (type == MYSQL_TYPE_TIME)
        std::snprintf(buffer, sizeof buffer, "%s%02u:%02u:%02u", sign, t.hour + t.day * 24, t.minute, t.second);
    else if (type == MYSQL_TYPE_DATE)
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", t.year, t.month, t.day);
    else
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    std::string text = buffer;
    // second_part counts microseconds and is padded to six digits: 5000 gives ".005000". A zero
    // fraction is left out.
    if (t.second_part) {
        std::snprintf(buffer, sizeof buffer, ".%06lu", t.second_part);
        text += buffer;
    }
    return quoted(text);
}

}  // namespace

bool isTimeType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return true;
    default:
        return false;
    }
}

const std::string& Value::bytesValue() const
{
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const std::string none;
    const auto* bytes = std::get_if<std::string>(&storage_);
    return bytes ? *bytes : none;
}

std::string Value::plainText() const
{
    if (const auto* number = std::get_if<std::int64_t>(&storage_))
        return std::to_string(*number);
    if (const auto* number = std::get_if<std::uint64_t>(&storage_))
        return std::to_string(*number);
    return bytesValue();
}

std::string Value::literal() const
{
    // std::visit needs a call operator for every alternative of Storage, so a new alternative
    // needs its own form here.
    struct Visitor {
        enum_field_types type;
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(const std::string& bytes) const { return quoted(bytes); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(float number) const
        {
            std::ostringstream out;
            // Nine significant digits are enough to read the same float back: 0.1f is shown as
            // 0.100000001.
            out.precision(9);
            out << number;
            return out.str();
        }
        std::string operator()(double number) const
        {
            std::ostringstream out;
            // A double needs seventeen digits for the same guarantee: 0.1 is shown as
            // 0.10000000000000001.
            out.precision(17);
            out << number;
            return out.str();
        }
        std::string operator()(const MYSQL_TIME& time) const { return timeLiteral(time, type); }
    };
    return std::visit(Visitor{type_}, storage_);
}

std::uint64_t bitsFromBytes(std::string_view bytes)
{
    std::uint64_t bits = 0;
    // Each byte moves the earlier ones up by eight bits: 0x01 0x02 gives 1 * 256 + 2 = 258. The
    // cast keeps a byte above 0x7F from setting all the higher bits. Empty input gives 0, and
    // beyond eight bytes the first ones are shifted out.
    for (const char byte : bytes)
        bits = (bits << 8) | static_cast<unsigned char>(byte);
    return bits;
}

}  // namespace db
