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

std::optional<std::vector<std::optional<std::string>>> PendingQuery::firstRow()
{
    auto rows = readRows(1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::vector<std::vector<std::optional<std::string>>> PendingQuery::allRows() { return readRows(SIZE_MAX); }

std::vector<std::vector<std::optional<std::string>>> PendingQuery::readRows(std::size_t limit)
{
    ActivityScope activity;
    pending_ = false;
    const ClientApi& api = connection_.api();
    MYSQL* mysql = connection_.handle();
    if (api.mysql_read_query_result(mysql) != 0)
        connection_.throwLastError();
    struct Free {
        const ClientApi* api;
        void operator()(MYSQL_RES* result) const { api->mysql_free_result(result); }
    };
    std::unique_ptr<MYSQL_RES, Free> result(api.mysql_store_result(mysql), Free{&api});
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result) {
        if (api.mysql_field_count(mysql) != 0)
            connection_.throwLastError();
        return rows;
    }
    const unsigned columns = api.mysql_num_fields(result.get());
    while (rows.size() < limit) {
        MYSQL_ROW row = api.mysql_fetch_row(result.get());
        if (!row)
            break;
        const unsigned long* lengths = api.mysql_fetch_lengths(result.get());
        std::vector<std::optional<std::string>>& values = rows.emplace_back();
        values.reserve(columns);
        for (unsigned i = 0; i < columns; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    }
    return rows;
}

}  // namespace db
