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

std::string oneText(const std::vector<std::string>& statements)
{
    std::string text;
    for (const std::string& statement : statements)
        text += (text.empty() ? "" : "; ") + statement;
    return text;
}

// The session's handle with `text` sent on it.
MYSQL* send(Connection& connection, const std::string& text)
{
    MYSQL* mysql = connection.handle();
    if (connection.api().mysql_real_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0)
        connection.throwLastError();
    return mysql;
}

[[noreturn]] void throwAnswersMissing(std::size_t answered, std::size_t sent)
{
    throw DbError(std::string(kErrorTag) + " The server answered " + std::to_string(answered) + " of " +
                  std::to_string(sent) + " statements sent together");
}

std::vector<std::uint64_t> runInOnePacket(Connection& connection, const std::vector<std::string>& statements)
{
    MYSQL* mysql = send(connection, oneText(statements));
    const ClientApi& api = connection.api();
    std::vector<std::uint64_t> affected;
    affected.push_back(takeAnswer(connection, mysql));
    // 0: another answer follows; -1: none; above 0: the next statement failed, and was the last.
    for (int next = api.mysql_next_result(mysql); next >= 0; next = api.mysql_next_result(mysql)) {
        if (next > 0)
            connection.throwLastError();
        affected.push_back(takeAnswer(connection, mysql));
    }
    if (affected.size() != statements.size())
        throwAnswersMissing(affected.size(), statements.size());
    return affected;
}

}  // namespace

std::vector<std::uint64_t> runStatements(Connection& connection, const std::vector<std::string>& statements)
{
    ActivityScope activity;
    if (statements.size() > 1 && connection.statementPackets())
        return runInOnePacket(connection, statements);
    std::vector<std::uint64_t> affected;
    for (const std::string& statement : statements)
        affected.push_back(takeAnswer(connection, send(connection, statement)));
    return affected;
}

MYSQL* sendAfterStatements(Connection& connection, const std::vector<std::string>& statements, const std::string& query)
{
    ActivityScope activity;
    if (statements.empty() || !connection.statementPackets()) {
        runStatements(connection, statements);
        return send(connection, query);
    }
    const std::size_t sent = statements.size() + 1;
    MYSQL* mysql = send(connection, oneText(statements) + "; " + query);
    const ClientApi& api = connection.api();
    for (std::size_t answered = 0; answered < statements.size(); ++answered) {
        takeAnswer(connection, mysql);
        // The answer of the next statement, the query's after the last: above 0 it failed, and
        // was the last; -1: the server sent no more.
        const int next = api.mysql_next_result(mysql);
        if (next > 0)
            connection.throwLastError();
        if (next < 0)
            throwAnswersMissing(answered + 1, sent);
    }
    return mysql;
}

}  // namespace db
