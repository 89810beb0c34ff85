#include "health/backlog_count.h"

#include <QString>

#include <algorithm>
#include <string>

namespace replication {
namespace {

// Catalogue columns that MariaDB and MySQL (5.7, 8.0) both have.
constexpr const char* kFindTimeColumn =
    "select count(*) from information_schema.COLUMNS where TABLE_SCHEMA = database()"
    " and TABLE_NAME = 'replicacaodb' and COLUMN_NAME = :coluna";

constexpr const char* kCountOnly = "select count(*) from replicacaodb";

// UNIX_TIMESTAMP of a TIMESTAMP is the moment itself, whatever the session's time zone.
constexpr const char* kCountAndAge =
    "select count(*), unix_timestamp(current_timestamp(3)) -"
    " unix_timestamp((select criado from replicacaodb order by id limit 1)) from replicacaodb";

}  // namespace

BacklogCount::BacklogCount(db::Connection& origem) : qryBacklog_(origem, "qryBacklog") {}

bool BacklogCount::hasTimeColumn()
{
    // Looked up at every count: a column added while the program runs is used at once.
    qryBacklog_.setText(kFindTimeColumn);
    qryBacklog_.setParam("coluna", db::Value::text(kTimeColumn));
    qryBacklog_.open();
    const bool found = !qryBacklog_.eof() && qryBacklog_.value(0).plainText() != "0";
    qryBacklog_.close();
    return found;
}

Backlog BacklogCount::count()
{
    const bool timed = hasTimeColumn();
    qryBacklog_.setText(timed ? kCountAndAge : kCountOnly);
    qryBacklog_.open();
    Backlog backlog;
    backlog.records = std::stoll(qryBacklog_.value(0).plainText());
    if (timed && !qryBacklog_.value(1).isNull())
        // Read in the C locale (QString), whatever the user's decimal separator.
        backlog.oldestSeconds = std::max(0.0, QString::fromStdString(qryBacklog_.value(1).plainText()).toDouble());
    else if (timed && backlog.records == 0)
        backlog.oldestSeconds = 0.0;  // nothing waits: no record is behind at all
    qryBacklog_.close();
    return backlog;
}

}  // namespace replication
