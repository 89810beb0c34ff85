#pragma once

#include "db/connection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

// A text query sent without waiting for its answer, so that its server works on it while
// the program does something else. Nothing else may run on the session until the answer
// is taken; one not taken is read and dropped when the object goes.
class PendingQuery {
public:
    PendingQuery(Connection& connection, const std::string& sql);
    ~PendingQuery();
    PendingQuery(const PendingQuery&) = delete;
    PendingQuery& operator=(const PendingQuery&) = delete;

    // Waits for the answer: the first row's values as bytes (NULL as nothing), or no row.
    // Throws the server's error.
    std::optional<Row> firstRow();

    friend std::vector<Rows> allRowsOfEach(const std::vector<PendingQuery*>& queries);

private:
    struct ResultFree {
        const ClientApi* api;
        void operator()(MYSQL_RES* result) const { api->mysql_free_result(result); }
    };
    using Result = std::unique_ptr<MYSQL_RES, ResultFree>;

    Rows readRows(std::size_t limit);
    // The answer: its rows read whole (`stored`), or left with the server until nextRow()
    // reads them one at a time. None for a statement without rows.
    Result takeResult(bool stored);
    // Reads one row into `into`; false at the end.
    bool nextRow(MYSQL_RES* result, Rows& into);

    Connection& connection_;
    std::uint64_t session_;
    bool pending_ = true;
};

// Waits for the answers of queries sent on different sessions and returns every row of each,
// read from the sessions in turn, row by row: all servers send at once, where one answer read
// whole first would hold the others at their sockets' buffers for as long. Only for results
// whose size the caller bounds.
std::vector<Rows> allRowsOfEach(const std::vector<PendingQuery*>& queries);

}  // namespace db
