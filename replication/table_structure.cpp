/*
 * Reads a table's columns and primary key from the server and writes the CREATE TABLE statement
 * for a copy of it. readTableStructure() fills a TableStructure from two SHOW queries;
 * createTableStatement() takes a column list and the structure that supplies the key.
 * hasLargeColumn() judges the declared types alone, without looking at any rows.
 */
#include "replication/table_structure.h"

#include "db/sql_text.h"
#include "db/statement.h"

#include <QString>

#include <algorithm>
#include <regex>
#include <tuple>

namespace replication {
namespace {

// The declared length from which a char or binary column counts as large: varchar(40000) does,
// varchar(255) does not.
constexpr unsigned long kLargeDeclaredSize = 32767;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string cell(const db::Statement& query, size_t column) { return query.value(column).bytesValue(); }

bool isLargeType(const std::string& declared)
{
    const std::string type = lower(declared);
    // Types that can hold large values whatever their declaration says, so no length is looked
    // for.
    static const std::regex largeObject("^(tiny|medium|long)?(blob|text)\\b|^(json|geometry|point|linestring|polygon|multi\\w*|geometrycollection)\\b");
    if (std::regex_search(type, largeObject))
        return true;
    static const std::regex sized("^(var)?(char|binary)\\((\\d+)\\)");
    std::smatch match;
    return std::regex_search(type, match, sized) && std::stoul(match[3].str()) >= kLargeDeclaredSize;
}

}  // namespace

bool TableStructure::hasLargeColumn() const
{
    return std::any_of(columns.begin(), columns.end(),
                       [](const ColumnDefinition& column) { return isLargeType(column.type); });
}

TableStructure readTableStructure(db::Connection& connection, const std::string& table)
{
    TableStructure structure;
    db::Statement columns(connection, "qryEstrutura");
    columns.setText("SHOW FULL COLUMNS FROM " + db::quoteIdentifier(table));
    columns.open();
    const size_t field = columns.fieldIndex("Field"), type = columns.fieldIndex("Type"),
                 collation = columns.fieldIndex("Collation"), null = columns.fieldIndex("Null"),
                 extra = columns.fieldIndex("Extra");
    for (; !columns.eof(); columns.next()) {
        ColumnDefinition column;
        column.name = cell(columns, field);
        column.type = cell(columns, type);
        column.collation = cell(columns, collation);
        column.nullable = cell(columns, null) == "YES";
        column.generated = lower(cell(columns, extra)).find("generated") != std::string::npos;
        structure.columns.push_back(std::move(column));
    }
    db::Statement key(connection, "qryChave");
    key.setText("SHOW INDEX FROM " + db::quoteIdentifier(table) + " WHERE Key_name = 'PRIMARY'");
    key.open();
    const size_t keyColumn = key.fieldIndex("Column_name"), sequence = key.fieldIndex("Seq_in_index"),
                 prefix = key.fieldIndex("Sub_part");
    // Position, name and prefix length, with the position as a number so that the tenth column
    // sorts after the second and not before it.
    std::vector<std::tuple<int, std::string, std::string>> keyColumns;
    for (; !key.eof(); key.next())
        keyColumns.emplace_back(std::stoi(cell(key, sequence)), cell(key, keyColumn), cell(key, prefix));
    std::sort(keyColumns.begin(), keyColumns.end());
    // Both lists grow together: keyPrefixes[i] belongs to primaryKey[i], and is empty when the
    // whole column is indexed. createTableStatement() relies on this.
    for (auto& [position, name, length] : keyColumns) {
        structure.primaryKey.push_back(std::move(name));
        structure.keyPrefixes.push_back(std::move(length));
    }
    return structure;
}

// Carries over name, type, collation, nullability and key; defaults, AUTO_INCREMENT and other
// indexes are not part of the statement.
std::string createTableStatement(const std::string& table, const std::vector<ColumnDefinition>& columns,
                                 const TableStructure& keySource)
{
    std::string sql = "CREATE TABLE " + db::quoteIdentifier(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDefinition& column = columns[i];
        sql += (i ? ", " : "") + db::quoteIdentifier(column.name) + " " + column.type;
        // Columns that aren't text have no collation. Where there is one, it also fixes the
        // character set, which the type doesn't name.
        if (!column.collation.empty())
            sql += " COLLATE " + column.collation;
        sql += column.nullable ? " NULL" : " NOT NULL";
    }
    const auto& key = keySource.primaryKey;
    if (!key.empty()) {
        sql += ", PRIMARY KEY (";
        for (size_t i = 0; i < key.size(); ++i) {
            sql.append(i ? ", " : "").append(db::quoteIdentifier(key[i]));
            // A prefix of 20 on `nome` gives nome(20); TEXT and BLOB columns can't be in a key
            // without one. Going through a number lets nothing but digits into the statement.
            if (!keySource.keyPrefixes[i].empty())
                sql.append("(").append(std::to_string(std::stoul(keySource.keyPrefixes[i]))).append(")");
        }
        sql += ")";
    }
    return sql + ")";
}

}  // namespace replication
