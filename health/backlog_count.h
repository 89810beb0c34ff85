#pragma once

#include "db/connection.h"
#include "db/statement.h"

#include <cstdint>
#include <optional>

namespace replication {

// How many records the change log holds and how old the oldest of them is. The age needs
// the optional time column (`criado TIMESTAMP(3) DEFAULT CURRENT_TIMESTAMP(3)`, see
// contrib/replicacaodb.sql); change logs made without it are counted alone.
struct Backlog {
    std::int64_t records = 0;
    std::optional<double> oldestSeconds;  // age of the record with the lowest `id`
};

class BacklogCount {
public:
    static constexpr const char* kTimeColumn = "criado";

    explicit BacklogCount(db::Connection& origem);

    // One COUNT(*) and, with the time column, one look at the lowest `id`. The age is
    // taken on the origin's clock, which also wrote the time, so a client clock that is
    // off changes nothing. Throws what the origin throws.
    Backlog count();

private:
    bool hasTimeColumn();

    db::Statement qryBacklog_;
};

}  // namespace replication
