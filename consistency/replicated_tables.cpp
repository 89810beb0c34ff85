#include "consistency/replicated_tables.h"

#include "db/statement.h"

#include <set>

namespace replication {
namespace {

// The tables of this schema that this account may SELECT by a grant of its own on the table
// (a grant on the whole schema names no table). GRANTEE reads 'user'@'host'; an account that
// may see the grants of others (root) is held to its own. Columns that MariaDB and MySQL
// (5.7, 8.0) both have.
constexpr const char* kTablesGrantedToThisAccount =
    "SELECT DISTINCT TABLE_NAME FROM information_schema.TABLE_PRIVILEGES"
    " WHERE TABLE_SCHEMA = DATABASE() AND PRIVILEGE_TYPE = 'SELECT'"
    " AND GRANTEE = CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''',"
    " SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

}  // namespace

std::vector<std::string> replicatedTables(db::Connection& origem)
{
    std::set<std::string> tables;
    db::Statement query(origem, "qryTabelas");
    // Separate queries, not one join: the catalogue's and the change log's character sets
    // differ. The triggers are shown only to an account with the TRIGGER privilege, which the
    // program's account does not need; the tables its own grants let it read are what it
    // was given to copy, so they count too.
    for (const char* sql : {"SELECT DISTINCT tabela FROM replicacaodb WHERE tabela IS NOT NULL",
                            "SELECT DISTINCT EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS"
                            " WHERE TRIGGER_SCHEMA = DATABASE() AND ACTION_STATEMENT LIKE '%replicacaodb%'",
                            kTablesGrantedToThisAccount}) {
        query.setText(sql);
        for (query.open(); !query.eof(); query.next())
            tables.insert(query.value(0).plainText());
    }
    for (const char* own : {"replicacaodb", "replicador_papel", "replicador_carga", ""})
        tables.erase(own);
    return {tables.begin(), tables.end()};
}

}  // namespace replication
