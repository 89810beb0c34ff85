#pragma once

#include "apply/table_structure.h"

#include <string>
#include <vector>

namespace replication {

// A destination table the row copy created from the origin's definition.
struct CreatedTable {
    std::string table;
    std::vector<ColumnDefinition> columns;  // in the order created
    std::vector<std::string> primaryKey;    // with a prefix length where the key has one: "nome(10)"
};

// The line that announces it, naming the table, each column with its type and
// nullability, and the primary key (or that the origin's table has none).
std::string createdTableText(const CreatedTable& created);

}  // namespace replication
