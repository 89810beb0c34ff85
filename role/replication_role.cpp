#include "role/replication_role.h"

#include "db/prepared_statement.h"
#include "view/date_time_text.h"
#include "view/side_text.h"

#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <string_view>

#include <unistd.h>

namespace replication {
namespace {

constexpr const char* kRoleTag = "[Replicador][Papel]";

using Clock = std::chrono::steady_clock;

// One row per change log. Its times are the server's, in UTC, and only tell an onlooker until
// when the holder counts on the role: no copy takes the role by comparing a server's clock
// with an expiry, since on a cluster another member may have written it by a clock of its own,
// and a server's clock may step. `marca` rises at every write of the row; `espera` is how long
// a role given up while a write of its holder may still land stays closed.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS replicador_papel ("
    " papel VARCHAR(64) NOT NULL PRIMARY KEY,"
    " dono CHAR(32) NULL, host VARCHAR(255) NULL, programa VARCHAR(64) NULL, pid BIGINT NULL,"
    " desde DATETIME(6) NULL, expira DATETIME(6) NOT NULL, marca BIGINT NOT NULL DEFAULT 0,"
    " espera INT NOT NULL DEFAULT 0, geracao BIGINT UNSIGNED NOT NULL DEFAULT 0, identidade CHAR(32) NULL)"
    " ENGINE=InnoDB";
// The columns later versions added, in the order they came, as an ALTER TABLE adds them.
struct AddedColumn {
    const char* name;
    const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"marca", "marca BIGINT NOT NULL DEFAULT 0"},
    {"espera", "espera INT NOT NULL DEFAULT 0"},
    {"geracao", "geracao BIGINT UNSIGNED NOT NULL DEFAULT 0"},
    {"identidade", "identidade CHAR(32) NULL"},
};
constexpr const char* kRoleColumns =
    "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()"
    " AND TABLE_NAME = 'replicador_papel'";
constexpr const char* kAddRow =
    "INSERT IGNORE INTO replicador_papel (papel, expira) VALUES ('replicacaodb', '2000-01-01 00:00:00')";
// The row's renewal mark: it changes at every renewal, take and release of this version, and
// with the expiry at every renewal of a version before it, which leaves `marca` alone.
#define ROLE_MARK "CONCAT_WS(' ', marca, DATE_FORMAT(expira, '%Y-%m-%d %H:%i:%s.%f'), dono)"
// Renews this copy's own role or, when the waiting copy judged the row free or its holder
// silent for a whole lease, takes it, in one statement that matches only the row as it was
// judged: of two copies asking at once (on one server or on two members of a cluster)
// exactly one matches it. `geracao` and `desde` are assigned before `dono`, `host` and `pid`, so
// they read the holder as it was. `geracao` rises whenever the role changes hands: to another
// copy, or to a new process of this one (a service started again keeps its token), so that a
// write still in flight of the one before is refused by the destination. `identidade` names
// this change log on the destination's fence, the same whichever member of a cluster answers:
// a random value, stored once.
constexpr const char* kTake =
    "UPDATE replicador_papel SET geracao = geracao + IF(dono <=> ? AND host <=> ? AND pid <=> ?, 0, 1),"
    " identidade = IFNULL(identidade, ?), desde = IF(dono <=> ?, desde, UTC_TIMESTAMP(6)), dono = ?, host = ?,"
    " programa = ?, pid = ?, marca = marca + 1, espera = 0, expira = UTC_TIMESTAMP(6) + INTERVAL ? SECOND"
    " WHERE papel = 'replicacaodb' AND (dono <=> ? OR " ROLE_MARK " = ?)";
// A role given up while a write of its holder may still land stays closed for the write bound,
// as a waiting copy counts it from when it first sees the row so.
constexpr const char* kRelease =
    "UPDATE replicador_papel SET dono = NULL, marca = marca + 1, espera = IF(? = 1, ?, 0),"
    " expira = IF(? = 1, LEAST(expira, UTC_TIMESTAMP(6) + INTERVAL ? SECOND), UTC_TIMESTAMP(6))"
    " WHERE papel = 'replicacaodb' AND dono <=> ?";
constexpr const char* kHolder =
    "SELECT dono, host, programa, pid, DATE_FORMAT(desde, '%Y-%m-%dT%H:%i:%s'), expira >= UTC_TIMESTAMP(6), " ROLE_MARK
    ", espera,"
    " TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(6), expira), geracao, identidade FROM replicador_papel"
    " WHERE papel = 'replicacaodb'";
#undef ROLE_MARK

// A statement that asks for the right to write the row and touches nothing.
constexpr const char* kMayWrite = "UPDATE replicador_papel SET marca = marca WHERE papel = 'replicacaodb' AND 1 = 0";

constexpr unsigned kUnknownColumn = 1054;
constexpr unsigned kTableAccessDenied = 1142;

// What an administrator does about a role table that the account cannot take the role with.
constexpr const char* kAdvice = " (the replication role needs the table replicador_papel in the origin database";
constexpr const char* kCannotCreate =
    " (the replication role needs the table replicador_papel in the origin database; it is missing, and this"
    " account may not create it: create it with contrib/replicacaodb.sql, and grant it with"
    " contrib/origin_account.sql)";
std::string cannotAlter(const std::string& alter)
{
    return " (the replication role needs the table replicador_papel in the origin database with the columns marca,"
           " espera, geracao and identidade; it was made by an earlier version, and this account may not alter it:"
           " run " +
           alter + ", as contrib/replicacaodb.sql says)";
}
// A server names a table missing only to an account with some right on it.
constexpr const char* kNoRight =
    " (the replication role needs the table replicador_papel in the origin database, with SELECT, INSERT and"
    " UPDATE on it for this account: the table is missing, or the account lacks them; contrib/replicacaodb.sql"
    " creates it and contrib/origin_account.sql grants them)";

db::DbError advised(const db::DbError& error, const std::string& advice)
{
    return db::DbError(std::string(error.what()) + advice, error.code());
}

// The ALTER TABLE that gives a table of an earlier version the columns it lacks (all of them
// when the account sees none).
std::string addMissingColumns(db::Connection& origem)
{
    auto query = origem.prepared(kRoleColumns);
    query->execute({});
    std::vector<std::string> present;
    for (std::vector<db::Value> row; query->fetch(row);)
        present.push_back(row.front().plainText());
    query->freeResult();
    std::string alter;
    for (const AddedColumn& column : kAddedColumns)
        if (std::find(present.begin(), present.end(), column.name) == present.end())
            alter += (alter.empty() ? "ALTER TABLE replicador_papel ADD COLUMN " : ", ADD COLUMN ") +
                     std::string(column.definition);
    return alter;
}

// Creates the missing table, or adds the later columns to a table of an earlier version.
void repairRoleTable(db::Connection& origem, unsigned missing)
{
    if (missing != kUnknownColumn) {
        try {
            origem.prepared(kCreateTable)->execute({});
        } catch (const db::DbError& error) {
            throw advised(error, kCannotCreate);
        }
        return;
    }
    const std::string alter = addMissingColumns(origem);
    if (alter.empty())
        return;
    try {
        origem.prepared(alter)->execute({});
    } catch (const db::DbError& error) {
        throw advised(error, cannotAlter(alter));
    }
}

// Runs `ask` on the role's table, preparing the table once when it is missing or of an
// earlier version; a refusal is explained.
template <typename Ask>
auto onRoleTable(db::Connection& origem, const Ask& ask)
{
    try {
        try {
            return ask();
        } catch (const db::DbError& error) {
            if (error.code() != db::server_error::kNoSuchTable && error.code() != kUnknownColumn)
                throw;
            repairRoleTable(origem, error.code());
        }
        return ask();
    } catch (const db::DbError& error) {
        if (error.code() != kTableAccessDenied ||
            std::string_view(error.what()).find(kAdvice) != std::string_view::npos)
            throw;
        throw advised(error, kNoRight);
    }
}

std::int64_t nanoseconds(Clock::time_point moment)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
}

