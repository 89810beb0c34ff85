/*
 * Checks db::Connection mostly against running MariaDB servers: how setting texts are read, which
 * logins it accepts, what a failed open reports and when a closed or lost session is opened again.
 * Failures to open are read as text through testsupport::openError, which gives empty text when
 * the connection opened. Queries go through firstCell, which works on whatever state the
 * connection is in, so its result also shows whether a statement reopened the session. The origin
 * and destination servers are shared between tests, so accounts made here are dropped and a killed
 * server is restarted.
 */
#include "db/connection.h"
#include "db/prepared_statement.h"
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

using testsupport::connectionTo;
using testsupport::TestServers;

namespace {

// Gives the first column of the first row as bytes. No rows and an empty cell both give an empty
// string, so callers can't tell them apart. A db::DbError is not caught here: the tests of lost
// sessions rely on it reaching them.
std::string firstCell(db::Connection& connection, const std::string& sql)
{
    db::Statement query(connection, "qryTeste");
    query.setText(sql);
    query.open();
    return query.eof() ? std::string() : query.value(0).bytesValue();
}

}  // namespace

// The password alone is taken byte for byte: blanks at its ends are part of it.
TEST(ConnectionSettings, TextsButThePasswordAreTrimmedAndEmptyMeansAbsent)
{
    // The database name is one NUL byte, with its length given because a view made from the bare
    // literal would stop at the NUL and be empty. It must count as blank, just as the two spaces
    // of the user do.
    auto settings = db::makeConnectionSettings({.endereco = "\t 127.0.0.1 \n",
                                                .porta = " 3307 ",
                                                .banco = std::string_view("\0", 1),
                                                .usuario = "  ",
                                                .senha = " pw "});
    EXPECT_EQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.port, 3307u);
    EXPECT_FALSE(settings.database.has_value());
    EXPECT_FALSE(settings.user.has_value());
    EXPECT_EQ(settings.password, " pw ");
    // Keeping the blanks of a password does not make an empty one count: it is absent like the
    // other empty texts.
    EXPECT_FALSE(
        db::makeConnectionSettings({.endereco = "", .porta = "", .banco = "", .usuario = "", .senha = ""}).password);
}

