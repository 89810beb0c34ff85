#pragma once

#include "db/connection.h"
#include "view/replication_view.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace replication {

// The copy that replicates a change log, as its lease row names it.
struct RoleHolder {
    std::string host;
    std::string program;
    std::int64_t pid = 0;
    QDateTime since;  // UTC
    bool mine = false;
    // The row's expiry as read, by the server's clock, and its renewal mark then (never shown:
    // it holds the holder's token): a reader tells from them a row that no copy wrote so (an
    // expiry further ahead than a lease) and whether it was written again since.
    std::chrono::seconds expiresIn{0};
    std::string mark{};
};

// The role's row as a waiting copy judges it.
struct RoleRow {
    RoleHolder holder;                  // a holder with no host when nobody holds it by the server's clock
    bool held = false;                  // a holder is named: it gave the role up otherwise
    std::string mark;                   // changes at every write of the row
    std::string token;                  // the holder's, the row's `dono`
    std::chrono::seconds expiresIn{0};  // the row's expiry, by the server's clock
    // How long a role given up stays closed, since a write of its holder may still land.
    std::chrono::seconds closedFor{0};
    std::int64_t pid = 0;          // the row's, whether or not it is held
    std::uint64_t generation = 0;  // rises each time the role changes hands
    std::string identity;          // names the change log on the destination; empty until a first take
};

// What a holder's writes carry to the destination, which refuses them once a newer holder of
// the same change log has written there (the destination's fence): the change log's identity
// and this holding's generation.
struct RoleFence {
    std::string identity;
    std::uint64_t generation = 0;
};

// The lease's clock. Each copy counts on its own monotonic clock. A holder counts `lease` from
// the moment it sent its last renewal that went through, and starts a write only while
// `writeBound` + `margin` of it are left: a write outlives its client by at most `writeBound`
// (the destination session's own statement limit). A waiting copy takes the role only once the
// row's renewal mark, first seen after that renewal had landed, has stayed the same for a whole
// `lease` of its own clock; so every write of a holder has landed before another copy may write,
// whatever the servers' clocks say. Every copy of one change log keeps the same `lease`.
struct RoleTiming {
    std::chrono::seconds lease{50};
    std::chrono::seconds renewEvery{5};
    std::chrono::seconds writeBound{30};
    std::chrono::seconds margin{5};
    std::chrono::seconds controlLimit{10};  // connect, read and write of the role's own session
};

// One writer per change log. The role is a lease: a row of `replicador_papel` beside the change
// log, naming its holder and a mark that changes at every renewal, taken with one conditional
// UPDATE (so only an account that may write that table can take it, and on a cluster the first
// commit wins) and renewed every
// few seconds by a thread of its own, on a session of its own that carries nothing else, so no
// long copy, lock wait or lost data session can let it lapse unseen. The lease ends by itself
// when its holder's link dies; "Parar", the end of the program and a new origin give it up.
class ReplicationRole {
public:
    // `token` names this copy in the role's row (its `dono`); a fresh one when empty. A caller
    // that keeps its token across restarts (the service) is its own earlier holder at once.
    ReplicationRole(std::string program, std::string clientLibraryPath, std::string token = std::string());
    // Gives the role up.
    ~ReplicationRole();
    ReplicationRole(const ReplicationRole&) = delete;
    ReplicationRole& operator=(const ReplicationRole&) = delete;

    void setTiming(const RoleTiming& timing);
    const RoleTiming& timing() const { return timing_; }
    // The monotonic clock the lease is counted on: the steady clock, unless a test steps it.
    // Set before the first hold().
    using LeaseClock = std::function<std::chrono::steady_clock::time_point()>;
    void setLeaseClock(LeaseClock clock) { leaseClock_ = std::move(clock); }
    // Called after every open of the role's own session, with it, on the role's own thread
    // (so it must be safe there): its owner tells from it how the session was opened.
    using SessionNotice = std::function<void(const db::Connection&)>;
    void setSessionNotice(SessionNotice notice);

