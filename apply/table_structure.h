#pragma once

#include "db/connection.h"
#include "db/pending_query.h"

#include <optional>
#include <string>
#include <vector>

namespace replication {

// One column of a table as the server describes it.
struct ColumnDefinition {
    std::string name;
    std::string type;       // as declared: "varchar(40)", "int(10) unsigned", "enum('a','b')"
    std::string collation;  // empty for columns without a character set
    bool nullable = true;
    bool generated = false;  // computed by the server: never written
};

// What a row copy needs to know of a table, from the catalogue.
struct TableStructure {
    std::vector<ColumnDefinition> columns;
    std::vector<std::string> primaryKey;   // columns of the index named PRIMARY, in key order
    std::vector<std::string> keyPrefixes;  // the key's prefix length per column ("" for whole column)

    // A column whose values are too large to send many rows at once: a large object, or
    // a character or byte string declared 32767 or longer.
    bool hasLargeColumn() const;
};

// Reads a table of the connection's database: its columns and primary key, in one
// query. No columns means there is no such table (or none the user may see).
TableStructure readTableStructure(db::Connection& connection, const std::string& table);

// The table's definition as the server writes it, its columns and keys (without the table
// options, which change with every insert), or nothing when the table does not exist. One
// cheap statement: the same text means the same columns, generated columns and keys.
std::optional<std::string> tableDefinitionText(db::Connection& connection, const std::string& table);
// The same in two steps: the query, sent ahead, and its answer.
std::string tableDefinitionQuery(const std::string& table);
std::optional<std::string> tableDefinitionText(db::PendingQuery& query);
// The definition in the rows that answered tableDefinitionQuery, however they were asked for.
std::string tableDefinitionText(const db::Rows& answer);

// The CREATE TABLE statement for `table` with `columns` (in that order) and `primaryKey`.
// Types, collations and key prefix lengths go in only as the servers write them
// (replication/column_type_grammar.h); anything else throws the copy's db::DbError.
std::string createTableStatement(const std::string& table, const std::vector<ColumnDefinition>& columns,
                                 const TableStructure& keySource);

}  // namespace replication
