#include "consistency/row_hash.h"

#include "db/sql_text.h"
#include "text/names.h"

#include <algorithm>
#include <regex>

namespace replication {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The column's fields, as described in row_hash.h.
std::string columnFields(const ColumnDefinition& column, bool neverNull)
{
    auto orNull = [neverNull](const std::string& value) { return neverNull ? value : "IFNULL(" + value + ", 'N')"; };
    const std::string name = db::quoteIdentifier(column.name);
    const std::string type = lower(column.type);
    static const std::regex asPrinted(
        "^(tinyint|smallint|mediumint|int|integer|bigint|decimal|numeric|year|date|datetime|time)\\b");
    static const std::regex asFloatingPoint("^(float|double|real)\\b");
    static const std::regex asBytes(
        "^(char|varchar|binary|varbinary|tinytext|text|mediumtext|longtext|tinyblob|blob|mediumblob|longblob|enum|"
        "set)\\b");
    if (std::regex_search(type, asFloatingPoint))
        return orNull("POINT(" + name + ", 0)");
    if (std::regex_search(type, std::regex("^timestamp\\b")))
        return orNull("UNIX_TIMESTAMP(" + name + ")");
    if (std::regex_search(type, asPrinted))
        return orNull(name);
    if (std::regex_search(type, asBytes))
        return orNull("LENGTH(" + name + ")") + ", " + name;  // NULL: "N", and the value skipped
    return orNull("HEX(" + name + ")");
}

const ColumnDefinition* columnNamed(const TableStructure& structure, const std::string& name)
{
    for (const ColumnDefinition& column : structure.columns)
        if (text::sameName(column.name, name))
            return &column;
    return nullptr;
}

// The byte string of row_hash.h.
std::string rowText(const TableStructure& structure, const TableStructure& destination)
{
    std::string fields;
    for (const ColumnDefinition& column : structure.columns) {
        const ColumnDefinition* written = columnNamed(destination, column.name);
        if (!written || written->generated)
            continue;
        fields += ", " + columnFields(column, !column.nullable && !written->nullable);
    }
    // A binary separator of the same standing as a column (CAST gives it): the result is
    // binary, and the columns' bytes are taken as they are, on MariaDB and MySQL alike.
    return "CONCAT_WS(CAST('#' AS BINARY)" + fields + ")";
}

}  // namespace

std::string rowHashExpression(const TableStructure& structure, const TableStructure& destination)
{
    return "SHA1(" + rowText(structure, destination) + ")";
}

RowFingerprints rowFingerprints(const TableStructure& structure, const TableStructure& destination)
{
    return {"CRC32(" + rowText(structure, destination) + ")",
            "LEFT(" + rowHashExpression(structure, destination) + ", 15)"};
}

}  // namespace replication
