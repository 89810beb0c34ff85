#include "apply/window_source_read.h"

#include "apply/source_reader.h"
#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "text/names.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace replication {
namespace {

// The column that tells which keys a row equals, after the table's own columns. Its name
// cannot clash with a column the destination writes: the read's fields stop before it.
constexpr const char* kMatchColumn = "replicador_chaves_da_janela";

// "0,3": the key numbers a row's match column lists.
std::vector<std::size_t> keyNumbers(const std::string& list)
{
    std::vector<std::size_t> numbers;
    const char* at = list.data();
    const char* end = list.data() + list.size();
    while (at < end) {
        std::size_t number = 0;
        const auto [next, error] = std::from_chars(at, end, number);
        if (error != std::errc())
            break;
        numbers.push_back(number);
        at = next + 1;  // past the comma
    }
    return numbers;
}

// A key written the one way the server reads a whole number from text, few enough digits
// that comparing it with an integer column (in double precision) is exact: equal text is an
// equal key and different text a different one.
bool wholeNumberText(const db::Value& key)
{
    if (key.type() != MYSQL_TYPE_STRING)
        return false;
    const std::string& text = key.bytesValue();
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    const std::size_t digits = text.size() - sign;
    constexpr std::size_t kExactDigits = 15;
    if (digits == 0 || digits > kExactDigits || (text[sign] == '0' && (digits > 1 || sign)))
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(sign), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool integerType(enum_field_types type)
{
    return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 || type == MYSQL_TYPE_LONG ||
           type == MYSQL_TYPE_LONGLONG;
}

}  // namespace

std::vector<std::vector<db::Value>> WindowRows::rowsOf(std::size_t key) const
{
    std::vector<std::vector<db::Value>> copied;
    for (std::size_t index : ofKey.at(key))
        copied.push_back(rows[index]);
    return copied;
}

std::string windowRowsQuery(const std::string& table, const std::string& keyColumn, std::size_t keys, bool wholeNumbers)
{
    // The same comparison as a change's own read (`K = ?`) names each row's keys; the IN list
    // lets the server find the rows by the key's index. Key numbers are the program's own.
    // Keys that are all whole numbers, of a column of an integer type (the catalogue asked
    // once in the statement), need no naming: each row's own value is its key, and the
    // server is spared a comparison per key and row.
    const std::string column = "t." + db::quoteIdentifier(keyColumn);
    std::string matches = "CONCAT_WS(','";
    std::string list;
    for (std::size_t i = 0; i < keys; ++i) {
        matches += ", IF(" + column + " = ?, '" + std::to_string(i) + "', NULL)";
        list += i ? ", ?" : "?";
    }
    matches += ")";
    if (wholeNumbers)
        matches =
            "IF((SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
            "TABLE_NAME = ? AND COLUMN_NAME = ?) IN ('tinyint', 'smallint', 'mediumint', 'int', 'bigint'), "
            "NULL, " +
            matches + ")";
    return "SELECT t.*, " + matches + " AS " + kMatchColumn + " FROM " + db::quoteIdentifier(table) + " AS t WHERE " +
           column + " IN (" + list + ")";
}

std::optional<WindowRows> readWindowRows(db::Connection& origem, const std::string& table, const std::string& keyColumn,
                                         const std::vector<db::Value>& keys, std::size_t byteLimit)
{
    const bool wholeNumbers = std::all_of(keys.begin(), keys.end(), wholeNumberText);
    std::vector<db::Value> parameters;
    if (wholeNumbers)
        parameters = {db::Value::text(table), db::Value::text(keyColumn)};
    parameters.insert(parameters.end(), keys.begin(), keys.end());
    parameters.insert(parameters.end(), keys.begin(), keys.end());
    // Prepared and run in one round trip; a statement with rows is never kept (its columns
    // would stay those of its first preparation).
    db::PreparedStatement read(origem, windowRowsQuery(table, keyColumn, keys.size(), wholeNumbers), parameters,
                               db::PreparedStatement::StreamNow{});
    WindowRows window;
    window.fields = read.fields();
    window.fields.pop_back();  // the match column
    window.ofKey.resize(keys.size());
    // Whole-number keys of an integer column (the match column is then NULL): named by the
    // row's own value, which the server wrote as the key's text.
    std::map<std::string, std::size_t> numberOf;
    std::optional<std::size_t> keyAt;
    if (wholeNumbers) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            numberOf.emplace(keys[i].bytesValue(), i);
        const auto column = std::find_if(window.fields.begin(), window.fields.end(), [&](const db::FieldInfo& field) {
            return text::sameName(field.name, keyColumn);
        });
        if (column != window.fields.end() && integerType(column->type))
            keyAt = static_cast<std::size_t>(column - window.fields.begin());
    }
    std::size_t bytes = 0;
    std::vector<db::Value> row;
    while (read.fetch(row)) {
        std::vector<std::size_t> numbers;
        if (!row.back().isNull()) {
            numbers = keyNumbers(row.back().bytesValue());
        } else if (const auto number = keyAt ? numberOf.find(row[*keyAt].plainText()) : numberOf.end();
                   number != numberOf.end()) {
            numbers.push_back(number->second);
        } else {
            // The catalogue and the row's type disagree (a column changed meanwhile): the
            // changes go alone, each read by its own comparison.
            read.freeResult();
            return std::nullopt;
        }
        row.pop_back();
        bytes += wireBytes(row);
        if (bytes > byteLimit) {
            read.freeResult();
            return std::nullopt;
        }
        for (std::size_t number : numbers)
            if (number < keys.size())
                window.ofKey[number].push_back(window.rows.size());
        window.rows.push_back(std::move(row));
        row = {};
    }
    read.freeResult();
    return window;
}

}  // namespace replication
