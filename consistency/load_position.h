#pragma once

#include "db/connection.h"
#include "apply/table_key.h"

#include <cstdint>
#include <optional>
#include <string>

namespace replication {

// How far a load of a table has come: the last key of the last chunk written and the rows
// copied so far. Kept on the destination, in the table `replicador_carga`, and written in
// the same transaction as the chunk's rows, so that it always tells what the destination
// holds: a load cut off anywhere (kill -9, a lost link) resumes after the last committed
// chunk and copies again at most the chunk that was in flight. A position kept anywhere
// else could outlive the rows it describes (a destination restored from a backup, a table
// dropped) and make a resumed load skip rows.
struct LoadProgress {
    KeyValues after;
    std::uint64_t rows = 0;
};

class LoadPosition {
public:
    explicit LoadPosition(db::Connection& destino);

    // Creates `replicador_carga` on the destination when it is missing.
    void prepare();
    std::optional<LoadProgress> read(const std::string& table);
    // Within the chunk's transaction.
    void save(const std::string& table, const LoadProgress& progress);
    void clear(const std::string& table);

    static constexpr const char* kTable = "replicador_carga";

private:
    db::Connection& destino_;
};

}  // namespace replication