TEST(ConnectionSettings, PortText)
{
    // Blank text means the default, 3306, while 0 marks text that is no port. The whole text must
    // be a number, so "33a" is not read as 33, and 70000, above the limit of 65535, must give 0
    // and not wrap round to 4464.
    const struct {
        const char* text;
        unsigned port;
    } cases[] = {{"", 3306}, {"   ", 3306}, {"3307", 3307}, {" 3307\t", 3307}, {"+3307", 3307},
                 {"abc", 0}, {"33a", 0},    {"-1", 0},      {"70000", 0},      {"0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(db::portFromText(c.text), c.port) << '"' << c.text << '"';
}

TEST(Connection, OpensEncryptedWithUtf8mb4)
{
    auto connection = connectionTo(TestServers::instance().origin(), "");
    connection->open();
    EXPECT_TRUE(connection->connected());
    EXPECT_FALSE(connection->sslCipher().empty());
    EXPECT_FALSE(firstCell(*connection, "SHOW SESSION STATUS LIKE 'Ssl_cipher'").empty());
    // This is the character set in which the server reads the statements it is sent; with another
    // one, text outside that set would be misread.
    EXPECT_EQ(firstCell(*connection, "SELECT @@character_set_client"), "utf8mb4");
    // With autocommit on, a statement outside an explicit transaction is committed by itself.
    EXPECT_EQ(firstCell(*connection, "SELECT @@autocommit"), "1");
}

// A server may ask for any login method; only those that never hand over the password
// as it is are answered.
TEST(Connection, LogsInOnlyWithMethodsThatNeverSendThePassword)
{
    auto& origin = TestServers::instance().origin();
    for (const char* plugin : {"auth_ed25519", "auth_pam"}) {
        try {
            origin.sql(std::string("INSTALL SONAME '") + plugin + "';");
        } catch (const std::runtime_error& error) {
            // A plugin stays installed in the server, so a repeated run gets an error saying it is
            // there already and may go on. Another error ends the test, as the accounts below need
            // both plugins.
            ASSERT_NE(std::string(error.what()).find("already"), std::string::npos) << error.what();
        }
    }
    // OR REPLACE lets the test start even when a run that stopped halfway left these accounts
    // behind.
    origin.sql(
        "CREATE OR REPLACE USER 'assinado'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('chave-ed');"
        "CREATE OR REPLACE USER 'por_pam'@'%' IDENTIFIED VIA pam USING 'mariadb';");

    db::Connection signedIn("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
    signedIn.configure({.endereco = origin.host(),
                        .porta = std::to_string(origin.port()),
                        .banco = "",
                        .usuario = "assinado",
                        .senha = "chave-ed"});
    EXPECT_EQ(testsupport::openError(signedIn), "");
    // CURRENT_USER() gives the account the server matched, with its host pattern, and not the
    // address the client came from; hence the "%".
    EXPECT_EQ(firstCell(signedIn, "SELECT CURRENT_USER()"), "assinado@%");

    // PAM makes the server ask for the dialog method, which sends what is typed in clear.
    db::Connection clearText("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
    clearText.configure({.endereco = origin.host(),
                         .porta = std::to_string(origin.port()),
                         .banco = "",
                         .usuario = "por_pam",
                         .senha = "em-claro"});
    const std::string text = testsupport::openError(clearText);
    // No TLS text was configured, so the refusal speaks of the default mode, pedido. The text is
    // compared whole because it tells the user which methods are accepted and what to change.
    EXPECT_EQ(text, std::string(db::kErrorTag) +
                        " Login refused for Origem, account 'por_pam': the server asked for a login method that hands"
                        " over the password itself (caching_sha2_password, sha256_password, mysql_clear_password, or"
                        " dialog as PAM accounts use) or one this program does not know (the client library does"
                        " not name it reliably); only mysql_native_password,client_ed25519 are used with TLS=pedido:"
                        " give the"
                        " account mysql_native_password, or ed25519 on MariaDB; caching_sha2_password is used only"
                        " with TLS=verificado and CertificadoCA in section [Origem]");
    // The comparison above does not stop the test when it fails, so this still guards the password
    // if the wording changes.
    EXPECT_EQ(text.find("em-claro"), std::string::npos) << text;
    EXPECT_FALSE(clearText.connected());
    origin.sql("DROP USER 'assinado'@'%', 'por_pam'@'%';");
}

TEST(Connection, OpenFailuresCarryTheLibraryTextAndLeaveItNotConnected)
{
    auto& destination = TestServers::instance().destination();
    // Each row fails at a different point: at the login, at choosing the database, and before any
    // server answers.
    const struct {
        const char* what;
        std::string port;
        std::string database;
        std::string password;
        const char* expected;
    } cases[] = {
        {"wrong password", std::to_string(destination.port()), "", "errada", "Access denied for user 'root'"},
        {"unknown database", std::to_string(destination.port()), "nao_existe", destination.rootPassword(),
         "Unknown database 'nao_existe'"},
        {"nothing listening", std::to_string(testsupport::unusedLoopbackPort()), "", "", "Can't connect"},
    };
    for (const auto& c : cases) {
        db::Connection connection("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection.configure({.endereco = destination.host(),
                              .porta = c.port,
                              .banco = c.database,
                              .usuario = "root",
                              .senha = c.password});
        std::string text = testsupport::openError(connection);
        // Searching backwards from position 0 can only match at the start, so this checks a
        // prefix: the tag must open the text.
        EXPECT_EQ(text.rfind(std::string(db::kErrorTag) + " ", 0), 0u) << c.what << ": " << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
        EXPECT_FALSE(connection.connected()) << c.what;
        // An empty password would be found at position 0 of any text and fail the check wrongly.
        // Of the three rows, only "errada" is looked for.
        if (!c.password.empty() && c.password != destination.rootPassword()) {
            EXPECT_EQ(text.find(c.password), std::string::npos) << "the password is never shown";
        }
    }
}

TEST(Connection, MissingClientLibraryNamesTheFileAndIsTriedAgain)
{
    db::Connection connection("Origem", "/nao/existe/libmysql.so");
    std::string first = testsupport::openError(connection);
    EXPECT_NE(first.find("/nao/existe/libmysql.so"), std::string::npos) << first;
    EXPECT_NE(first.find("No such file"), std::string::npos) << first;
    // A failed load must leave nothing behind that makes the second attempt act as if the library
    // were there: it has to report the same failure again.
    EXPECT_EQ(testsupport::openError(connection), first);
    EXPECT_FALSE(connection.connected());
}

TEST(Connection, LibraryWithoutTheFunctionsNamesTheMissingFunction)
{
    // zlib is a real library that loads but has no MySQL functions, so the failure comes from
    // looking up a function and not from opening the file.
    db::Connection connection("Origem", "libz.so.1");
    std::string text = testsupport::openError(connection);
    EXPECT_NE(text.find("libz.so.1"), std::string::npos) << text;
    EXPECT_NE(text.find("mysql_"), std::string::npos) << text;
}

TEST(Connection, StatementOnAClosedConnectionOpensItFirst)
{
    auto connection = connectionTo(TestServers::instance().origin(), "");
    connection->open();
    connection->close();
    EXPECT_FALSE(connection->connected());
    // No open() comes before this: the statement itself has to bring the session back.
    EXPECT_EQ(firstCell(*connection, "SELECT 41 + 1"), "42");
    EXPECT_TRUE(connection->connected());
}

// Inside a cycle no session opens behind the work: a lost one stays lost, and every kind of
// statement says so as a lost connection, until open() is called.
TEST(Connection, WithoutImplicitOpenAStatementOnAClosedConnectionFailsAsLost)
{
    auto connection = connectionTo(TestServers::instance().origin(), "");
    connection->open();
    connection->close();
    connection->setImplicitOpen(false);
    for (const char* sql : {"SELECT 1", "SELECT ? + 1"}) {
        SCOPED_TRACE(sql);
        try {
            // Text with a placeholder goes through a prepared statement and the other through
            // db::Statement, so both ways of running SQL are held to the same rule.
            if (std::string_view(sql).find('?') == std::string_view::npos)
                firstCell(*connection, sql);
            else
                connection->prepared(sql)->execute({db::Value::signedInteger(1)});
            FAIL() << "the statement opened the connection";
        } catch (const db::DbError& error) {
            EXPECT_TRUE(error.lostConnection()) << error.what();
            EXPECT_TRUE(error.endsWork());
        }
        // Checked after each kind of statement, since one that failed but left a session open
        // would let the next one succeed unnoticed.
        EXPECT_FALSE(connection->connected());
    }
    // Implicit opening is still off here; an explicit open() works regardless, and statements then
    // run as usual.
    connection->open();
    EXPECT_EQ(firstCell(*connection, "SELECT 41 + 1"), "42");
}

// Killed mid-session, over TLS and in plain text (the client library reports the two differently).
void expectKillMarksNotConnectedAndRestartReopens(testsupport::MariaDbServer& server, bool encrypted)
{
    auto connection = connectionTo(server, "");
    connection->open();
    // The cipher is empty exactly when the session is in plain text. Without this check, the two
    // calls could both test the same kind of session. A failure leaves only this helper, so the
    // caller goes on.
    ASSERT_EQ(connection->sslCipher().empty(), !encrypted);
    server.kill();
    try {
        // The connection was not closed by its owner, so this statement is the first to meet the
        // dead server.
        firstCell(*connection, "SELECT 1");
        FAIL() << "a statement on a killed server must fail";
    } catch (const db::DbError& error) {
        EXPECT_FALSE(connection->connected()) << error.what() << " (" << error.code() << ")";
    }
    server.restart();
    // The same connection object is used with no open() call, so an answer of 2 proves that the
    // lost session was replaced.
    EXPECT_EQ(firstCell(*connection, "SELECT 2"), "2");
    EXPECT_TRUE(connection->connected());
}

TEST(Connection, KilledServerMarksTheConnectionNotConnectedAndTheNextStatementReopens)
{
    expectKillMarksNotConnectedAndRestartReopens(TestServers::instance().origin(), true);
    // A server of its own, in its own folder, leaves the shared ones with their TLS. It is turned
    // off before start() so that the server comes up without it.
    testsupport::MariaDbServer plain("plain", TestServers::instance().folder() / "plain", "");
    plain.disableTls();
    plain.start();
    expectKillMarksNotConnectedAndRestartReopens(plain, false);
}

TEST(Connection, ServerErrorsLeaveTheConnectionConnected)
{
    auto connection = connectionTo(TestServers::instance().origin(), "");
    connection->open();
    // The server answered, if only with an error, so the session still works. Dropping it here
    // would lose an open transaction for a mere mistake in the SQL.
    EXPECT_THROW(firstCell(*connection, "SELECT * FROM nao_existe.tabela"), db::DbError);
    EXPECT_TRUE(connection->connected());
}
