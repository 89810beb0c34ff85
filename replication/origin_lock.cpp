#include "replication/origin_lock.h"

#include <QString>

namespace replication {
namespace {

// The name is the database's, behind a prefix of the program's own; a database name too
// long for the 64 characters a lock name may have is replaced by its MD5. The lock is
// taken again only when this session does not hold it already, so it is never counted up.
constexpr const char* kTakeLock =
    "select if(is_used_lock(n) = connection_id(), 1, get_lock(n, 0)), is_used_lock(n), n"
    " from (select concat('replicador:', if(char_length(ifnull(database(), '')) <= 53,"
    " ifnull(database(), ''), md5(database()))) as n) as lock_name";

constexpr const char* kHolder = "select user, host from information_schema.processlist where id = :id";

std::string cell(const db::Statement& query, size_t column) { return query.value(column).plainText(); }

}  // namespace

OriginLock::OriginLock(db::Connection& origem) : origem_(origem), qryLock_(origem, "qryLock") {}

bool OriginLock::hold(ReplicationView& view)
{
    qryLock_.setText(kTakeLock);
    qryLock_.open();
    const bool held = cell(qryLock_, 0) == "1";
    const std::string holder = cell(qryLock_, 1);
    qryLock_.close();
    if (held) {
        reportedHolder_.clear();
        return true;
    }
    if (holder != reportedHolder_)
        reportHolder(view, holder);
    return false;
}

void OriginLock::reportHolder(ReplicationView& view, const std::string& holderId)
{
    std::string who = "id " + holderId;
    // The server shows the user and host of another account's session only to those
    // allowed to see all sessions.
    qryLock_.setText(kHolder);
    qryLock_.setParam("id", db::Value::text(holderId));
    qryLock_.open();
    if (!qryLock_.eof())
        who += ", usuário " + cell(qryLock_, 0) + ", host " + cell(qryLock_, 1);
    qryLock_.close();
    const std::string banco = origem_.settings().database.value_or(std::string());
    view.appendLog(
        QString::fromStdString("ORIGEM: o banco " + banco + " já é replicado por outra conexão (" + who +
                               "); nada é aplicado enquanto ela estiver ativa. Nova tentativa a cada ciclo."));
    reportedHolder_ = holderId;
}

}  // namespace replication