    // Takes or renews the role on the server `origem` is configured for. True when this copy
    // holds it with time to write; otherwise one log line naming the holder (once for each
    // holder in a row). Throws the error that kept the role's session from asking.
    bool hold(const db::Connection& origem, ReplicationView& view);
    // Throws (DbError::endingWork) when a write may no longer start: the lease has too little
    // time left, or another copy has it. Cheap: no round trip.
    void confirm() const;
    // Gives the role up and waits, a bounded time, for the server to take that. When a write
    // of this copy may still be running on the destination, the lease is shortened to the
    // write bound instead of ended.
    void release(bool writeMayStillLand = false);
    // The holder the server named at the last hold(); none before.
    std::optional<RoleHolder> holder() const;
    // The generation of the role the last hold() took or renewed, read from the role's row in
    // the same answer; throws (DbError::endingWork) when that hold() did not hold it, or the row
    // no longer named this process by then.
    RoleFence fence() const;

private:
    enum class Request { None, Hold, Release, Quit };
    struct Answer {
        bool held = false;
        std::optional<RoleHolder> holder;
        std::optional<RoleFence> fence;
        std::exception_ptr error;
    };

    void keep();
    void serve(Request request, std::unique_lock<std::mutex>& lock);
    // A renewal's failure is thrown to the one who asked, or retried soon by the keeper.
    enum class Failures { Thrown, Retried };
    Answer take();
    bool takeOnce();
    bool renewOrTake();
    // Whether a waiting copy may take the role as `row` shows it: its mark unchanged for a
    // whole lease of this copy's clock, or, once given up, for as long as the row says.
    bool maySeize(const RoleRow& row);
    // Renews this copy's role, or takes it from the row whose mark is `seizedMark`.
    bool renew(Failures failures, const std::string& seizedMark = std::string());
    void giveUp(bool writeMayStillLand);
    // The answer to a take or renewal that held (or not), with the row read after it.
    Answer answerTo(bool held);
    void configureControl();
    bool await(std::uint64_t answer, std::unique_lock<std::mutex>& lock);
    void reportHolder(ReplicationView& view, const std::optional<RoleHolder>& holder, const db::Connection& origem);

    std::string program_;
    std::string token_;
    std::string freshIdentity_;  // the change log's identity, should the row have none yet
    RoleTiming timing_;
    LeaseClock leaseClock_ = [] { return std::chrono::steady_clock::now(); };
    db::Connection control_;  // used only by the keeping thread
    std::mutex noticeMutex_;
    SessionNotice sessionNotice_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Request request_ = Request::None;
    bool writeMayStillLand_ = false;
    db::ConnectionSettings origin_;
    std::uint64_t originConfiguration_ = 0;
    const db::Connection* originConnection_ = nullptr;
    bool controlConfigured_ = false;
    std::uint64_t answers_ = 0;
    Answer lastAnswer_;
    bool renewing_ = false;
    std::chrono::steady_clock::time_point nextRenewal_;
    std::atomic<std::int64_t> writableUntil_{0};  // lease-clock nanoseconds; 0: not held
    std::string reportedHolder_;
    std::string watchedMark_;  // the row's mark as this copy last saw it, and since when
    std::chrono::steady_clock::time_point watchedSince_;
    std::thread keeper_;
};

// The role's row as `origem` reads it; none when the row is missing. `token` tells this copy's own.
std::optional<RoleRow> readRow(db::Connection& origem, const std::string& token);
// The row's holder as `origem` reads it (a row of nobody: a holder with no host); none when
// the row is missing. `token` tells this copy's own.
std::optional<RoleHolder> readRoleRow(db::Connection& origem, const std::string& token);
// The row of the role held now, for a look from outside: none when it is free or was never taken.
std::optional<RoleRow> currentRoleRow(db::Connection& origem);
// Throws, with what an administrator does about it, when this account could not take the role
// on `origem`: the table missing and not to be created, of an earlier version and not to be
// altered, or not to be written. A missing table, or one of an earlier version, is prepared as
// a copy's first cycle would.
void ensureRoleCanBeTaken(db::Connection& origem);
// For the service's English output: "replicadord on host, pid 12, since 2026-12-18 10:00:00"
// (local time). The window's own lines name the holder in Portuguese.
std::string describeRoleHolder(const RoleHolder& holder);
// For the program's own lines, in Portuguese: "replicador em host, pid 12, desde <local time>".
std::string shownRoleHolder(const RoleHolder& holder);

}  // namespace replication
