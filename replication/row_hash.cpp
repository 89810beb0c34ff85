/*
 * Builds the SQL expression for a row's fingerprint by joining, for each column that is not
 * generated, a NULL flag and a text form chosen by the column's type.
 */
#include "replication/row_hash.h"

#include "db/sql_text.h"

#include <algorithm>
#include <regex>

namespace replication {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string valueText(const ColumnDefinition& column)
{
    const std::string name = db::quoteIdentifier(column.name);
    const std::string type = lower(column.type);
    // The closing \b lets `int(11) unsigned` match but keeps `time` from matching a longer type
    // name.
    static const std::regex asPrinted(
        "^(tinyint|smallint|mediumint|int|integer|bigint|decimal|numeric|year|double|"
        "real|date|datetime|time)\\b");
    if (std::regex_search(type, std::regex("^float\\b")))
        return name + " + 0e0";
    if (std::regex_search(type, std::regex("^timestamp\\b")))
        return "UNIX_TIMESTAMP(" + name + ")";
    if (std::regex_search(type, asPrinted))
        return name;
    return "HEX(" + name + ")";
}

}  // namespace

std::string rowHashExpression(const TableStructure& structure)
{
    std::string fields;
    for (const ColumnDefinition& column : structure.columns) {
        if (column.generated)
            continue;
        // CONCAT_WS skips NULL arguments, hence the flag: for two string columns, (NULL, 'a')
        // gives `1#0#61` and ('a', NULL) gives `0#61#1`.
        fields += ", ISNULL(" + db::quoteIdentifier(column.name) + "), " + valueText(column);
    }
    return "MD5(CONCAT_WS('#'" + fields + "))";
}

}  // namespace replication
