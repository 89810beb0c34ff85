/*
 * Checks catalogue texts by reading them once from left to right, changing nothing in them.
 * isColumnTypeText looks the leading word up in a fixed table, which says what arguments and
 * attributes may follow, and has a TypeReader consume those; a text passes only when nothing is
 * left over. The reader's position is the state the steps share, and a failed number or member may
 * leave it moved, so the check ends at that failure. The other two checks need no reader and test
 * just length and characters.
 */
#include "apply/column_type_grammar.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <string>

namespace replication {
namespace {

enum class Arguments {
    None,     // "date", "json"
    Numbers,  // "varchar(20)", "decimal(10,2)", or none: "int" on MySQL 8
    Members,  // "enum('a','b')"
};

struct TypeName {
    std::string_view name;
    Arguments arguments;
    bool numeric;  // takes "unsigned" and "zerofill"
};

// Every type name the two servers write in COLUMN_TYPE. Aliases ("integer", "real",
// "bool", "serial", "numeric") are written by their base name; "geomcollection" is
// MySQL's, "uuid", "inet4", "inet6" and "vector" are recent servers'.
constexpr std::array kTypeNames{
    TypeName{"tinyint", Arguments::Numbers, true},
    TypeName{"smallint", Arguments::Numbers, true},
    TypeName{"mediumint", Arguments::Numbers, true},
    TypeName{"int", Arguments::Numbers, true},
    TypeName{"bigint", Arguments::Numbers, true},
    TypeName{"decimal", Arguments::Numbers, true},
    TypeName{"float", Arguments::Numbers, true},
    TypeName{"double", Arguments::Numbers, true},
    TypeName{"bit", Arguments::Numbers, false},
    TypeName{"date", Arguments::None, false},
    TypeName{"time", Arguments::Numbers, false},
    TypeName{"datetime", Arguments::Numbers, false},
    TypeName{"timestamp", Arguments::Numbers, false},
    TypeName{"year", Arguments::Numbers, false},
    TypeName{"char", Arguments::Numbers, false},
    TypeName{"varchar", Arguments::Numbers, false},
    TypeName{"binary", Arguments::Numbers, false},
    TypeName{"varbinary", Arguments::Numbers, false},
    TypeName{"tinytext", Arguments::None, false},
    TypeName{"text", Arguments::None, false},
    TypeName{"mediumtext", Arguments::None, false},
    TypeName{"longtext", Arguments::None, false},
    TypeName{"tinyblob", Arguments::None, false},
    TypeName{"blob", Arguments::None, false},
    TypeName{"mediumblob", Arguments::None, false},
    TypeName{"longblob", Arguments::None, false},
    TypeName{"enum", Arguments::Members, false},
    TypeName{"set", Arguments::Members, false},
    TypeName{"json", Arguments::None, false},
    TypeName{"geometry", Arguments::None, false},
    TypeName{"point", Arguments::None, false},
    TypeName{"linestring", Arguments::None, false},
    TypeName{"polygon", Arguments::None, false},
    TypeName{"multipoint", Arguments::None, false},
    TypeName{"multilinestring", Arguments::None, false},
    TypeName{"multipolygon", Arguments::None, false},
    TypeName{"geometrycollection", Arguments::None, false},
    TypeName{"geomcollection", Arguments::None, false},
    TypeName{"uuid", Arguments::None, false},
    TypeName{"inet4", Arguments::None, false},
    TypeName{"inet6", Arguments::None, false},
    TypeName{"vector", Arguments::Numbers, false},
};

constexpr std::size_t kMostNumbers = 2;
// Digits are counted and never converted, so no value can overflow: "9999999999" passes and an
// eleventh digit fails. isKeyPrefixLength uses the same limit.
constexpr std::size_t kMostDigits = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a type text from the start; each step consumes what it accepts and says whether it did.
class TypeReader {
public:
    explicit TypeReader(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }

