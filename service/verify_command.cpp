#include "service/verify_command.h"

#include "db/connection.h"
#include "consistency/replicated_tables.h"
#include "consistency/table_load.h"
#include "consistency/table_repair.h"
#include "consistency/table_verifier.h"
#include "replication/connection_texts.h"
#include "service/plain_text_session.h"
#include "service/service_remedy.h"
#include "service/stored_password.h"
#include "service/writer_role.h"
#include "settings/interval_text.h"
#include "text/visible_line.h"
#include "view/log_line.h"
#include "view/side_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

#ifndef REPLICADORD_MS_PER_SECOND
#define REPLICADORD_MS_PER_SECOND 1000
#endif

namespace service {
namespace {

using replication::ReportKind;
using replication::TableReport;

void openSide(db::Connection& connection, const settings::ConnectionProfile& profile)
{
    const std::string refusal = withServiceRemedy(profile.loginRefusal, connection);
    db::ConnectionTexts texts = replication::connectionTexts(profile);
    texts.loginRefusal = refusal;
    connection.configure(texts);
    try {
        connection.open();
    } catch (const std::exception& error) {
        replication::throwAboutSide(connection, error);
    }
    logIfPlainText(connection);
}

// Verify leaves the switch and shares the final return, so the function has a result for every
// value. There is no default label, which lets a compiler that checks enum switches point out a
// command added later.
ReportKind kindOf(TableCommand command)
{
    switch (command) {
    case TableCommand::Repair:
        return ReportKind::Repair;
    case TableCommand::Load:
        return ReportKind::Load;
    case TableCommand::Verify:
        break;
    }
    return ReportKind::Verify;
}

std::chrono::milliseconds settleTime(const TableCommandOptions& options, const settings::LoadedSettings& loaded)
{
    // An explicit wait is taken as it is, even zero, with neither the poll interval nor the extra
    // minute added.
    if (options.wait)
        return *options.wait;
    const int interval = settings::clampInterval(settings::intervalFromText(loaded.values.tempo));
    // With an interval of 30 this is 2 * 30000 ms plus 60000 ms, so 120000 ms.
    return 2 * std::chrono::milliseconds(interval * REPLICADORD_MS_PER_SECOND) + std::chrono::minutes(1);
}

// A wait of many seconds says what it waits for, on standard error: standard output holds
// only the report (and with --json only its document).
void tellWaiting(const std::string& table, std::size_t keys, std::chrono::milliseconds upTo)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(upTo).count();
    std::cerr << "replicadord: " << text::visibleLine(table) << ": waiting up to " << seconds << " s for " << keys
              << " key(s) pending in the change log" << std::endl;
}

// Sessions that only read, opened from the same settings as the command's own two, so that
// further chunks are compared beside the ones those two compare, and, with them, an origin
// session that reads the next chunks' boundaries meanwhile.
class ReadingConnections {
public:
    // With zero pairs nothing is opened, not even the walker. If one session fails to open, the
    // exception ends construction and the connections made so far are destroyed with the vector.
    ReadingConnections(const ServicePaths& paths, const settings::LoadedSettings& loaded, std::size_t pairs)
        : paths_(paths)
    {
        if (pairs > 0)
            sessions_.walker = opened("Origem", loaded.values.origem);
        for (std::size_t i = 0; i < pairs; ++i)
            sessions_.pairs.push_back(
                {opened("Origem", loaded.values.origem), opened("Destino", loaded.values.destino)});
    }

    const replication::ReadingSessions& sessions() const { return sessions_; }

private:
    db::Connection* opened(const std::string& name, const settings::ConnectionProfile& profile)
    {
        // Each connection is allocated on its own, so the raw pointers handed out stay valid when
        // the vector grows.
        auto& connection = connections_.emplace_back(std::make_unique<db::Connection>(name, paths_.clientLibrary));
        openSide(*connection, profile);
        return connection.get();
    }

    const ServicePaths& paths_;
    std::vector<std::unique_ptr<db::Connection>> connections_;
    // Holds pointers into connections_ without owning them. Copies of it, such as the one
    // TableCommandRun keeps, must not be used after this object is gone.
    replication::ReadingSessions sessions_;
};

// Works on the tables one by one; a table that fails is reported and the others go on.
class TableCommandRun {
public:
    TableCommandRun(const TableCommandOptions& options, const ServicePaths& paths, db::Connection& origem,
                    db::Connection& destino, replication::VerifyOptions verify, replication::VerifyOptions afterLoad,
                    replication::ReadingSessions reading)
        : options_(options),
          paths_(paths),
          origem_(origem),
          destino_(destino),
          verify_(verify),
          afterLoad_(afterLoad),
          reading_(std::move(reading))
    {}