db::Value text(const std::string& value) { return db::Value::text(value); }

db::Value seconds(std::chrono::seconds span) { return db::Value::signedInteger(span.count()); }

}  // namespace

std::string shownRoleHolder(const RoleHolder& holder)
{
    return holder.program + " em " + holder.host + ", pid " + std::to_string(holder.pid) + ", desde " +
           dateTimeText(holder.since.toLocalTime()).toStdString();
}

ReplicationRole::ReplicationRole(std::string program, std::string clientLibraryPath, std::string token)
    : program_(std::move(program)),
      token_(token.empty() ? QUuid::createUuid().toString(QUuid::Id128).toStdString() : std::move(token)),
      freshIdentity_(QUuid::createUuid().toString(QUuid::Id128).toStdString()),
      control_("Papel", std::move(clientLibraryPath))
{
    setTiming(timing_);
    control_.setOpenNotice([this] {
        std::lock_guard lock(noticeMutex_);
        if (sessionNotice_)
            sessionNotice_(control_);
    });
    keeper_ = std::thread([this] { keep(); });
}

void ReplicationRole::setSessionNotice(SessionNotice notice)
{
    std::lock_guard lock(noticeMutex_);
    sessionNotice_ = std::move(notice);
}

ReplicationRole::~ReplicationRole()
{
    {
        std::lock_guard lock(mutex_);
        request_ = Request::Quit;
    }
    changed_.notify_all();
    keeper_.join();
}

