#pragma once

#include <mysql.h>

#include <string>

namespace db {

// The functions of the MySQL C client library that the program calls, resolved at run time.
struct ClientApi {
#define REPLICADOR_CLIENT_FUNCTIONS(X) \
    X(mysql_server_init)               \
    X(mysql_init)                      \
    X(mysql_options)                   \
    X(mysql_ssl_set)                   \
    X(mysql_real_connect)              \
    X(mysql_close)                     \
    X(mysql_real_query)                \
    X(mysql_send_query)                \
    X(mysql_read_query_result)         \
    X(mysql_store_result)              \
    X(mysql_use_result)                \
    X(mysql_num_fields)                \
    X(mysql_num_rows)                  \
    X(mysql_fetch_field_direct)        \
    X(mysql_fetch_row)                 \
    X(mysql_fetch_lengths)             \
    X(mysql_free_result)               \
    X(mysql_more_results)              \
    X(mysql_next_result)               \
    X(mysql_affected_rows)             \
    X(mysql_warning_count)             \
    X(mysql_field_count)               \
    X(mysql_get_ssl_cipher)            \
    X(mysql_ping)                      \
    X(mysql_set_server_option)         \
    X(mysql_get_socket)                \
    X(mariadb_get_infov)               \
    X(mysql_errno)                     \
    X(mysql_error)                     \
    X(mysql_sqlstate)                  \
    X(mysql_stmt_init)                 \
    X(mysql_stmt_prepare)              \
    X(mariadb_stmt_execute_direct)     \
    X(mysql_stmt_param_count)          \
    X(mysql_stmt_field_count)          \
    X(mysql_stmt_bind_param)           \
    X(mysql_stmt_execute)              \
    X(mysql_stmt_result_metadata)      \
    X(mysql_stmt_attr_set)             \
    X(mysql_stmt_bind_result)          \
    X(mysql_stmt_store_result)         \
    X(mysql_stmt_num_rows)             \
    X(mysql_stmt_fetch)                \
    X(mysql_stmt_fetch_column)         \
    X(mysql_stmt_free_result)          \
    X(mysql_stmt_affected_rows)        \
    X(mysql_stmt_close)                \
    X(mysql_stmt_errno)                \
    X(mysql_stmt_error)
#define REPLICADOR_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    REPLICADOR_CLIENT_FUNCTIONS(REPLICADOR_DECLARE_POINTER)
#undef REPLICADOR_DECLARE_POINTER
};

// Loads the client library from `path` on first use and resolves every function of
// ClientApi. A failed load throws a DbError naming the file and the system's reason;
// nothing is kept, so the next call tries again. Later calls with a loaded library
// return it at once.
const ClientApi& loadClientLibrary(const std::string& path);

}  // namespace db
