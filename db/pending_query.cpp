#include "db/pending_query.h"

#include "db/activity.h"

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
    if (!result) {
        if (api.mysql_field_count(mysql) != 0)
            connection_.throwLastError();
        return std::nullopt;
    }
    MYSQL_ROW row = api.mysql_fetch_row(result.get());
    if (!row)
        return std::nullopt;
    const unsigned long* lengths = api.mysql_fetch_lengths(result.get());
    std::vector<std::optional<std::string>> values;
    for (unsigned i = 0; i < api.mysql_num_fields(result.get()); ++i)
        values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    return values;
}

}  // namespace db
