#include "service/connection_check.h"

#include "db/address_list.h"
#include "db/connection.h"
#include "db/statement.h"
#include "service/stored_password.h"

#include <string>

namespace service {
namespace {

std::string firstValue(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryCheck");
    query.setText(sql);
    query.open();
    return query.eof() || query.value(0).isNull() ? std::string() : query.value(0).bytesValue();
}

// Opens and describes one side; false when it cannot be opened.
bool describeConnection(db::Connection& connection, const settings::ConnectionProfile& profile, std::ostream& out)
{
    connection.configure(profile.endereco, profile.porta, profile.banco, profile.usuario, profile.senha);
    out << connection.name() << ":\n";
    try {
        connection.open();
        out << "  address:  " << db::shownAddress(profile.endereco, connection.addressInUse()) << " (in use: "
            << connection.addressInUse() << ")\n";
        out << "  server:   " << firstValue(connection, "SELECT VERSION()") << "\n";
        const std::string cipher = connection.sslCipher();
        out << "  TLS:      " << (cipher.empty() ? "none (plain text)" : cipher) << "\n";
        return true;
    } catch (const std::exception& error) {
        out << "  FAILED:   " << error.what() << "\n";
        return false;
    }
}

bool describeChangeLog(db::Connection& origem, std::ostream& out)
{
    try {
        const std::string pending = firstValue(origem, "SELECT COUNT(*) FROM replicacaodb");
        out << "  replicacaodb: readable, " << pending << " pending record(s)\n";
        return true;
    } catch (const std::exception& error) {
        out << "  replicacaodb: NOT readable: " << error.what() << "\n";
        return false;
    }
}

void describeReplicationLock(db::Connection&, std::ostream& out)
{
    // REPLICATION LOCK: the named lock that keeps two replicators off one origin comes
    // from replication/origin_lock.*; ask it here whether the lock is free, and let a
    // held lock fail the check.
    out << "  replication lock: not checked by this build\n";
}

}  // namespace

bool checkConnections(const ServicePaths& paths, std::ostream& out)
{
    const settings::SettingsValues values = readSettingsWithPasswords(paths.settingsFile);
    out << "settings: " << paths.settingsFile.string() << "\n";
    db::Connection origem("Origem", paths.clientLibrary);
    db::Connection destino("Destino", paths.clientLibrary);
    bool ok = describeConnection(origem, values.origem, out);
    if (ok) {
        ok = describeChangeLog(origem, out);
        describeReplicationLock(origem, out);
    }
    ok = describeConnection(destino, values.destino, out) && ok;
    out << (ok ? "check: OK" : "check: FAILED") << "\n";
    return ok;
}

}  // namespace service