void ReplicationRole::setTiming(const RoleTiming& timing)
{
    std::lock_guard lock(mutex_);
    timing_ = timing;
    control_.setTimeLimits({timing.controlLimit, timing.controlLimit, timing.controlLimit});
}

bool ReplicationRole::hold(const db::Connection& origem, ReplicationView& view)
{
    std::unique_lock lock(mutex_);
    origin_ = origem.settings();
    if (originConnection_ != &origem || originConfiguration_ != origem.configuration())
        controlConfigured_ = false;
    originConnection_ = &origem;
    originConfiguration_ = origem.configuration();
    request_ = Request::Hold;
    const std::uint64_t ticket = answers_;
    changed_.notify_all();
    if (!await(ticket, lock))
        throw db::DbError(std::string(kRoleTag) + " The origin did not answer for the replication role in time");
    const Answer answer = lastAnswer_;
    lock.unlock();
    if (answer.error)
        std::rethrow_exception(answer.error);
    if (answer.held) {
        reportedHolder_.clear();
        return true;
    }
    reportHolder(view, answer.holder, origem);
    return false;
}

void ReplicationRole::confirm() const
{
    if (nanoseconds(leaseClock_()) < writableUntil_.load())
        return;
    throw db::DbError::endingWork(
        std::string(kRoleTag) +
        " The replication role could not be renewed in time, or another copy took it; nothing more is written"
        " until this copy holds it again");
}

void ReplicationRole::release(bool writeMayStillLand)
{
    std::unique_lock lock(mutex_);
    writableUntil_ = 0;
    if (!renewing_ && !controlConfigured_)
        return;
    writeMayStillLand_ = writeMayStillLand;
    request_ = Request::Release;
    const std::uint64_t ticket = answers_;
    changed_.notify_all();
    await(ticket, lock);
}

std::optional<RoleHolder> ReplicationRole::holder() const
{
    std::lock_guard lock(mutex_);
    return lastAnswer_.holder;
}

bool ReplicationRole::await(std::uint64_t answer, std::unique_lock<std::mutex>& lock)
{
    // The role's session answers within its own limits: a connect, then one statement or two.
    const auto limit = timing_.controlLimit * 4 + std::chrono::seconds(5);
    return changed_.wait_for(lock, limit, [&] { return answers_ != answer; });
}

void ReplicationRole::keep()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (request_ == Request::None) {
            if (renewing_)
                changed_.wait_until(lock, nextRenewal_, [&] { return request_ != Request::None; });
            else
                changed_.wait(lock, [&] { return request_ != Request::None; });
        }
        const Request request = request_;
        if (request == Request::None) {
            if (renewing_ && Clock::now() >= nextRenewal_) {
                lock.unlock();
                renew(Failures::Retried);
                lock.lock();
            }
            continue;
        }
        request_ = Request::None;
        serve(request, lock);
        if (request == Request::Quit)
            return;
    }
}

void ReplicationRole::serve(Request request, std::unique_lock<std::mutex>& lock)
{
    Answer answer;
    const bool mayStillLand = writeMayStillLand_;
    lock.unlock();
    try {
        if (request == Request::Hold) {
            configureControl();
            answer = take();
        } else {
            giveUp(mayStillLand);
        }
    } catch (...) {
        answer.error = std::current_exception();
    }
    lock.lock();
    if (request == Request::Hold)
        lastAnswer_ = answer;
    ++answers_;
    changed_.notify_all();
}

