/*
 * Compares the privileges needed to write each table with those the catalogue shows for the
 * current account, and reports the difference. Grants that reach every table are gathered first,
 * then those by table, then the tables shown; missingWriteGrants compares them in memory, so the
 * number of queries does not grow with the number of tables.
 */
#include "consistency/destination_grants.h"

#include "db/statement.h"

#include <map>
#include <set>

namespace replication {
namespace {

// GRANTEE reads 'user'@'host'; an account that may see the grants of others (root) is held
// to its own.
constexpr const char* kThisAccount =
    "GRANTEE = CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''',"
    " SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

// Takes the first column of every row as a set, so that a privilege granted in two ways counts
// once.
std::set<std::string> column(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryPrivilegios");
    query.setText(sql);
    std::set<std::string> values;
    for (query.open(); !query.eof(); query.next())
        values.insert(query.value(0).plainText());
    return values;
}

// A database grant may name a pattern ("bele%", "my\_db"): LIKE reads it as the server does.
std::set<std::string> privilegesOnEveryTable(db::Connection& destino)
{
    std::set<std::string> privileges = column(
        destino, std::string("SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE ") + kThisAccount);
    privileges.merge(
        column(destino, std::string("SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES WHERE ") +
                            kThisAccount + " AND DATABASE() LIKE TABLE_SCHEMA"));
    return privileges;
}

std::map<std::string, std::set<std::string>> privilegesByTable(db::Connection& destino)
{
    db::Statement query(destino, "qryPrivilegios");
    query.setText(std::string("SELECT TABLE_NAME, PRIVILEGE_TYPE FROM information_schema.TABLE_PRIVILEGES"
                              " WHERE TABLE_SCHEMA = DATABASE() AND ") +
                  kThisAccount);
    std::map<std::string, std::set<std::string>> privileges;
    for (query.open(); !query.eof(); query.next())
        privileges[query.value(0).plainText()].insert(query.value(1).plainText());
    return privileges;
}

}  // namespace

std::vector<MissingGrant> missingWriteGrants(db::Connection& destino, const std::vector<std::string>& tables)
{
    const std::set<std::string> everywhere = privilegesOnEveryTable(destino);
    const std::map<std::string, std::set<std::string>> byTable = privilegesByTable(destino);
    const std::set<std::string> shown =
        column(destino, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
    std::vector<MissingGrant> missing;
    auto check = [&](const std::string& table, std::vector<std::string> needed) {
        // information_schema lists only tables the account has some privilege on, so one that
        // exists but is closed to it also counts as not shown and asks for CREATE.
        if (!shown.contains(table))
            needed.push_back("CREATE");
        const auto own = byTable.find(table);
        MissingGrant lack{table, {}};
        // A privilege held at either level is enough: with SELECT global and INSERT on the table,
        // only UPDATE and DELETE are reported for a shown table.
        for (const std::string& privilege : needed)
            if (!everywhere.contains(privilege) && (own == byTable.end() || !own->second.contains(privilege)))
                lack.privileges.push_back(privilege);
        // Tables that lack nothing are left out, so an empty answer means every needed grant was
        // found.
        if (!lack.privileges.empty())
            missing.push_back(std::move(lack));
    };
    for (const std::string& table : tables)
        check(table, {"SELECT", "INSERT", "UPDATE", "DELETE"});
    // The write fence, read and raised by every write transaction.
    check(kFenceTable, {"SELECT", "INSERT", "UPDATE"});
    return missing;
}

}  // namespace replication
