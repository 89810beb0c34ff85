#include "replication/replicator.h"

#include "replication/change_statement.h"

#include "apply/destination_transaction.h"
#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "view/date_time_text.h"
#include "view/log_line.h"
#include "view/side_text.h"

#include <QDateTime>
#include <QSet>

namespace replication {
namespace {

std::string missingRowWarning(const ChangeRecord& record)
{
    return ("a tabela " + record.tabela + " não tem a linha " + record.campo + " = " + record.dado +
            "; a alteração U foi contada como transmitida sem escrever nada (replicadord --verify mostra a"
            " diferença, --repair a corrige)")
        .toStdString();
}

// For the length of a cycle: no session opens by itself, nothing reaches the destination
// unless the role admits it, and every write transaction carries the role's generation, which
// the destination checks (the fence), whatever this copy's clock says.
class CycleSessions {
public:
    CycleSessions(db::Connection& origem, db::Connection& destino, const ReplicationRole& role, DestinationFence& fence)
        : origem_(origem), destino_(destino), fence_(fence)
    {
        const RoleFence held = role.fence();
        fence_.arm({held.identity, held.generation});
        origem_.setImplicitOpen(false);
        destino_.setImplicitOpen(false);
        destino_.setStatementGate([&role] { role.confirm(); });
    }
    ~CycleSessions()
    {
        origem_.setImplicitOpen(true);
        destino_.setImplicitOpen(true);
        destino_.setStatementGate(nullptr);
        fence_.disarm();
    }
    CycleSessions(const CycleSessions&) = delete;
    CycleSessions& operator=(const CycleSessions&) = delete;

private:
    db::Connection& origem_;
    db::Connection& destino_;
    DestinationFence& fence_;
};

}  // namespace

Replicator::Replicator(db::Connection& origem, db::Connection& destino, std::string program, std::string roleToken)
    : origem_(origem),
      destino_(destino),
      changeLog_(origem),
      keyTexts_(origem),
      role_(std::move(program), origem.clientLibraryPath(), std::move(roleToken)),
      rowCopy_(origem, destino),
      state_(origem, destino)
{
    destino_.setServerStatementLimit(role_.timing().writeBound);
    // A write transaction opens with the fence's admission in the same round trip.
    destino_.setStatementPackets(true);
    // A window's records are read with its bounds, after the delete of those the previous
    // window carried, in one text. Every text this session sends as a query is the program's
    // own: the change log's statements (its ids in that delete only when they are all
    // digits), the catalogue's and the backlog's fixed queries, SHOW CREATE TABLE of a name
    // through db::quoteIdentifier; every value of a row or key, and every other id, is bound
    // on a prepared statement, which never takes more than one.
    origem_.setStatementPackets(true);
}

void Replicator::runCycle(ReplicationView& view)
{
    try {
        state_.watchCycle(view, [&] { walkCycle(view); });
    } catch (...) {
        // Each such cycle's error is logged by the caller; the cycle that finds the origin
        // open again says so once.
        if (!origem_.connected())
            ++origemDownCycles_;
        tellUnfenced(view);
        throw;
    }
    openedAgainAfter(view, origem_, origemDownCycles_);
}

void Replicator::openedAgainAfter(ReplicationView& view, const db::Connection& side, int& downCycles)
{
    if (downCycles == 0 || !side.connected())
        return;
    const QString cycles = downCycles == 1 ? QStringLiteral("1 ciclo") : QStringLiteral("%1 ciclos").arg(downCycles);
    view.appendNotice(sideMessage(side, QStringLiteral("conectado de novo após ") + cycles));
    downCycles = 0;
}

void Replicator::walkCycle(ReplicationView& view)
{
    view.setStatus(StatusLine::Verificacao, dateTimeText(QDateTime::currentDateTime()));
    view.processEvents();
    if (view.endRequested())
        return;
    // Another copy replicates this origin: nothing is applied until it ends.
    const bool held = role_.hold(origem_, view);
    const std::optional<RoleHolder> holder = role_.holder();
    forgedLease_.tell(view, holder, role_.timing(), origem_);
    state_.setRoleHolder(holder);
    if (!held)
        return;
    openOrigin();
    keyTexts_.forget();
    const CycleSessions sessions(origem_, destino_, role_, fence_);
    warnOfCounterEnd(view);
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
    // A table's definition is asked for once per window, and again after a write to it failed.
    struct WindowsOfCycle {
        RowCopy& copy;
        ~WindowsOfCycle() { copy.endWindows(); }
    } windowsOfCycle{rowCopy_};
    while (!records.empty()) {
        if (stopped())
            break;
        rowCopy_.beginWindow();
        // With no pause between changes the window goes as a whole; with one, the user asked
        // for changes one at a time, each with its pause and its events.
        const Outcome outcome = pause_ == std::chrono::milliseconds::zero()
                                    ? applyWindow(view, records, heldTables)
                                    : applyOneByOne(view, records, heldTables, stopped);
        tellUnfenced(view);
        if (outcome == Outcome::EndsCycle || stopped())
            break;
        // With the records the window carried removed, in the same text.
        records = windows.next();
    }
    // However the walk ends, the records its last window carried are removed.
    windows.end();
}

Replicator::Outcome Replicator::applyOneByOne(ReplicationView& view, const std::vector<ChangeRecord>& records,
                                              QSet<QString>& heldTables, const std::function<bool()>& stopped)
{
    for (const ChangeRecord& record : records) {
        if (stopped())
            break;
        const QString table = record.tabela.toCaseFolded();
        if (heldTables.contains(table))
            continue;
        const Outcome outcome = apply(view, record);
        if (outcome == Outcome::EndsCycle)
            return outcome;
        if (outcome == Outcome::Failed)
            heldTables.insert(table);
    }
    return Outcome::Applied;
}

void Replicator::releaseRole() { role_.release(writeMayStillLand_); }

Replicator::Configurations Replicator::configurations() const
{
    return {origem_.configuration(), destino_.configuration()};
}

void Replicator::openOrigin()
{
    // A session the server dropped while it was idle is opened afresh before the cycle,
    // never inside it.
    if (origem_.connected() && origem_.answers())
        return;
    origem_.open();
}

void Replicator::warnOfCounterEnd(ReplicationView& view)
{
    try {
        if (const std::optional<std::string> warning = headroom_.check(origem_))
            view.appendLog(sideMessage(origem_, logLine(*warning)));
    } catch (const db::DbError& error) {
        // A catalogue this account cannot read leaves the warning out, not the cycle; a lost
        // session ends the cycle as any statement's would.
        if (error.endsWork())
            throw;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

void Replicator::tellUnfenced(ReplicationView& view)
{
    if (const std::optional<std::string> warning = fence_.unfencedWarning())
        view.appendLog(sideMessage(destino_, logLine(*warning)));
}

void Replicator::reconnectDestination(ReplicationView& view)
{
    try {
        // A session the server dropped while it was idle is opened afresh, silently.
        if (destino_.connected() && destino_.answers())
            return;
        destino_.open();
        openedAgainAfter(view, destino_, destinoDownCycles_);
    } catch (const std::exception& error) {
        ++destinoDownCycles_;
        view.appendError(sideMessage(destino_, error));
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
    ChangeStatement statement = isDelete ? deleteStatement(record) : sourceQuery(record);
    if (!destino_.connected())
        return Outcome::Skipped;
    view.pause(pause_);
    bool opening = false;
    try {
        const ChangeRecord keyed = keyTexts_.inSessionZone(record);
        statement = isDelete ? deleteStatement(keyed) : sourceQuery(keyed);
        // A change alone goes in a transaction of its own too, so that it carries the fence; it
        // opens right before the change's first write.
        DestinationTransaction transaction(destino_, &fence_, DestinationTransaction::Opens::AtFirstWrite);
        const RowCopy::WritingIn writingIn(rowCopy_, transaction);
        try {
            if (isDelete) {
                opening = true;
                transaction.beforeWrite();
                opening = false;
                runDelete(statement.text, statement.parameters);
            } else {
                copyRows(view, record, statement.text, statement.parameters);
            }
        } catch (const std::exception& error) {
            // The change's own failure keeps what it wrote before it, as its statements alone
            // would: only a failure that ends the cycle takes the change back whole. The
            // failure told is the change's own, also when the server dropped the session with it
            // (a row over its packet limit) and the commit cannot go.
            if (!endsCycle(error)) {
                try {
                    transaction.commit();
                } catch (const std::exception&) {
                }
            }
            throw;
        }
        transaction.commit();
    } catch (const std::exception& error) {
        const db::Connection& side = dynamic_cast<const OriginFailure*>(&error) ? origem_ : destino_;
        const std::string shown = sideMessage(side, QString::fromUtf8(error.what())).toStdString();
        const std::string opened = openingStatement(error, opening);
        const std::string shownWrite = opened.empty() ? shownStatement(statement, isDelete, side) : opened;
        if (!endsCycle(error)) {
            state_.failed(view, record, side, shown, shownWrite);
            return Outcome::Failed;
        }
        endCycleAt(view, record, side, shown, shownWrite, false);
        return Outcome::EndsCycle;
    }
    writeMayStillLand_ = false;
    Transmissao(view);
    changeLog_.remove(record.id);
    state_.carried(view, record);
    view.processEvents();
    return Outcome::Applied;
}

std::string Replicator::shownStatement(const ChangeStatement& statement, bool isDelete,
                                       const db::Connection& failedOn) const
{
    if (isDelete)
        return sideMessage(destino_, QString::fromStdString(statement.shown())).toStdString();
    if (&failedOn == &destino_ && !rowCopy_.failedWrite().empty())
        return sideMessage(destino_, QString::fromStdString(rowCopy_.failedWrite())).toStdString();
    return sideMessage(origem_, QString::fromStdString(statement.shown())).toStdString();
}

std::string Replicator::openingStatement(const std::exception& error, bool opening) const
{
    if (const auto* refusal = dynamic_cast<const FenceRefusal*>(&error))
        return sideMessage(destino_, QString::fromStdString(refusal->statement())).toStdString();
    if (opening && fence_.armed() && !fence_.unfenced())
        return sideMessage(destino_, QString::fromStdString("START TRANSACTION; " + fence_.admission())).toStdString();
    return std::string();
}

void Replicator::endCycleAt(ReplicationView& view, const ChangeRecord& record, const db::Connection& failedOn,
                            const std::string& shownError, const std::string& shownStatement, bool countFailure)
{
    if (countFailure) {
        state_.failed(view, record, failedOn, shownError, shownStatement);
    } else {
        view.appendError(logLine(shownError));
        view.appendLog(logLine(shownStatement));
    }
    state_.cycleCut(shownError);
    // A lost session or a lapsing role: the rest waits for a cycle that starts afresh.
    writeMayStillLand_ = writeMayStillLand_ || !destino_.connected();
}

void Replicator::copyRows(ReplicationView& view, const ChangeRecord& record, const std::string& sql,
                          const std::vector<db::Value>& parameters)
{
    const std::string table = record.tabela.toStdString();
    const auto mode = record.acao == QLatin1String("U") ? RowCopy::Mode::Update : RowCopy::Mode::Append;
    RowCopy::Result result;
    try {
        result = rowCopy_.run({table, sql, parameters, record.campo.toStdString()}, table, mode);
    } catch (...) {
        announceCreatedTable(view);
        announceUncopiedColumns(view);
        throw;
    }
    announceCreatedTable(view);
    announceUncopiedColumns(view);
    for (const QString& line : copyNotes(record, mode, result))
        view.appendLog(line);
}

QStringList Replicator::copyNotes(const ChangeRecord& record, RowCopy::Mode mode, const RowCopy::Result& result) const
{
    QStringList lines;
    // Sessions count matched rows (CLIENT_FOUND_ROWS): none matched means the destination
    // lacks the row. Still carried, as always, but the divergence is told.
    if (mode == RowCopy::Mode::Update && result.rowsRead > 0 && result.rowsWritten == 0)
        lines.push_back(sideMessage(destino_, logLine(missingRowWarning(record))));
    // Values the server had to change to fit are shown, though the change counts as carried.
    for (const std::string& warning : result.warnings)
        lines.push_back(sideMessage(destino_, logLine((record.tabela + QStringLiteral(": ")).toStdString() + warning)));
    return lines;
}

void Replicator::announceCreatedTable(ReplicationView& view)
{
    if (const std::optional<CreatedTable> created = rowCopy_.takeCreated())
        view.appendNotice(sideMessage(destino_, logLine(createdTableText(*created))));
}

void Replicator::announceUncopiedColumns(ReplicationView& view)
{
    for (const RowCopy::UncopiedColumns& uncopied : rowCopy_.takeUncopiedColumns()) {
        QStringList names;
        for (const std::string& column : uncopied.columns)
            names.push_back(QString::fromStdString(column));
        view.appendLog(sideMessage(
            destino_, logLine(("a tabela " + QString::fromStdString(uncopied.table) + " não tem as colunas " +
                               names.join(QStringLiteral(", ")) + "; seus valores não são copiados")
                                  .toStdString())));
    }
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
