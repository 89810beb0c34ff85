#pragma once

#include "apply/destination_fence.h"
#include "db/connection.h"
#include "db/pending_query.h"
#include "db/statement_packet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// account not granted its table) opens a plain transaction. A window's opening text also
// carries what the window asks before its writes (its tables' definitions), in that round trip.
class DestinationTransaction {
public:
    // When it opens: at once (a window, a chunk), or right before its first write (a change
    // alone, whose origin read may be long: nothing is held open on the destination meanwhile,
    // and the fence admits rows as they are read, not as they were before the read).
    enum class Opens { Now, AtFirstWrite };

    explicit DestinationTransaction(db::Connection& destino, DestinationFence* fence = nullptr,
                                    Opens opens = Opens::Now);
    // Opens now, with `questions` (program-made statements that only read, such as a table's
    // definition) after the opening's own statements in the same text, so in its round trip,
    // sent without waiting. Nothing else may run on the session until answers() has read
    // what the server said.
    DestinationTransaction(db::Connection& destino, DestinationFence* fence, const std::vector<std::string>& questions);
    ~DestinationTransaction();
    DestinationTransaction(const DestinationTransaction&) = delete;
    DestinationTransaction& operator=(const DestinationTransaction&) = delete;

    // The answers to the questions: the rows of each, in order, up to the first that failed,
    // whose error `failed` holds; the transaction stays open, and the caller decides. A
    // failure of the opening itself (its START TRANSACTION, the fence's admission) is thrown,
    // the transaction rolled back, as any opening's. Once.
    struct Answers {
        std::vector<db::Rows> rows;
        std::optional<db::DbError> failed;
    };
    Answers answers();
    // After answers(), once the caller has looked at them (a table found missing goes its own
    // way first): the fence's refusal thrown, the transaction rolled back, when the admission
    // changed no row. No write may go before it; a refused transaction is never committed.
    void admit();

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
    // Whether this transaction's opening carries the fence's admission.
    bool fenced() const;
    // The statements that open it: the START TRANSACTION, and the admission where fenced. The
    // fence's table and row are readied first, by statements that commit.
    std::vector<std::string> openingStatements();
    // After the opening's statements answered: a refusal thrown when the admission changed no row.
    void admitted(std::uint64_t admissionRows);
    // Sent past the role's gate: a ROLLBACK writes nothing, and must go out once the role has
    // lapsed too. When it fails, the session goes instead.
    void rollback() noexcept;

    db::Connection& destino_;
    DestinationFence* fence_;
    Opens opens_;
    std::uint64_t session_ = 0;
    bool open_ = false;
    // The opening sent ahead, its answers still to read, and how many of its statements are its own.
    std::optional<db::SentStatements> sent_;
    std::size_t ownStatements_ = 0;
    bool refused_ = false;  // the opening's admission changed no row: admit() throws
};

}  // namespace replication
