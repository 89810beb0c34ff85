#include "service/connection_check.h"

#include "consistency/destination_grants.h"
#include "consistency/replicated_tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "health/forged_lease.h"
#include "role/replication_role.h"
#include "view/replication_view.h"
#include "view/side_text.h"
#include "replication/connection_texts.h"
#include "service/kept_role_token.h"
#include "service/plain_text_session.h"
#include "service/service_remedy.h"
#include "service/stored_password.h"
#include "settings/monitoring_settings.h"
#include "text/visible_line.h"

#include <string_view>
#include <string>
#include <vector>

namespace service {
namespace {

// Every text that is not the check's own (a server's answer, an error, a setting) is
// written as one line without controls, so that it cannot forge a line or drive the terminal.
std::string shown(std::string_view text) { return text::visibleLine(text); }

std::string firstValue(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryCheck");
    query.setText(sql);
    query.open();
    return query.eof() ? std::string() : query.value(0).plainText();
}

// Opens and describes one side; false when it cannot be opened.
bool describeConnection(db::Connection& connection, const settings::ConnectionProfile& profile, std::ostream& out)
{
    // The remedy for a side that must not log in is a command: --check has no button either.
    const std::string refusal = withServiceRemedy(profile.loginRefusal, connection);
    db::ConnectionTexts texts = replication::connectionTexts(profile);
    texts.loginRefusal = refusal;
    connection.configure(texts);
    out << connection.name() << ":\n";
    // The address and port tried, whether or not it opens: a wrong port is seen at once.
    const std::string configured = replication::configuredAddressText(connection).toStdString();
    try {
        connection.open();
        out << "  address:  " << shown(configured)
            << " (in use: " << shown(replication::addressText(connection).toStdString()) << ")\n";
        out << "  server:   " << shown(firstValue(connection, "SELECT VERSION()")) << "\n";
        const std::string cipher = connection.sslCipher();
        out << "  TLS:      " << (cipher.empty() ? "none (plain text)" : shown(cipher)) << "\n";
        logIfPlainText(connection);
        return true;
    } catch (const std::exception& error) {
        out << "  address:  " << shown(configured) << "\n";
        out << "  FAILED:   " << shown(error.what()) << "\n";
        return false;
    }
}

bool describeChangeLog(db::Connection& origem, std::ostream& out)
{
    try {
        const std::string pending = firstValue(origem, "SELECT COUNT(*) FROM replicacaodb");
        out << "  replicacaodb: readable, " << shown(pending) << " pending record(s)\n";
        return true;
    } catch (const std::exception& error) {
        out << "  replicacaodb: NOT readable: " << shown(error.what()) << "\n";
        return false;
    }
}

// Who holds the role that lets one replicator at a time apply this origin's change log, once
// it is sure that this account could take it (its table there, or made as the service would,
// and writable). Free, or held by this machine's own service, is healthy; held by another copy fails the
// check, since a service started here would then apply nothing. The service is known by the token it
// keeps beside its state file (`keptToken`), never by the host and program a row names, which any
// account that may write the row could forge. A holder's expiry lies at most one lease ahead (plus a
// margin for the clock of another cluster member): a row whose expiry lies further is no lease any
// copy wrote, and shown as such.
bool describeReplicationRole(db::Connection& origem, const std::string& keptToken, std::ostream& out)
{
    try {
        replication::ensureRoleCanBeTaken(origem);
    } catch (const std::exception& error) {
        out << "  replication role: CANNOT be taken by this account: " << shown(error.what()) << "\n";
        return false;
    }
    try {
        const std::optional<replication::RoleRow> row = replication::currentRoleRow(origem);
        if (!row) {
            out << "  replication role: free\n";
            return true;
        }
        const replication::RoleHolder& holder = row->holder;
        if (replication::isForgedLease(holder)) {
            out << "  replication role: NO LEASE: " << shown(replication::forgedLeaseText(holder)) << "\n";
            return false;
        }
        const bool ownService = !keptToken.empty() && row->token == keptToken;
        out << "  replication role: held by " << shown(replication::describeRoleHolder(holder))
            << (ownService ? " (this machine's service)" : " (another replicator: this one would apply nothing)")
            << "\n";
        return ownService;
    } catch (const std::exception& error) {
        out << "  replication role: NOT checked: " << shown(error.what()) << "\n";
    }
    return false;
}

// The token of the service that runs on these settings, read from beside its state file.
std::string keptServiceToken(const ServicePaths& paths)
{
    return readKeptRoleToken(settings::readMonitoringSettings(paths.settingsFile, paths.own).stateFile);
}

// The destination account's grants on the tables the origin replicates, read from the
// catalogue so that nothing is written. A table it may not write stops every later change
// of that table at the first one, months after a check that said OK.
bool describeWriteGrants(db::Connection& origem, db::Connection& destino, std::ostream& out)
{
    try {
        const std::vector<std::string> tables = replication::replicatedTables(origem);
        const std::vector<replication::MissingGrant> missing = replication::missingWriteGrants(destino, tables);
        for (const replication::MissingGrant& lack : missing) {
            out << "  grants:   MISSING on " << shown(lack.table) << ":";
            for (std::size_t i = 0; i < lack.privileges.size(); ++i)
                out << (i == 0 ? " " : ", ") << lack.privileges[i];
            if (lack.table == replication::kFenceTable)
                out << " (the write fence: without it the writes go on unfenced;"
                       " contrib/destination_account.sql grants it)";
            out << "\n";
        }
        if (missing.empty())
            out << "  grants:   SELECT, INSERT, UPDATE, DELETE on " << tables.size()
                << " replicated table(s); SELECT, INSERT, UPDATE on the write fence replicador_geracao\n";
        out << "  not checked: the destination's triggers, its tables' columns and types, grants through a role\n";
        return missing.empty();
    } catch (const std::exception& error) {
        out << "  grants:   NOT checked: " << shown(error.what()) << "\n";
        return false;
    }
}

}  // namespace

bool checkConnections(const ServicePaths& paths, std::ostream& out)
{
    const settings::LoadedSettings loaded = readSettingsWithPasswords(paths.settingsFile);
    const settings::SettingsValues& values = loaded.values;
    out << "settings: " << shown(paths.settingsFile.string()) << "\n";
    db::Connection origem("Origem", paths.clientLibrary);
    db::Connection destino("Destino", paths.clientLibrary);
    bool ok = describeConnection(origem, values.origem, out);
    if (ok) {
        ok = describeChangeLog(origem, out);
        ok = describeReplicationRole(origem, keptServiceToken(paths), out) && ok;
    }
    const bool destinoOpened = describeConnection(destino, values.destino, out);
    if (destinoOpened && origem.connected())
        ok = describeWriteGrants(origem, destino, out) && ok;
    ok = destinoOpened && ok;
    out << (ok ? "check: OK" : "check: FAILED") << "\n";
    return ok;
}

}  // namespace service
