#pragma once

#include "apply/destination_fence.h"
#include "db/connection.h"

#include <cstdint>

namespace replication {

// One transaction on the destination for a window's (or a change's) writes. A row that fails
// inside it undoes only its own statement, as the server does for every statement; the other
// writes stay for the commit. One that is not committed is rolled back when it goes, or,
// when even that fails, its session is closed, which the server rolls back: no window's
// writes may ever be committed by a later statement on the same session.
//
// With an armed fence its first statement, in the same round trip as the START TRANSACTION,
// is the fence's admission (DestinationFence): refused, the transaction is rolled back and a
// FenceRefusal thrown before anything is written. A session the fence leaves unfenced (an
// account not granted its table) opens a plain transaction.
class DestinationTransaction {
public:
    // When it opens: at once (a window, a chunk), or right before its first write (a change
    // alone, whose origin read may be long: nothing is held open on the destination meanwhile,
    // and the fence admits rows as they are read, not as they were before the read).
    enum class Opens { Now, AtFirstWrite };

    explicit DestinationTransaction(db::Connection& destino, DestinationFence* fence = nullptr,
                                    Opens opens = Opens::Now);
    ~DestinationTransaction();
    DestinationTransaction(const DestinationTransaction&) = delete;
    DestinationTransaction& operator=(const DestinationTransaction&) = delete;

    // Right before every write: opens the transaction when it is not open yet.
    void beforeWrite();
    // After a statement that committed it (a CREATE TABLE does): when it was open, a new
    // transaction, admitted by the fence again, at once or at the next write as it opens.
    void reopen();
    // Throws the server's error; the transaction is then rolled back as it goes. Nothing to
    // commit when it never opened.
    void commit();

private:
    void begin();
    // Sent past the role's gate: a ROLLBACK writes nothing, and must go out once the role has
    // lapsed too. When it fails, the session goes instead.
    void rollback() noexcept;

    db::Connection& destino_;
    DestinationFence* fence_;
    Opens opens_;
    std::uint64_t session_ = 0;
    bool open_ = false;
};

}  // namespace replication
