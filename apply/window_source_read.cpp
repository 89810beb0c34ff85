#include "apply/window_source_read.h"

#include "apply/source_reader.h"
#include "db/db_error.h"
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

std::optional<std::size_t> keptReadSize(std::size_t keys)
{
    // Powers of two from 16 to 1 024, the first above the change log's window of 1 000
    // records: a log that drains in full windows repeats one text, and its last window
    // another. A padded slot costs the server one more comparison per row, never a row.
    constexpr std::size_t kSmallest = 16, kLargest = 1024;
    if (keys == 0 || keys > kLargest)
        return std::nullopt;
    std::size_t size = kSmallest;
    while (size < keys)
        size *= 2;
    return size;
}

std::string windowRowsQuery(const std::string& table, const std::string& keyColumn, std::size_t keys, bool wholeNumbers,
                            const std::vector<std::string>* columns)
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
    std::string read = "t.*";
    if (columns) {
        read.clear();
        for (const std::string& name : *columns)
            read += (read.empty() ? "t." : ", t.") + db::quoteIdentifier(name);
    }
    return "SELECT " + read + ", " + matches + " AS " + kMatchColumn + " FROM " + db::quoteIdentifier(table) +
           " AS t WHERE " + column + " IN (" + list + ")";
}

namespace {

// The read's parameters: the keys twice (their names, the IN list), each time padded to
// `size` with copies of the first key, whose rows a padded slot only names again under a
// number past the keys.
std::vector<db::Value> readParameters(const std::string& table, const std::string& keyColumn,
                                      const std::vector<db::Value>& keys, std::size_t size, bool wholeNumbers)
{
    std::vector<db::Value> parameters;
    if (wholeNumbers)
        parameters = {db::Value::text(table), db::Value::text(keyColumn)};
    for (int list = 0; list < 2; ++list) {
        parameters.insert(parameters.end(), keys.begin(), keys.end());
        if (size > keys.size())
            parameters.insert(parameters.end(), size - keys.size(), keys.front());
    }
    return parameters;
}

struct TakenRows {
    std::optional<WindowRows> rows;  // nothing: beyond the byte limit, or the types disagree
    bool typesDisagree = false;
};

// The rows of a read run with its result left on the server, read to the end or freed.
TakenRows takeWindowRows(db::PreparedStatement& read, const std::string& keyColumn, const std::vector<db::Value>& keys,
                         bool wholeNumbers, std::size_t byteLimit)
{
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
            return {std::nullopt, true};
        }
        row.pop_back();
        bytes += wireBytes(row);
        if (bytes > byteLimit) {
            read.freeResult();
            return {};
        }
        // A number past the keys is a padded slot's: its row is the first key's, named already.
        for (std::size_t number : numbers)
            if (number < keys.size())
                window.ofKey[number].push_back(window.rows.size());
        window.rows.push_back(std::move(row));
        row = {};
    }
    read.freeResult();
    return {std::move(window), false};
}

// The rows by the read kept for the table, if one is kept and answers as the table is now.
std::optional<TakenRows> keptWindowRows(db::Connection& origem, KeptWindowReads& kept, const std::string& table,
                                        const std::string& keyColumn, const std::vector<db::Value>& keys,
                                        std::size_t byteLimit, bool wholeNumbers)
{
    const std::optional<std::size_t> size = keptReadSize(keys.size());
    if (!size)
        return std::nullopt;
    const std::shared_ptr<db::PreparedStatement> read =
        kept.run({table, keyColumn, *size, wholeNumbers}, readParameters(table, keyColumn, keys, *size, wholeNumbers),
                 [&](const std::vector<std::string>& columns) {
                     return windowRowsQuery(table, keyColumn, *size, wholeNumbers, &columns);
                 });
    if (!read)
        return std::nullopt;
    try {
        TakenRows taken = takeWindowRows(*read, keyColumn, keys, wholeNumbers, byteLimit);
        if (taken.typesDisagree) {
            // Its description may be older than the catalogue: read afresh, and kept anew.
            kept.forget(table, keyColumn);
            return std::nullopt;
        }
        if (taken.rows)
            taken.rows->byKept = true;
        return taken;
    } catch (const db::DbError& error) {
        if (error.endsWork() || !origem.connected())
            throw;
        read->freeResult();
        kept.forget(table, keyColumn);
        return std::nullopt;
    }
}

}  // namespace

std::optional<WindowRows> readWindowRows(db::Connection& origem, const std::string& table, const std::string& keyColumn,
                                         const std::vector<db::Value>& keys, std::size_t byteLimit,
                                         KeptWindowReads* kept)
{
    const bool wholeNumbers = std::all_of(keys.begin(), keys.end(), wholeNumberText);
    if (kept)
        if (std::optional<TakenRows> taken =
                keptWindowRows(origem, *kept, table, keyColumn, keys, byteLimit, wholeNumbers))
            return std::move(taken->rows);
    // Prepared and run in one round trip where the server takes that, and not kept: the
    // caller keeps the columns it gives once the destination says they cover its table.
    db::PreparedStatement read(origem, windowRowsQuery(table, keyColumn, keys.size(), wholeNumbers),
                               readParameters(table, keyColumn, keys, keys.size(), wholeNumbers),
                               db::PreparedStatement::StreamNow{});
    return takeWindowRows(read, keyColumn, keys, wholeNumbers, byteLimit).rows;
}

}  // namespace replication