    bool take(char c)
    {
        if (atEnd() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    // A word of letters, digits and "_" that starts with a letter, in lower case.
    std::string word()
    {
        std::string found;
        // A digit or "_" counts only after a first letter, so "2int" gives an empty word, which
        // matches no type name.
        while (!atEnd() && (isLetter(text_[at_]) || (!found.empty() && (isDigit(text_[at_]) || text_[at_] == '_'))))
            found += lowerLetter(text_[at_++]);
        return found;
    }

    // " word" when the text goes on with exactly that.
    bool takeAttribute(std::string_view attribute)
    {
        // The whole word is compared, so "unsignedx" is no match. Going back on failure lets the
        // next attribute be tried at the same place: in "int zerofill" the try for "unsigned"
        // reads "zerofill", returns to the blank, and the second try takes it.
        const std::size_t start = at_;
        if (take(' ') && word() == attribute)
            return true;
        at_ = start;
        return false;
    }

    bool number()
    {
        const std::size_t start = at_;
        while (!atEnd() && isDigit(text_[at_]))
            ++at_;
        return at_ > start && at_ - start <= kMostDigits;
    }

    bool member()
    {
        if (!take('\''))
            return false;
        const std::size_t start = at_;
        while (!atEnd()) {
            const char c = text_[at_];
            // A quote with no second quote after it closes the member. In 'a''b' the two inner
            // quotes are consumed as a pair and reading goes on to the last one.
            if (c == '\'' && !(at_ + 1 < text_.size() && text_[at_ + 1] == '\''))
                break;
            if (c == '\'' || c == '\\') {
                // A backslash that ends the text is paired with a NUL character, not the digit
                // "0", so it is refused.
                if (!pairs(c, at_ + 1 < text_.size() ? text_[at_ + 1] : '\0'))
                    return false;
                at_ += 2;
            } else if (isControl(c)) {
                return false;
            } else {
                ++at_;
            }
        }
        // The loop also stops at the end of the text; the closing quote is then missing and take
        // fails.
        return isUtf8(text_.substr(start, at_ - start)) && take('\'');
    }

private:
    // The two-character forms a server writes inside a quoted member.
    static bool pairs(char first, char second)
    {
        if (first == '\'')
            return second == '\'';
        return second == '\\' || second == '0' || second == 'n' || second == 'r';
    }

    // Without the cast, where char is signed, the bytes of non-ASCII letters would be negative and
    // count as controls.
    static bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

    static bool isUtf8(std::string_view bytes)
    {
        // Qt decodes malformed bytes to U+FFFD, which encodes to other bytes than those read, so
        // the comparison fails.
        const QByteArray again = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
        return std::equal(bytes.begin(), bytes.end(), again.begin(), again.end());
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The pointer leads into the constant table, so the caller never frees it; null means an unknown
// name.
const TypeName* knownType(const std::string& name)
{
    const auto found =
        std::find_if(kTypeNames.begin(), kTypeNames.end(), [&](const TypeName& type) { return type.name == name; });
    return found == kTypeNames.end() ? nullptr : &*found;
}

bool argumentList(TypeReader& reader, Arguments arguments)
{
    std::size_t count = 0;
    // Reading before looking for a comma demands at least one argument and one after each comma:
    // "int()" and "int(1,)" both fail.
    do {
        const bool one = arguments == Arguments::Members ? reader.member() : reader.number();
        if (!one)
            return false;
        ++count;
    } while (reader.take(','));
    return reader.take(')') && (arguments == Arguments::Members || count <= kMostNumbers);
}

}  // namespace

bool isColumnTypeText(std::string_view type)
{
    TypeReader reader(type);
    const TypeName* name = knownType(reader.word());
    if (!name)
        return false;
    // Numbers may be left out, as in "int", but once "(" is taken a complete list must follow.
    if (reader.take('(')) {
        if (name->arguments == Arguments::None || !argumentList(reader, name->arguments))
            return false;
    } else if (name->arguments == Arguments::Members) {
        return false;
    }
    if (name->numeric) {
        // Both results are ignored because the attributes are optional. Their order is fixed: "int
        // zerofill unsigned" leaves " unsigned" unread, and the last check refuses it.
        reader.takeAttribute("unsigned");
        reader.takeAttribute("zerofill");
    }
    return reader.atEnd();
}

bool isCollationName(std::string_view name)
{
    // all_of is true for an empty range, so emptiness is tested apart. Capitals are refused, not
    // lowered.
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '_'; });
}

bool isKeyPrefixLength(std::string_view length)
{
    return !length.empty() && length.size() <= kMostDigits && std::all_of(length.begin(), length.end(), isDigit);
}

}  // namespace replication