void ReplicationRole::configureControl()
{
    std::unique_lock lock(mutex_);
    if (controlConfigured_)
        return;
    const db::ConnectionSettings origin = origin_;
    lock.unlock();
    // The role on the server the origin pointed at before is given up first.
    giveUp(false);
    control_.configure(origin);
    lock.lock();
    controlConfigured_ = true;
}

ReplicationRole::Answer ReplicationRole::take()
{
    try {
        return answerTo(takeOnce());
    } catch (const db::DbError& error) {
        // The role's session may have been dropped by its server while it was idle; the
        // question is asked once more on a fresh one.
        if (!error.lostConnection())
            throw;
        return answerTo(takeOnce());
    }
}

ReplicationRole::Answer ReplicationRole::answerTo(bool held)
{
    // The row read right after the take or renewal names this holding's generation: it
    // changes only when the role changes hands, so a row still naming this process is its own.
    const std::optional<RoleRow> row = readRow(control_, token_);
    Answer answer{held, row ? std::optional<RoleHolder>(row->holder) : std::nullopt, std::nullopt, nullptr};
    if (held && row && row->token == token_ && row->pid == static_cast<std::int64_t>(getpid()) &&
        !row->identity.empty())
        answer.fence = RoleFence{row->identity, row->generation};
    return answer;
}

RoleFence ReplicationRole::fence() const
{
    std::lock_guard lock(mutex_);
    if (lastAnswer_.held && lastAnswer_.fence)
        return *lastAnswer_.fence;
    throw db::DbError::endingWork(std::string(kRoleTag) +
                                  " The replication role's generation is not known; nothing is written until this"
                                  " copy holds the role again");
}

bool ReplicationRole::takeOnce()
{
    return onRoleTable(control_, [this] { return renewOrTake(); });
}

bool ReplicationRole::renewOrTake()
{
    if (renew(Failures::Thrown))
        return true;
    std::optional<RoleRow> row = readRow(control_, token_);
    if (!row) {
        control_.prepared(kAddRow)->execute({});  // the table is there, its row not yet
        row = readRow(control_, token_);
    }
    return row && maySeize(*row) && renew(Failures::Thrown, row->mark);
}

bool ReplicationRole::maySeize(const RoleRow& row)
{
    const Clock::time_point now = leaseClock_();
    if (row.mark != watchedMark_) {
        watchedMark_ = row.mark;
        watchedSince_ = now;
    }
    std::lock_guard lock(mutex_);
    // A copy that gives the role up closes it for its write bound at most, which is below the
    // lease every copy of one change log keeps: a longer wait in the row was not written by a
    // copy, and must not keep the role closed for ever.
    return now - watchedSince_ >= (row.held ? timing_.lease : std::min(row.closedFor, timing_.lease));
}

bool ReplicationRole::renew(Failures failures, const std::string& seizedMark)
{
    const std::int64_t pid = static_cast<std::int64_t>(getpid());
    const std::string host = QSysInfo::machineHostName().toStdString();
    std::unique_lock lock(mutex_);
    const RoleTiming timing = timing_;
    lock.unlock();
    const Clock::time_point sent = Clock::now();
    const Clock::time_point leaseSent = leaseClock_();
    std::uint64_t matched = 0;
    bool answered = false;
    try {
        auto statement = control_.prepared(kTake);
        statement->execute({text(token_), text(host), db::Value::signedInteger(pid), text(freshIdentity_), text(token_),
                            text(token_), text(host), text(program_), db::Value::signedInteger(pid),
                            seconds(timing.lease), text(token_), text(seizedMark)});
        matched = statement->affectedRows();
        answered = true;
    } catch (const db::DbError& error) {
        // Two copies asking at once on two members of a cluster: the later commit loses.
        if (error.code() == db::server_error::kDeadlock)
            answered = true;
        else if (failures == Failures::Thrown)
            throw;
    }
    lock.lock();
    if (!answered) {
        // The lease may still run on the server; the next try comes soon, and writes stop
        // by themselves once too little of it is left.
        nextRenewal_ = Clock::now() + std::chrono::seconds(1);
        return false;
    }
    renewing_ = matched == 1;
    if (renewing_) {
        writableUntil_ = nanoseconds(leaseSent + timing.lease - timing.writeBound - timing.margin);
        nextRenewal_ = sent + timing.renewEvery;
    } else {
        writableUntil_ = 0;
    }
    return renewing_;
}

