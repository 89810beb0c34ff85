#pragma once

#include "db/connection.h"
#include "db/db_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace replication {

// What a holder's writes carry to the destination: the identity of the change log it
// replicates and the generation of its holding of the role, which rises each time the role
// changes hands.
struct WriteToken {
    std::string origin;  // 32 hexadecimal digits
    std::uint64_t generation = 0;
};

// A write the destination refused because a newer holder of the role has written there since.
// It ends the work in progress as a lost role does.
class FenceRefusal : public db::DbError {
public:
    FenceRefusal(const std::string& message, std::string statement);
    // The statement that was refused, as the log shows it.
    const std::string& statement() const { return statement_; }

private:
    std::string statement_;
};

// One writer, enforced by the destination itself whatever the clocks do: the table
// `replicador_geracao` beside the data keeps, per change log, the highest generation that has
// written there. Every write transaction of a holder starts by raising it to its own
// generation, refused when the stored one is newer; that row's lock orders the transactions
// of two holders on one server until the first commits, and on a cluster two members' raises
// of it conflict when they are certified. So once a newer holder has written, no write of an
// older one lands, even one paused between its role's check and its write.
class DestinationFence {
public:
    // For a holding of the role; an identity that is not 32 hexadecimal digits is refused.
    // A session found unfenced is prepared again, in case the grant was given since.
    void arm(const WriteToken& token);
    // Work outside a holding (a test's change applied by hand) carries no fence.
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

    // Makes the fence's table and this change log's row on `destino`'s session, once per
    // session: statements that commit, so before any transaction. An account the server
    // denies making or using them (an installation's account granted the replicated tables
    // alone) leaves the session unfenced: its writes go on as they did before the fence,
    // guarded by the role's own clock alone, so that a grant missing since an upgrade stops
    // no replication; unfencedWarning() says so. Any other failure ends the work.
    void prepare(db::Connection& destino);
    // The session prepare() last readied goes on without the fence: its write transactions
    // open with no admission.
    bool unfenced() const { return unfencedReason_.has_value(); }
    // Once per session that goes on unfenced, the line that says so and names the grant;
    // nothing otherwise.
    std::optional<std::string> unfencedWarning();
    // The statement that admits the transaction it runs in: one row when admitted, none when a
    // newer generation has written. Only digits and the checked identity in it.
    std::string admission() const;
    // After an admission that changed no row: the refusal, naming the generation the
    // destination holds. A row found missing is made again at the next prepare().
    FenceRefusal refusal(db::Connection& destino);
    // An admission the account may not run (a grant taken away since prepare()), told with the
    // grant it needs; the next prepare() tries the session again, and finds it unfenced.
    db::DbError withAdvice(const db::DbError& error);

private:
    // What keeps this account from the fence, tried by making its table and row and running
    // an admission on no row; nothing when it may use it.
    std::optional<std::string> deniedUse(db::Connection& destino) const;

    WriteToken token_;
    bool armed_ = false;
    std::uint64_t preparedSession_ = 0;
    std::string preparedOrigin_;
    std::optional<std::string> unfencedReason_;  // of the prepared session
    std::uint64_t toldSession_ = 0;              // the last unfenced session warned of
};

}  // namespace replication