    TableReport one(const std::string& table)
    {
        TableReport report;
        try {
            report = attempt(table);
        } catch (const std::exception& error) {
            report.table = table;
            // The statements of a table run on both sides: its error says which one.
            report.error = replication::sideErrorText(error, origem_, destino_).toStdString();
        }
        tellUnfenced();
        return report;
    }

private:
    TableReport attempt(const std::string& table)
    {
        if (options_.command == TableCommand::Verify)
            return replication::TableVerifier(origem_, destino_, verify_, reading_).verify(table);
        if (!role_) {
            role_ = takeWriterRole(origem_, destino_, paths_.clientLibrary);
            const replication::RoleFence held = role_->fence();
            fence_.arm({held.identity, held.generation});
        }
        auto confirm = [this] { role_->confirm(); };
        if (options_.command == TableCommand::Repair) {
            replication::TableRepair repair(origem_, destino_, verify_, confirm, reading_);
            repair.fenceWith(&fence_);
            return repair.repair(table);
        }
        replication::TableLoad load(origem_, destino_, verify_.sizing, confirm);
        load.fenceWith(&fence_);
        replication::TableReport report = load.load(table);
        // A load that resumed took on trust a position it may not have written (anyone who
        // may write replicador_carga can make it skip rows): it ends by verifying the whole
        // table, so that skipped rows count as missing and the load does not pass. No cycle
        // runs while the load holds the role, so changes waiting meanwhile count as pending.
        if (report.resumed) {
            replication::VerifyOptions check = afterLoad_;
            check.settle = std::chrono::milliseconds(0);
            replication::addVerification(report, replication::TableVerifier(origem_, destino_, check).verify(table));
        }
        return report;
    }

    // On standard error, once per destination session whose writes went on without the fence.
    void tellUnfenced()
    {
        if (const std::optional<std::string> warning = fence_.unfencedWarning())
            std::cerr << "replicadord: "
                      << replication::sideMessage(destino_, replication::logLine(*warning)).toStdString() << std::endl;
    }

    const TableCommandOptions& options_;
    const ServicePaths& paths_;
    db::Connection& origem_;
    db::Connection& destino_;
    replication::VerifyOptions verify_;
    replication::VerifyOptions afterLoad_;  // a resumed load's verification: at verify speed
    replication::ReadingSessions reading_;
    std::unique_ptr<WriterRole> role_;
    replication::DestinationFence fence_;  // armed with the role's generation once it is taken
};

// An error outranks a difference wherever it stands: a differing table followed by a failed one
// gives 2, an equal one followed by a differing one gives 1, and no reports at all give 0.
int exitCode(const std::vector<TableReport>& reports)
{
    int code = kEqual;
    for (const TableReport& report : reports) {
        if (report.error)
            return kCommandError;
        if (report.differs())
            code = kDifferent;
    }
    return code;
}

}  // namespace

const char* commandName(TableCommand command)
{
    switch (command) {
    case TableCommand::Repair:
        return "repair";
    case TableCommand::Load:
        return "load";
    case TableCommand::Verify:
        break;
    }
    return "verify";
}

int runTableCommand(const ServicePaths& paths, const TableCommandOptions& options, std::ostream& out)
{
    const settings::LoadedSettings loaded = readSettingsWithPasswords(paths.settingsFile);
    db::Connection origem("Origem", paths.clientLibrary);
    db::Connection destino("Destino", paths.clientLibrary);
    openSide(origem, loaded.values.origem);
    openSide(destino, loaded.values.destino);

    replication::VerifyOptions verify;
    verify.settle = settleTime(options, loaded);
    verify.beforeWaiting = tellWaiting;
    replication::VerifyOptions afterLoad = verify;
    if (options.command == TableCommand::Load) {
        // A load's chunks are larger: fewer boundary reads, and one chunk at most is redone.
        verify.sizing.firstRows = 100000;
        verify.sizing.maxRows = 200000;
        verify.sizing.target = std::chrono::milliseconds(1000);
    }
    if (options.chunkRows) {
        verify.sizing.maxRows = std::max<std::size_t>(1, *options.chunkRows);
        verify.sizing.minRows = std::min(verify.sizing.minRows, verify.sizing.maxRows);
        afterLoad.sizing.maxRows = verify.sizing.maxRows;
        afterLoad.sizing.minRows = std::min(afterLoad.sizing.minRows, afterLoad.sizing.maxRows);
    }
    const std::vector<std::string> tables =
        options.tables.empty() ? replication::replicatedTables(origem) : options.tables;
    // A check that finds nothing to check must not pass: the nightly timer would pass for ever.
    if (tables.empty())
        throw std::runtime_error(std::string("no table to ") + commandName(options.command) +
                                 ": the change log names none and the origin account is granted SELECT on none"
                                 " (name the tables after the command)");

    const bool comparing = options.command != TableCommand::Load;
    const ReadingConnections reading(paths, loaded, comparing ? options.parallel - 1 : 0);
    TableCommandRun run(options, paths, origem, destino, verify, afterLoad, reading.sessions());
    std::vector<TableReport> reports;
    QJsonArray json;
    for (const std::string& table : tables) {
        reports.push_back(run.one(table));
        if (options.json)
            json.append(replication::reportJson(reports.back(), kindOf(options.command)));
        else
            out << replication::reportLine(reports.back(), kindOf(options.command)) << std::endl;
    }
    const int code = exitCode(reports);
    if (options.json)
        out << QJsonDocument(QJsonObject{{QStringLiteral("command"), QString::fromLatin1(commandName(options.command))},
                                         {QStringLiteral("tables"), json},
                                         {QStringLiteral("exitCode"), code}})
                   .toJson(QJsonDocument::Compact)
                   .toStdString()
            << std::endl;
    return code;
}

}  // namespace service
