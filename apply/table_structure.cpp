/*
 * Reads a table's columns and primary key from the catalogue, fetches its definition text, and
 * builds a CREATE TABLE statement from such a structure. The structure and the definition text
 * come from separate queries: the text serves to tell whether a table exists and how it is
 * defined, while the structure gives the parts that other code works with. A missing table shows
 * as a structure without columns in the first case and as nullopt in the second. Catalogue texts
 * pass a check before they enter the new statement.
 */
#include "apply/table_structure.h"

#include "db/sql_text.h"
#include "db/prepared_statement.h"
#include "apply/column_type_grammar.h"
#include "apply/copy_error.h"

#include <QString>

#include <algorithm>
#include <regex>

namespace replication {
namespace {

constexpr unsigned long kLargeDeclaredSize = 32767;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isLargeType(const std::string& declared)
{
    const std::string type = lower(declared);
    static const std::regex largeObject(
        "^(tiny|medium|long)?(blob|text)\\b|^(json|geometry|point|linestring|polygon|multi\\w*|geometrycollection)\\b");
    if (std::regex_search(type, largeObject))
        return true;
    // Group 3 holds the declared length as written: varchar(40000) counts as large, varchar(255)
    // does not.
    static const std::regex sized("^(var)?(char|binary)\\((\\d+)\\)");
    std::smatch match;
    return std::regex_search(type, match, sized) && std::stoul(match[3].str()) >= kLargeDeclaredSize;
}

// EXTRA names a generated column exactly so on both servers; other values that contain
// "GENERATED" (a default written as an expression) belong to ordinary, written columns.
bool isGeneratedExtra(const std::string& extra) { return extra == "VIRTUAL GENERATED" || extra == "STORED GENERATED"; }

// A catalogue text that goes into the CREATE TABLE statement, once it is what the servers write.
std::string checkedText(const std::string& text, bool (*isServerText)(std::string_view), const std::string& what,
                        const std::string& table)
{
    // These texts go into the statement unquoted, since a type or a collation cannot be bound as a
    // parameter. Throwing here stops the statement from being built at all.
    if (!isServerText(text))
        throw copyError("Table " + table + " is not created: " + what + " is not one a server writes: " + text);
    return text;
}

}  // namespace

bool TableStructure::hasLargeColumn() const
{
    return std::any_of(columns.begin(), columns.end(),
                       [](const ColumnDefinition& column) { return isLargeType(column.type); });
}

TableStructure readTableStructure(db::Connection& connection, const std::string& table)
{
    // Both halves name the table as a constant, which lets the server open just that table.
    // Only catalogue columns that MariaDB and MySQL both have.
    static const std::string query =
        "SELECT 'c', COLUMN_NAME, COLUMN_TYPE, COLLATION_NAME, IS_NULLABLE, EXTRA, ORDINAL_POSITION"
        " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"
        " UNION ALL"
        " SELECT 'k', COLUMN_NAME, NULL, NULL, NULL, SUB_PART, SEQ_IN_INDEX"
        " FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"
        " AND INDEX_NAME = 'PRIMARY'"
        " ORDER BY 1, 7";
    std::shared_ptr<db::PreparedStatement> statement = connection.prepared(query);
    statement->execute({db::Value::text(table), db::Value::text(table)});
    // The ordering puts the 'c' rows before the 'k' rows, columns by position and key parts by
    // their sequence in the index, so both lists can be filled by appending. A table that does not
    // exist yields no rows and leaves them empty.
    TableStructure structure;
    std::vector<db::Value> row;
    while (statement->fetch(row)) {
        if (row[0].plainText() == "c") {
            ColumnDefinition column;
            column.name = row[1].plainText();
            column.type = row[2].plainText();
            column.collation = row[3].plainText();
            column.nullable = row[4].plainText() == "YES";
            column.generated = isGeneratedExtra(row[5].plainText());
            structure.columns.push_back(std::move(column));
        } else {
            structure.primaryKey.push_back(row[1].plainText());
            // Added in step with primaryKey, so the same index finds a key column and its prefix
            // length; createTableStatement relies on that.
            structure.keyPrefixes.push_back(row[5].plainText());
        }
    }
    statement->freeResult();
    return structure;
}

std::string tableDefinitionQuery(const std::string& table) { return "SHOW CREATE TABLE " + db::quoteIdentifier(table); }

std::optional<std::string> tableDefinitionText(db::PendingQuery& query)
{
    std::optional<std::vector<std::optional<std::string>>> row;
    try {
        row = query.firstRow();
    } catch (const db::DbError& error) {
        // Only a missing table becomes nullopt. Other errors, such as a lost connection or a
        // denied privilege, go on to the caller, who would otherwise take the table as absent.
        if (error.code() == db::server_error::kNoSuchTable)
            return std::nullopt;
        throw;
    }
    return tableDefinitionText(row ? db::Rows{std::move(*row)} : db::Rows{});
}

std::string tableDefinitionText(const db::Rows& answer)
{
    // SHOW CREATE TABLE answers with the name first and the statement second. An answer without
    // that second value gives an empty text.
    std::string text = !answer.empty() && answer.front().size() > 1 ? answer.front()[1].value_or("") : std::string();
    // Cuts the table options after the column list: "CREATE TABLE `t` (\n `id` int\n)
    // ENGINE=InnoDB AUTO_INCREMENT=42" ends after "int". Otherwise the text would differ whenever
    // the AUTO_INCREMENT counter moved, though no column had changed.
    const size_t options = text.rfind("\n)");
    if (options != std::string::npos)
        text.resize(options);
    return text;
}

std::optional<std::string> tableDefinitionText(db::Connection& connection, const std::string& table)
{
    db::PendingQuery query(connection, tableDefinitionQuery(table));
    return tableDefinitionText(query);
}

// Carries over types, collations, nullability and the primary key, but no defaults,
// AUTO_INCREMENT, generated expressions or secondary indexes. The key columns of keySource must be
// among `columns`, or the server refuses the statement.
std::string createTableStatement(const std::string& table, const std::vector<ColumnDefinition>& columns,
                                 const TableStructure& keySource)
{
    std::string sql = "CREATE TABLE " + db::quoteIdentifier(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDefinition& column = columns[i];
        sql += (i ? ", " : "") + db::quoteIdentifier(column.name) + " " +
               checkedText(column.type, isColumnTypeText, "the type of column " + column.name, table);
        if (!column.collation.empty())
            sql += " COLLATE " +
                   checkedText(column.collation, isCollationName, "the collation of column " + column.name, table);
        // NULL is spelled out because a TIMESTAMP column without it becomes NOT NULL where
        // explicit_defaults_for_timestamp is off.
        sql += column.nullable ? " NULL" : " NOT NULL";
    }
    const auto& key = keySource.primaryKey;
    if (!key.empty()) {
        sql += ", PRIMARY KEY (";
        for (size_t i = 0; i < key.size(); ++i) {
            sql.append(i ? ", " : "").append(db::quoteIdentifier(key[i]));
            // A prefix of "10" on `nome` gives `nome`(10); an empty one means the whole column is
            // in the key. BLOB and TEXT columns cannot be key parts without a length.
            const std::string& prefix = keySource.keyPrefixes[i];
            if (!prefix.empty())
                sql.append("(")
                    .append(checkedText(prefix, isKeyPrefixLength, "the prefix length of key column " + key[i], table))
                    .append(")");
        }
        sql += ")";
    }
    return sql + ")";
}

}  // namespace replication