void ReplicationRole::giveUp(bool writeMayStillLand)
{
    std::unique_lock lock(mutex_);
    const bool held = renewing_;
    const RoleTiming timing = timing_;
    renewing_ = false;
    writableUntil_ = 0;
    lock.unlock();
    if (!held)
        return;
    try {
        const db::Value mayStillLand = db::Value::signedInteger(writeMayStillLand ? 1 : 0);
        control_.prepared(kRelease)->execute(
            {mayStillLand, seconds(timing.writeBound), mayStillLand, seconds(timing.writeBound), text(token_)});
    } catch (const db::DbError&) {
        // The lease then ends by itself.
    }
}

std::optional<RoleRow> readRow(db::Connection& origem, const std::string& token)
{
    auto statement = origem.prepared(kHolder);
    statement->execute({});
    std::vector<db::Value> row;
    const bool found = statement->fetch(row);
    statement->freeResult();
    if (!found)
        return std::nullopt;
    RoleRow result;
    result.held = !row[0].isNull();
    result.mark = row[6].plainText();
    result.closedFor = std::chrono::seconds(std::stoll(row[7].plainText()));
    result.token = row[0].isNull() ? std::string() : row[0].plainText();
    result.expiresIn = std::chrono::seconds(std::stoll(row[8].plainText()));
    result.pid = row[3].isNull() ? 0 : std::stoll(row[3].plainText());
    result.generation = std::stoull(row[9].plainText());
    result.identity = row[10].isNull() ? std::string() : row[10].plainText();
    if (!result.held || row[5].plainText() != "1")
        return result;  // the row is there, nobody holds it by the server's clock
    RoleHolder& holder = result.holder;
    holder.mine = row[0].plainText() == token;
    holder.host = row[1].plainText();
    holder.program = row[2].plainText();
    holder.pid = row[3].isNull() ? 0 : std::stoll(row[3].plainText());
    holder.since = QDateTime::fromString(QString::fromStdString(row[4].plainText()), Qt::ISODate);
    holder.since.setTimeSpec(Qt::UTC);
    holder.expiresIn = result.expiresIn;
    holder.mark = result.mark;
    return result;
}

std::optional<RoleHolder> readRoleRow(db::Connection& origem, const std::string& token)
{
    const std::optional<RoleRow> row = readRow(origem, token);
    if (!row)
        return std::nullopt;
    return row->holder;
}

std::optional<RoleRow> currentRoleRow(db::Connection& origem)
{
    try {
        std::optional<RoleRow> row = readRow(origem, std::string());
        if (row && !row->holder.host.empty())
            return row;
        return std::nullopt;
    } catch (const db::DbError& error) {
        if (error.code() == db::server_error::kNoSuchTable)
            return std::nullopt;
        throw;
    }
}

void ensureRoleCanBeTaken(db::Connection& origem)
{
    onRoleTable(origem, [&origem] {
        if (!readRow(origem, std::string()))
            origem.prepared(kAddRow)->execute({});
        origem.prepared(kMayWrite)->execute({});
    });
}

std::string describeRoleHolder(const RoleHolder& holder)
{
    const QString since = holder.since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return holder.program + " on " + holder.host + ", pid " + std::to_string(holder.pid) + ", since " +
           since.toStdString();
}

void ReplicationRole::reportHolder(ReplicationView& view, const std::optional<RoleHolder>& holder,
                                   const db::Connection& origem)
{
    const std::string banco = origem.settings().database.value_or(std::string());
    const std::string key = holder ? holder->host + "/" + std::to_string(holder->pid) : std::string();
    if (!reportedHolder_.empty() && key == reportedHolder_)
        return;
    reportedHolder_ = key.empty() ? "-" : key;
    if (holder && !holder->host.empty())
        view.appendLog(sideMessage(
            origem,
            QString::fromStdString("o banco " + banco + " já é replicado por outra cópia (" + shownRoleHolder(*holder) +
                                   "); nada é aplicado enquanto ela estiver ativa."
                                   " Nova tentativa a cada ciclo.")));
    else
        view.appendLog(sideMessage(
            origem, QString::fromStdString("o papel de replicador do banco " + banco +
                                           " está sendo tomado por outra cópia. Nova tentativa a cada ciclo.")));
}

}  // namespace replication
