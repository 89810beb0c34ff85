#include "apply/window_source_read.h"

#include "apply/source_reader.h"
#include "db/prepared_statement.h"
#include "db/sql_text.h"

#include <charconv>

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

}  // namespace

std::vector<std::vector<db::Value>> WindowRows::rowsOf(std::size_t key) const
{
    std::vector<std::vector<db::Value>> copied;
    for (std::size_t index : ofKey.at(key))
        copied.push_back(rows[index]);
    return copied;
}

std::string windowRowsQuery(const std::string& table, const std::string& keyColumn, std::size_t keys)
{
    // The same comparison as a change's own read (`K = ?`) names each row's keys; the IN list
    // lets the server find the rows by the key's index. Key numbers are the program's own.
    const std::string column = "t." + db::quoteIdentifier(keyColumn);
    std::string matches = "CONCAT_WS(','";
    std::string list;
    for (std::size_t i = 0; i < keys; ++i) {
        matches += ", IF(" + column + " = ?, '" + std::to_string(i) + "', NULL)";
        list += i ? ", ?" : "?";
    }
    return "SELECT t.*, " + matches + ") AS " + kMatchColumn + " FROM " + db::quoteIdentifier(table) + " AS t WHERE " +
           column + " IN (" + list + ")";
}

std::optional<WindowRows> readWindowRows(db::Connection& origem, const std::string& table, const std::string& keyColumn,
                                         const std::vector<db::Value>& keys, std::size_t byteLimit)
{
    std::vector<db::Value> parameters = keys;
    parameters.insert(parameters.end(), keys.begin(), keys.end());
    // Prepared and run in one round trip; a statement with rows is never kept (its columns
    // would stay those of its first preparation).
    db::PreparedStatement read(origem, windowRowsQuery(table, keyColumn, keys.size()), parameters,
                               db::PreparedStatement::StreamNow{});
    WindowRows window;
    window.fields = read.fields();
    window.fields.pop_back();  // the match column
    window.ofKey.resize(keys.size());
    std::size_t bytes = 0;
    std::vector<db::Value> row;
    while (read.fetch(row)) {
        const std::vector<std::size_t> numbers = keyNumbers(row.back().bytesValue());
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
