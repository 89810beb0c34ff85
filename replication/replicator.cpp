#include "replication/replicator.h"

#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "replication/date_time_text.h"
#include "replication/log_line.h"

#include <QDateTime>
#include <QSet>

namespace replication {
namespace {

std::string identifier(const QString& name) { return db::quoteIdentifier(name.toStdString()); }

db::Value textValue(const QString& text) { return db::Value::text(text.toStdString()); }

// A key value as read: its text, or its exact bytes when it has no text form.
db::Value keyValue(const QString& text, const std::optional<std::string>& bytes)
{
    return bytes ? db::Value::bytes(*bytes, MYSQL_TYPE_BLOB) : textValue(text);
}

// The statement that carries one record, in the form that runs and the form that is shown.
struct ChangeStatement {
    std::string text;  // with "?" markers
    std::vector<db::Value> parameters;

    std::string shown() const { return db::withValuesShown(text, parameters); }
};

ChangeStatement sourceQuery(const ChangeRecord& record)
{
    return {"select * from " + identifier(record.tabela) + " where " + identifier(record.campo) + " = ?",
            {keyValue(record.dado, record.dadoBytes)}};
}

ChangeStatement deleteStatement(const ChangeRecord& record)
{
    return {"delete from " + identifier(record.tabela) + " where " + identifier(record.campo) + " = ? and " +
                identifier(record.campo2) + " = ?",
            {keyValue(record.dado, record.dadoBytes), keyValue(record.dado2, record.dado2Bytes)}};
}

}  // namespace

Replicator::Replicator(db::Connection& origem, db::Connection& destino)
    : origem_(origem), destino_(destino), changeLog_(origem), originLock_(origem), rowCopy_(origem, destino)
{}

void Replicator::runCycle(ReplicationView& view)
{
    view.setStatus(StatusLine::Verificacao, dateTimeText(QDateTime::currentDateTime()));
    view.processEvents();
    if (view.endRequested())
        return;
    // Another copy replicates this origin: nothing is applied until it ends.
    if (!holdOriginLock(view))
        return;
    ChangeLogWindows windows = changeLog_.windows();
    std::vector<ChangeRecord> records = windows.next();
    // The records belong to the servers they were read for: once either connection is
    // configured anew, nothing more of them may run there.
    const Configurations readFor = configurations();
    // An ending program stops after the record in progress; the rest stay in the log.
    auto stopped = [&] { return view.endRequested() || configurations() != readFor; };
    if (records.empty())
        return;
    reconnectDestination(view);
    // After a failure, later changes of the same table wait for the next cycle, so that
    // they are never applied out of order: the hold lasts for every later window.
    QSet<QString> heldTables;
    // Without a pause, the applied records are removed a batch at a time.
    ChangeLog::DeferredRemovals removals(changeLog_, pause_ == std::chrono::milliseconds(0));
    while (!records.empty()) {
        for (const ChangeRecord& record : records) {
            if (stopped())
                break;
            const QString table = record.tabela.toCaseFolded();
            if (heldTables.contains(table))
                continue;
            if (apply(view, record) == Outcome::Failed)
                heldTables.insert(table);
        }
        removals.finish();
        if (stopped())
            return;
        records = windows.next();
    }
}

Replicator::Configurations Replicator::configurations() const
{
    return {origem_.configuration(), destino_.configuration()};
}

bool Replicator::holdOriginLock(ReplicationView& view)
{
    const bool sessionWasOpen = origem_.connected();
    try {
        return originLock_.hold(view);
    } catch (const db::DbError&) {
        // The first statement of a cycle on the origin finds out whether the server dropped
        // the session while it was idle. That is no error: the failure closed the
        // connection and the statement writes nothing, so it is tried once more on a fresh
        // session. Only once, and only for a session opened before this cycle.
        if (!sessionWasOpen || origem_.connected())
            throw;
        return originLock_.hold(view);
    }
}

void Replicator::reconnectDestination(ReplicationView& view)
{
    try {
        // A session the server dropped while it was idle is opened afresh, silently.
        if (destino_.connected() && destino_.answers())
            return;
        destino_.open();
    } catch (const std::exception& error) {
        view.appendLog(QString::fromUtf8(error.what()));
    }
}

void Replicator::Replicar(ReplicationView& view, const QString& tabela, const QString& campo, const QString& acao,
                          const QString& dado, const QString& id, const QString& campo2, const QString& dado2)
{
    apply(view, ChangeRecord{tabela, campo, acao, dado, id, campo2, dado2, std::nullopt, std::nullopt});
}

Replicator::Outcome Replicator::apply(ReplicationView& view, const ChangeRecord& record)
{
    const bool isDelete = record.acao == QLatin1String("D");
    const ChangeStatement statement = isDelete ? deleteStatement(record) : sourceQuery(record);
    if (!destino_.connected())
        return Outcome::Skipped;
    view.pause(pause_);
    try {
        if (isDelete)
            runDelete(statement.text, statement.parameters);
        else
            copyRows(view, record, statement.text, statement.parameters);
    } catch (const std::exception& error) {
        view.appendLog(logLine(error.what()));
        view.appendLog(logLine(statement.shown()));
        return Outcome::Failed;
    }
    Transmissao(view);
    changeLog_.remove(record.id);
    view.processEvents();
    return Outcome::Applied;
}

void Replicator::copyRows(ReplicationView& view, const ChangeRecord& record, const std::string& sql,
                          const std::vector<db::Value>& parameters)
{
    const std::string table = record.tabela.toStdString();
    const auto mode = record.acao == QLatin1String("U") ? RowCopy::Mode::Update : RowCopy::Mode::Append;
    RowCopy::Result result = rowCopy_.run({table, sql, parameters}, table, mode);
    // Values the server had to change to fit are shown, though the change counts as carried.
    for (const std::string& warning : result.warnings)
        view.appendLog(logLine((record.tabela + QStringLiteral(": ")).toStdString() + warning));
}

void Replicator::runDelete(const std::string& sql, const std::vector<db::Value>& parameters)
{
    destino_.prepared(sql)->execute(parameters);
}

void Replicator::Transmissao(ReplicationView& view)
{
    // Wraps like the 32-bit counter it is, instead of overflowing.
    registro_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(registro_) + 1u);
    view.setStatus(StatusLine::Registros, QStringLiteral("%1").arg(registro_, 3, 10, QLatin1Char('0')));
    view.setStatus(StatusLine::UltTransmissao, dateTimeText(QDateTime::currentDateTime()));
}

}  // namespace replication
