/*
 * Writes the announcement in vector order, columns first and key last, as in "id int NOT NULL,
 * nome varchar(20) NULL".
 */
#include "apply/created_table.h"

namespace replication {

std::string createdTableText(const CreatedTable& created)
{
    std::string text = "tabela " + created.table + " criada com as colunas da origem: ";
    for (size_t i = 0; i < created.columns.size(); ++i) {
        const ColumnDefinition& column = created.columns[i];
        text += (i ? ", " : "") + column.name + " " + column.type + (column.nullable ? " NULL" : " NOT NULL");
    }
    // Returning here keeps a table without a key from being announced with empty parentheses.
    if (created.primaryKey.empty())
        return text + "; sem chave primária (a tabela da origem não tem uma)";
    text += "; chave primária (";
    for (size_t i = 0; i < created.primaryKey.size(); ++i)
        text += (i ? ", " : "") + created.primaryKey[i];
    return text + ")";
}

}  // namespace replication
