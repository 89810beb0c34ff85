#pragma once

#include "db/connection.h"

#include <cstdint>

namespace replication {

// One transaction on the destination for a window's writes. A row that fails inside it
// undoes only its own statement, as the server does for every statement; the window's other
// writes stay for the commit. One that is not committed is rolled back when it goes, or,
// when even that fails, its session is closed, which the server rolls back: no window's
// writes may ever be committed by a later statement on the same session.
class DestinationTransaction {
public:
    explicit DestinationTransaction(db::Connection& destino);
    ~DestinationTransaction();
    DestinationTransaction(const DestinationTransaction&) = delete;
    DestinationTransaction& operator=(const DestinationTransaction&) = delete;

    // Throws the server's error; the transaction is then rolled back as it goes.
    void commit();

private:
    db::Connection& destino_;
    std::uint64_t session_;
    bool open_ = true;
};

}  // namespace replication
