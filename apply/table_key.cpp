/*
 * Turns a table's primary key and its values into SQL text: literals, column and order lists,
 * range and list conditions, plus a one-line form for messages. tableKey sorts the key columns
 * into kinds by declared type, and the kind then decides how keyLiteral spells a value. Ranges and
 * ORDER BY share one spelling of the column, ordered(), so that a range cuts the rows in the same
 * order in which they are listed. Values are matched to columns by position, and at() throws when
 * a key has too few.
 */
#include "apply/table_key.h"

#include "db/db_error.h"
#include "db/sql_text.h"
#include "view/log_line.h"

#include <algorithm>
#include <regex>

namespace replication {
namespace {

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

KeyKind kindOf(const std::string& declaredType)
{
    // Only the start of the type counts, so "int(10) unsigned" is Number and "varbinary(16)" is
    // Bytes. Whatever matches neither pattern, such as "varchar(20)" or "datetime", is Text.
    const std::string type = lower(declaredType);
    static const std::regex number(
        "^(tinyint|smallint|mediumint|int|integer|bigint|decimal|numeric|year|float|"
        "double|real)\\b");
    static const std::regex bytes("^(binary|varbinary|tinyblob|blob|mediumblob|longblob|bit)\\b");
    if (std::regex_search(type, number))
        return KeyKind::Number;
    if (std::regex_search(type, bytes))
        return KeyKind::Bytes;
    return KeyKind::Text;
}

std::string hexDigits(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast, a byte such as 0xC3 could be negative and index outside kDigits; with
        // it the digits are C and 3.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

bool isNumberText(const std::string& text)
{
    // Takes "-12.50" and "1e+20"; refuses an empty text, "+5", ".5" and anything with spaces.
    static const std::regex number("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$");
    return std::regex_match(text, number);
}

std::string column(const TableKey& key, size_t i) { return db::quoteIdentifier(key.columns[i]); }

bool byCodePoint(const TableKey& key, size_t i) { return i < key.byCodePoint.size() && key.byCodePoint[i]; }

// The column as its order compares it. CONVERT and COLLATE mean the same on both servers,
// and utf8mb4_bin orders by code point on both, trailing spaces ignored alike.
std::string ordered(const TableKey& key, size_t i)
{
    if (!byCodePoint(key, i))
        return column(key, i);
    return "CONVERT(" + column(key, i) + " USING utf8mb4) COLLATE utf8mb4_bin";
}

// A value compared in the column's order: text, when compared by code point.
std::string orderedLiteral(const TableKey& key, size_t i, const std::string& value)
{
    return keyLiteral(byCodePoint(key, i) ? KeyKind::Text : key.kinds[i], value);
}

// (k1, k2, ...) compared with `values` by `strict` (">" or "<") and, on the last column,
// by `last` (">" or "<="), as a nest of ORs.
std::string tupleComparison(const TableKey& key, const KeyValues& values, const std::string& strict,
                            const std::string& last)
{
    // For key (a, b) with values 1 and 2, strict "<" and last "<=", this gives ((`a` < 1) OR (`a`
    // = 1 AND `b` <= 2)). equalSoFar gathers the equalities of the columns already passed, so a
    // later column decides only among rows tied on the earlier ones.
    std::string sql;
    std::string equalSoFar;
    for (size_t i = 0; i < key.columns.size(); ++i) {
        const std::string literal = orderedLiteral(key, i, values.at(i));
        const bool isLast = i + 1 == key.columns.size();
        sql += (i ? " OR " : "") + std::string("(") + equalSoFar + ordered(key, i) + " " + (isLast ? last : strict) +
               " " + literal + ")";
        equalSoFar += ordered(key, i) + " = " + literal + " AND ";
    }
    return "(" + sql + ")";
}

}  // namespace

TableKey tableKey(const std::string& table, const TableStructure& structure)
{
    if (structure.columns.empty())
        throw db::DbError("[Replicador][Verify] Table " + table + " is not found");
    if (structure.primaryKey.empty())
        throw db::DbError("[Replicador][Verify] " + table + ": Key fields are not defined");
    // byCodePoint stays empty here, so the columns compare in their own collation until a caller
    // fills it in.
    TableKey key;
    for (const std::string& name : structure.primaryKey) {
        auto found = std::find_if(structure.columns.begin(), structure.columns.end(),
                                  [&](const ColumnDefinition& c) { return c.name == name; });
        key.columns.push_back(name);
        key.kinds.push_back(found == structure.columns.end() ? KeyKind::Text : kindOf(found->type));
    }
    return key;
}

std::string keyLiteral(KeyKind kind, const std::string& value)
{
    // The value "AB" becomes X'4142' as Bytes and _utf8mb4 X'4142' as Text. Hex needs no escaping,
    // so quotes and backslashes in a value cannot end the literal.
    switch (kind) {
    case KeyKind::Number:
        // Digits as the server wrote them; anything else could be SQL of its own.
        if (isNumberText(value))
            return value;
        return "_utf8mb4 X'" + hexDigits(value) + "'";
    case KeyKind::Bytes:
        return "X'" + hexDigits(value) + "'";
    case KeyKind::Text:
        break;
    }
    return "_utf8mb4 X'" + hexDigits(value) + "'";
}

std::string keyColumnList(const TableKey& key)
{
    std::string list;
    for (size_t i = 0; i < key.columns.size(); ++i)
        list += (i ? ", " : "") + column(key, i);
    return list;
}

std::string keyOrderList(const TableKey& key)
{
    std::string list;
    for (size_t i = 0; i < key.columns.size(); ++i)
        list += (i ? ", " : "") + ordered(key, i);
    return list;
}

std::string keyRangeCondition(const TableKey& key, const std::optional<KeyValues>& after,
                              const std::optional<KeyValues>& upTo)
{
    std::string sql;
    // The lower end is excluded and the upper end included, so ranges that follow one another,
    // each starting at the key where the last ended, neither repeat nor skip a row. The outer
    // parentheses from tupleComparison keep its ORs together when AND joins both ends.
    if (after)
        sql = tupleComparison(key, *after, ">", ">");
    if (upTo)
        sql += (sql.empty() ? "" : " AND ") + tupleComparison(key, *upTo, "<", "<=");
    return sql.empty() ? "TRUE" : sql;
}

std::string keyListCondition(const TableKey& key, const std::vector<KeyValues>& keys)
{
    // No keys must select no rows; an empty pair of parentheses would not be valid SQL.
    if (keys.empty())
        return "FALSE";
    std::string sql;
    for (const KeyValues& values : keys) {
        std::string one;
        // Equality uses the bare column even where byCodePoint is set, so the primary key's index
        // can still serve the lookup.
        for (size_t i = 0; i < key.columns.size(); ++i)
            one += (i ? " AND " : "") + column(key, i) + " = " + keyLiteral(key.kinds[i], values.at(i));
        sql += (sql.empty() ? "(" : " OR (") + one + ")";
    }
    return "(" + sql + ")";
}

// Meant for reading, not for a statement: text values stand between quotes with their characters
// as they are.
std::string keyText(const TableKey& key, const KeyValues& values)
{
    std::string text;
    for (size_t i = 0; i < key.columns.size(); ++i) {
        const std::string& value = values.at(i);
        std::string shown;
        if (key.kinds[i] == KeyKind::Bytes)
            shown = "X'" + hexDigits(value) + "'";
        else if (key.kinds[i] == KeyKind::Number)
            shown = value;
        else
            shown = "'" + value + "'";
        text += (i ? ", " : "") + key.columns[i] + "=" + shown;
    }
    if (key.columns.size() > 1)
        text = "(" + text + ")";
    return logLine(text).toStdString();
}

}  // namespace replication
