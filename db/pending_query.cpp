/*
 * Splits a query into sending and answering: the constructor only sends the text, and takeResult()
 * later collects the answer, after which nextRow() can read its rows. firstRow() has the whole
 * answer stored and keeps one row, while allRowsOfEach() lets several answers stream. The session
 * number noted at sending ties the answer to the session that owes it.
 */
#include "db/pending_query.h"

#include "db/activity.h"

#include <cstdint>
#include <memory>

namespace db {

PendingQuery::PendingQuery(Connection& connection, const std::string& sql) : connection_(connection)
{
    ActivityScope activity;
    MYSQL* mysql = connection.handle();
    session_ = connection.session();
    if (connection.api().mysql_send_query(mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        pending_ = false;
        connection.throwLastError();
    }
}

// Reads an answer still owed, which the next statement on this session would otherwise run into.
// Once the session number has changed, nothing is owed on the new session.
PendingQuery::~PendingQuery()
{
    if (!pending_ || !connection_.connected() || connection_.session() != session_)
        return;
    try {
        firstRow();
    } catch (...) {
        // Only its own answer is dropped; a session lost meanwhile is the next statement's error.
    }
}

std::optional<Row> PendingQuery::firstRow()
{
    auto rows = readRows(1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

Rows PendingQuery::readRows(std::size_t limit)
{
    ActivityScope activity;
    const Result result = takeResult(true);
    Rows rows;
    while (result && rows.size() < limit && nextRow(result.get(), rows)) {
    }
    return rows;
}

PendingQuery::Result PendingQuery::takeResult(bool stored)
{
    // Cleared before anything can throw, so the destructor does not wait again for an answer
    // already asked for.
    pending_ = false;
    const ClientApi& api = connection_.api();
    MYSQL* mysql = connection_.answerHandle(session_);
    if (api.mysql_read_query_result(mysql) != 0)
        connection_.throwLastError();
    Result result(stored ? api.mysql_store_result(mysql) : api.mysql_use_result(mysql), ResultFree{&api});
    // No result is normal for a statement without columns; with columns it means that reading the
    // answer failed.
    if (!result && api.mysql_field_count(mysql) != 0)
        connection_.throwLastError();
    return result;
}

bool PendingQuery::nextRow(MYSQL_RES* result, Rows& into)
{
    const ClientApi& api = connection_.api();
    MYSQL_ROW row = api.mysql_fetch_row(result);
    if (!row) {
        // The end of the rows, or, while they stream, an error or a lost session.
        if (api.mysql_errno(connection_.answerHandle(session_)) != 0)
            connection_.throwLastError();
        return false;
    }
    const unsigned columns = api.mysql_num_fields(result);
    // A value may hold zero bytes, so its length cannot be found from the bytes themselves.
    const unsigned long* lengths = api.mysql_fetch_lengths(result);
    Row& values = into.emplace_back();
    values.reserve(columns);
    for (unsigned i = 0; i < columns; ++i)
        values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    return true;
}

std::vector<Rows> allRowsOfEach(const std::vector<PendingQuery*>& queries)
{
    ActivityScope activity;
    std::vector<Rows> rows(queries.size());
    std::vector<PendingQuery::Result> results;
    results.reserve(queries.size());
    for (PendingQuery* query : queries)
        results.push_back(query->takeResult(false));
    std::size_t streaming = 0;
    for (const PendingQuery::Result& result : results)
        streaming += result ? 1 : 0;
    while (streaming > 0) {
        // With answers of 1 and 3 rows, streaming starts at 2; the second pass ends the first
        // answer, the fourth pass the other.
        for (std::size_t i = 0; i < queries.size(); ++i) {
            if (results[i] && !queries[i]->nextRow(results[i].get(), rows[i])) {
                results[i].reset();
                --streaming;
            }
        }
    }
    return rows;
}

}  // namespace db
