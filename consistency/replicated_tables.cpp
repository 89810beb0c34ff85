#include "consistency/replicated_tables.h"

#include "db/statement.h"

#include <set>

namespace replication {

std::vector<std::string> replicatedTables(db::Connection& origem)
{
    std::set<std::string> tables;
    db::Statement query(origem, "qryTabelas");
    // Two queries, not one join: the catalogue's and the change log's character sets differ.
    for (const char* sql : {"SELECT DISTINCT tabela FROM replicacaodb WHERE tabela IS NOT NULL",
                            "SELECT DISTINCT EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS"
                            " WHERE TRIGGER_SCHEMA = DATABASE() AND ACTION_STATEMENT LIKE '%replicacaodb%'"}) {
        query.setText(sql);
        for (query.open(); !query.eof(); query.next())
            tables.insert(query.value(0).plainText());
    }
    tables.erase("replicacaodb");
    tables.erase("");
    return {tables.begin(), tables.end()};
}

}  // namespace replication
