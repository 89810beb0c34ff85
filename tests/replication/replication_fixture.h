/*
 * Gives each test a fresh pair of databases and a small toolkit for one replication round. A test
 * puts rows and change records on the origin through the server's own SQL helper, then applyAll()
 * or the engine itself carries them over. Messages gather in the view, and pendingIds() shows what
 * is still in the log. SetUp() can run more than once in a test, but it leaves the view as it was.
 */
#pragma once

#include "replication/replicator.h"
#include "support/connections.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Origin and destination databases of one name, their two connections and an engine.
class ReplicationFixture : public ::testing::Test {
protected:
    // The role tests spell this name out in their grants and queries, so a change here must be
    // made there too.
    static constexpr const char* kDatabase = "beleza";

    void SetUp() override
    {
        // Set up again within a test: the engine's statements go before the sessions they use.
        replicator.reset();
        testsupport::recreateDatabase(origin(), kDatabase);
        testsupport::recreateDatabase(destination(), kDatabase);
        // Only the origin has a change log. A new table numbers from 1, which lets tests expect
        // "1" for their first record.
        onOrigin(
            "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
            " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));");
        origem = testsupport::connectionTo(origin(), kDatabase, "Origem");
        destino = testsupport::connectionTo(destination(), kDatabase, "Destino");
        origem->open();
        destino->open();
        replicator = std::make_unique<replication::Replicator>(*origem, *destino);
    }

    static testsupport::MariaDbServer& origin() { return testsupport::TestServers::instance().origin(); }
    static testsupport::MariaDbServer& destination() { return testsupport::TestServers::instance().destination(); }
    static std::string onOrigin(const std::string& sql) { return origin().sql(sql, kDatabase); }
    static std::string onDestination(const std::string& sql) { return destination().sql(sql, kDatabase); }

    // Adds a change record to the log and returns its id.
    static std::string record(const std::string& tipo, const std::string& tabela, const std::string& campo,
                              const std::string& dados, const std::string& campo2 = "", const std::string& dados2 = "")
    {
        auto quoted = testsupport::sqlLiteral;
        // LAST_INSERT_ID() belongs to the session, so it is read in the same batch as the insert.
        return trimmed(onOrigin("INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) VALUES (" +
                                quoted(tipo) + "," + quoted(tabela) + "," + quoted(campo) + "," + quoted(dados) + "," +
                                quoted(campo2) + "," + quoted(dados2) + "); SELECT LAST_INSERT_ID();"));
    }

    // Applies every pending record once, as a cycle does.
    void applyAll()
    {
        // An exception from Replicar ends the loop, leaving later records unapplied.
        for (const auto& r : replication::ChangeLog(*origem).read())
            replicator->Replicar(view, r.tabela, r.campo, r.acao, r.dado, r.id, r.campo2, r.dado2);
    }

    // What each message about a side begins with: "ORIGEM 127.0.0.1:PORT: ".
    static QString originSide() { return sideOf("ORIGEM", origin()); }
    static QString destinationSide() { return sideOf("DESTINO", destination()); }
    static QString sideOf(const char* side, const testsupport::MariaDbServer& server)
    {
        // The two-string arg() fills %1 and %2 together, leaving %3 for the port.
        return QStringLiteral("%1 %2:%3: ")
            .arg(QLatin1String(side), QString::fromStdString(server.host()))
            .arg(server.port());
    }

    // Ids 1 and 2 give "1,2"; an empty log gives the text "NULL", not an empty string.
    static std::string pendingIds()
    {
        return trimmed(onOrigin("SELECT GROUP_CONCAT(id ORDER BY id) FROM replicacaodb"));
    }

    // Strips line ends only at the back: "1\n" becomes "1", while inner newlines and tabs stay.
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // Members are destroyed in reverse order, so both connections must be declared before the
    // replicator that uses them.
    std::unique_ptr<db::Connection> origem;
    std::unique_ptr<db::Connection> destino;
    std::unique_ptr<replication::Replicator> replicator;
    testsupport::RecordingView view;
};
