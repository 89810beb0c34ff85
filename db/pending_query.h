#pragma once

#include "db/connection.h"

#include <optional>
#include <string>
#include <vector>

namespace db {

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
    std::optional<std::vector<std::optional<std::string>>> firstRow();
    // Waits for the answer and returns every row of it, held whole on the client: only for
    // results whose size the caller bounds.
    std::vector<std::vector<std::optional<std::string>>> allRows();

private:
    std::vector<std::vector<std::optional<std::string>>> readRows(std::size_t limit);

    Connection& connection_;
    std::uint64_t session_;
    bool pending_ = true;
};

}  // namespace db
