#include "db/statement_packet.h"

#include "db/activity.h"

namespace db {
namespace {

// The rows the current answer affected; an answer with rows is read and dropped.
std::uint64_t takeAnswer(Connection& connection, MYSQL* mysql)
{
    const ClientApi& api = connection.api();
    if (MYSQL_RES* rows = api.mysql_store_result(mysql)) {
        api.mysql_free_result(rows);
        return 0;
    }
    if (api.mysql_field_count(mysql) != 0)
        connection.throwLastError();
    return api.mysql_affected_rows(mysql);
}

std::vector<std::uint64_t> runInOnePacket(Connection& connection, const std::vector<std::string>& statements)
{
    std::string text;
    for (const std::string& statement : statements)
        text += (text.empty() ? "" : "; ") + statement;
    MYSQL* mysql = connection.handle();
    const ClientApi& api = connection.api();
    if (api.mysql_real_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0)
        connection.throwLastError();
    std::vector<std::uint64_t> affected;
    affected.push_back(takeAnswer(connection, mysql));
    // 0: another answer follows; -1: none; above 0: the next statement failed, and was the last.
    for (int next = api.mysql_next_result(mysql); next >= 0; next = api.mysql_next_result(mysql)) {
        if (next > 0)
            connection.throwLastError();
        affected.push_back(takeAnswer(connection, mysql));
    }
    if (affected.size() != statements.size())
        throw DbError(std::string(kErrorTag) + " The server answered " + std::to_string(affected.size()) + " of " +
                      std::to_string(statements.size()) + " statements sent together");
    return affected;
}

}  // namespace

std::vector<std::uint64_t> runStatements(Connection& connection, const std::vector<std::string>& statements)
{
    ActivityScope activity;
    if (statements.size() > 1 && connection.statementPackets())
        return runInOnePacket(connection, statements);
    std::vector<std::uint64_t> affected;
    for (const std::string& statement : statements) {
        MYSQL* mysql = connection.handle();
        if (connection.api().mysql_real_query(mysql, statement.data(), static_cast<unsigned long>(statement.size())) !=
            0)
            connection.throwLastError();
        affected.push_back(takeAnswer(connection, mysql));
    }
    return affected;
}

}  // namespace db
