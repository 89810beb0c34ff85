/*
 * Asks a session's server for two wsrep status variables and turns the answer into a reason to
 * reject the session, or into nothing. A query that fails and a result that cannot be read come
 * back as a reason too, not as an exception.
 */
#include "db/galera_member.h"

#include <cstring>
#include <memory>

#include <strings.h>

namespace db {
namespace {

constexpr const char* kWsrepStatus = "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', 'wsrep_local_state')";

// The library is called through the ClientApi, so the deleter has to carry it.
struct ResultFree {
    const ClientApi* api;
    void operator()(MYSQL_RES* result) const { api->mysql_free_result(result); }
};

}  // namespace

std::optional<std::string> galeraUnusableReason(const ClientApi& api, MYSQL* mysql)
{
    if (api.mysql_real_query(mysql, kWsrepStatus, std::strlen(kWsrepStatus)) != 0)
        return std::string("the cluster state cannot be read: ") + api.mysql_error(mysql);
    std::unique_ptr<MYSQL_RES, ResultFree> result(api.mysql_store_result(mysql), ResultFree{&api});
    if (!result)
        return std::string("the cluster state cannot be read: ") + api.mysql_error(mysql);
    std::optional<std::string> ready;
    std::optional<std::string> state;
    while (MYSQL_ROW row = api.mysql_fetch_row(result.get())) {
        if (!row[0] || !row[1])
            continue;
        if (::strcasecmp(row[0], "wsrep_ready") == 0)
            ready = row[1];
        else if (::strcasecmp(row[0], "wsrep_local_state") == 0)
            state = row[1];
    }
    // A plain MariaDB reports wsrep_ready OFF too, but only a loaded Galera provider
    // reports a local state.
    if (!state)
        return std::nullopt;
    // State 2 with wsrep_ready ON is rejected as "(wsrep_ready ON, wsrep_local_state 2)"; a
    // missing wsrep_ready counts as not ON and is shown as "?".
    if (ready.value_or("") != "ON" || state.value_or("") != std::to_string(kGaleraSynced))
        return "not a synced cluster member (wsrep_ready " + ready.value_or("?") + ", wsrep_local_state " +
               state.value_or("?") + ")";
    return std::nullopt;
}

}  // namespace db
