#include "service_fixture.h"
#include "service_process.h"
#include "terminal_process.h"
#include "db/connection.h"
#include "db/statement.h"
#include "role/replication_role.h"
#include "support/connection_failures.h"
#include "support/hostile_texts.h"
#include "text/visible_line.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "support/test_servers.h"
#include "support/unread_statements.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <atomic>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using servicetest::eventually;
using servicetest::ServiceProcess;
using testsupport::TestServers;
namespace fs = std::filesystem;

constexpr const char* kDatabase = servicetest::ServiceFixture::kDatabase;

// The search moves on by one character after a hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& part)
{
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

class Service : public servicetest::ServiceFixture {
protected:
    Service() : ServiceFixture(ChangeLog::Plain) {}

    testsupport::ProcessResult runService(const std::vector<std::string>& options, const std::string& input = {},
                                          const char* program = SERVICE_PROGRAM) const
    {
        // Runs one command to its end, for at most 60 s. The options follow the settings path, and
        // `input` is what the command reads from its standard input, such as a password and its
        // line break.
        std::vector<std::string> command = {program, "--settings", settings().string()};
        command.insert(command.end(), options.begin(), options.end());
        return testsupport::runProcess(command, input, 60s);
    }
};

TEST_F(Service, CarriesRecordsLogsOneStatusLinePerCycleAndEndsCleanlyOnSigterm)
{
    addProducts(1, 3);
    // A record that fails with a line break in its table name: its two lines stay two lines.
    origin().sql("INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('I', 'sem\\ntabela', 'codigo', '1')",
                 kDatabase);
    auto service = startService();
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") == 3; }, 30s)) << service->log();
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 1; }, 10s)) << service->log();
    addProducts(4, 5);
    ASSERT_TRUE(eventually([&] { return service->log().find("REGISTROS TRANSMITIDOS 005") != std::string::npos; }, 30s))
        << service->log();

    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    const std::string log = service->log();
    // Once per cycle that transmitted, not once per record; every line stamped.
    EXPECT_EQ(countOf(log, "REGISTROS TRANSMITIDOS"), 2) << log;
    // The status line names each side's address with its port, as the journal's other lines do.
    EXPECT_NE(log.find("ORIGEM " + origin().host() + ":" + std::to_string(origin().port()) + " | DESTINO " +
                       destination().host() + ":" + std::to_string(destination().port()) + " | REGISTROS"),
              std::string::npos)
        << log;
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .+$)");
    for (std::size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_TRUE(std::regex_match(log.substr(from, end - from), stamped)) << log.substr(from, end - from);
    EXPECT_EQ(count(destination(), "produto"), 5);
    EXPECT_NE(log.find("sem\\ntabela"), std::string::npos) << log;
}

// With a pause of 0 the 20 records have to go in a single cycle, which shows as a single status
// line.
TEST_F(Service, PauseSettingIsTakenAndABacklogDrainsWithoutOne)
{
    constexpr int kBacklog = 20;
    // Appended to the end of the file, where the last section is [Tempo].
    testsupport::writeFile(settings(), testsupport::readFile(settings()) + "Pausa=0\n");
    addProducts(1, kBacklog);
    auto service = startService();
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 0; }, 30s)) << service->log();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    const std::string log = service->log();
    // The start-up text names the pause it took, so a key that was ignored would show here and not
    // only as a slower run.
    EXPECT_NE(log.find("a pause of 0 ms before each change"), std::string::npos) << log;
    // Without a pause the whole backlog goes in the first cycle that transmits.
    EXPECT_EQ(countOf(log, "REGISTROS TRANSMITIDOS"), 1) << log;
    EXPECT_EQ(count(destination(), "produto"), kBacklog);
}

// Does not set Pausa=0: the backlog has to last long enough for the signal to arrive while there
// is still work in it.
TEST_F(Service, SigtermInABacklogEndsAfterTheRecordInProgressAndKeepsTheRest)
{
    constexpr int kBacklog = 8;
    addProducts(1, kBacklog);
    auto service = startService();
    // The first row on the destination shows that the service is in the middle of the backlog.
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") >= 1; }, 30s)) << service->log();
    service->signal(SIGTERM);
    const auto exitCode = service->waitForExit(5s);
    ASSERT_TRUE(exitCode.has_value()) << "still running a second after its record: " << service->log();
    EXPECT_EQ(*exitCode, 0) << service->log();

    const int carried = count(destination(), "produto");
    // One record was seen, and at most one more can have been in progress when the signal came.
    EXPECT_LE(carried, 2) << service->log();
    // Nothing lost: each change is either carried or still in the change log.
    EXPECT_EQ(count(origin(), "replicacaodb"), kBacklog - carried);
    // Looks at the content of the records left, not just their number: each still has to point to
    // a product on the origin. With 1 carried that is 7. The line break belongs to what sql()
    // returns.
    EXPECT_EQ(origin().sql("SELECT COUNT(*) FROM replicacaodb r JOIN produto p ON p.codigo = r.dados", kDatabase),
              std::to_string(kBacklog - carried) + "\n");
}

// The service keeps its role token beside its state file: started again after kill -9 it knows
// the lease row naming it as its own and renews it at once, instead of waiting a whole lease
// (50 s) for its dead self.
TEST_F(Service, ARestartAfterKillNineCarriesItsFirstChangeAtOnce)
{
    constexpr auto kFirstChange = 5s;
    addProducts(1, 20);
    auto service = startService();
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") >= 1; }, 30s)) << service->log();
    service->signal(SIGKILL);
    ASSERT_EQ(service->waitForExit(10s), 128 + SIGKILL);
    service.reset();
    const int left = count(origin(), "replicacaodb");
    ASSERT_GT(left, 0);
    const std::filesystem::path token = folder_ / "Replica.ini.state.token";
    ASSERT_TRUE(std::filesystem::exists(token));
    EXPECT_EQ(std::filesystem::status(token).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto started = std::chrono::steady_clock::now();
    auto again = startService();
    EXPECT_TRUE(eventually([&] { return count(origin(), "replicacaodb") < left; }, kFirstChange))
        << "no change carried "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms after the restart: " << again->log();
}

// Two processes on the same settings never share the kept token: the second takes a fresh one,
// says so, and waits for the role as any other copy while the first goes on carrying.
TEST_F(Service, ASecondServiceOnTheSameSettingsDoesNotTakeTheKeptToken)
{
    addProducts(1, 2);
    auto first = startService();
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 0; }, 30s)) << first->log();
    const std::filesystem::path tokenFile = folder_ / "Replica.ini.state.token";
    const std::string token = testsupport::readFile(tokenFile);
    ServiceProcess second({SERVICE_PROGRAM, "--settings", settings().string()}, folder_ / "second.log");
    ASSERT_TRUE(
        eventually([&] { return second.log().find("já é replicado por outra cópia") != std::string::npos; }, 10s))
        << second.log();
    EXPECT_NE(second.log().find("the role token beside the state file is kept by another process"), std::string::npos)
        << second.log();
    EXPECT_EQ(testsupport::readFile(tokenFile), token);
    addProducts(3, 4);
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 0; }, 30s)) << first->log();
    EXPECT_EQ(second.log().find("REGISTROS TRANSMITIDOS"), std::string::npos) << second.log();
}

// SIGTERM while a write waits for its answer does not break the write off: the server's
// answer is read, the record is carried, and the service ends after it.
TEST_F(Service, SigtermWhileAWriteWaitsOnALockEndsAfterThatRecord)
{
    constexpr int kBacklog = 3;
    addProducts(1, kBacklog);
    auto locker = testsupport::connectionTo(destination(), kDatabase, "Bloqueio");
    db::Statement lock(*locker, "qryBloqueio");
    lock.setText("LOCK TABLES produto WRITE");
    lock.execute();
    auto service = startService();
    auto waitsOnTheLock = [] {
        return destination().sql(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                   " WHERE STATE LIKE 'Waiting for table%'") != "0\n";
    };
    ASSERT_TRUE(eventually(waitsOnTheLock, 30s)) << service->log();
    service->signal(SIGTERM);
    // Whatever the signal breaks off shows at once: a failed statement, or the service gone.
    const auto brokenOff = [&] {
        return !service->running() || service->log().find("[Replicador]") != std::string::npos;
    };
    EXPECT_FALSE(eventually(brokenOff, 1s)) << service->log();
    lock.setText("UNLOCK TABLES");
    lock.execute();
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    EXPECT_EQ(service->log().find("[Replicador]"), std::string::npos) << service->log();
    EXPECT_EQ(count(destination(), "produto"), 1) << service->log();
    EXPECT_EQ(count(origin(), "replicacaodb"), kBacklog - 1);
}

TEST_F(Service, CheckShowsServerTlsAndChangeLogAndFailsOnAConnectionThatDoesNotOpen)
{
    addProducts(1, 2);
    const auto good = runService({"--check"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_EQ(countOf(good.out, "server:   10."), 2) << good.out;
    EXPECT_EQ(countOf(good.out, "TLS:      TLS_"), 2) << good.out;
    EXPECT_NE(good.out.find("replicacaodb: readable, 2 pending record(s)"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("replication role: free"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("check: OK"), std::string::npos) << good.out;
    EXPECT_NE(
        good.out.find(
            "grants:   SELECT, INSERT, UPDATE, DELETE on 1 replicated table(s); SELECT, INSERT, UPDATE on the write"
            " fence replicador_geracao\n  not checked: "),
        std::string::npos)
        << good.out;

    // A destination account that may read the replicated table but not write it fails the check.
    destination().sql(
        "DROP USER IF EXISTS 'so_leitura'@'%'; CREATE USER 'so_leitura'@'%' IDENTIFIED BY 'x';"
        "GRANT SELECT ON `servico`.`produto` TO 'so_leitura'@'%';");
    std::string readOnly = testsupport::readFile(settings());
    const std::string rootLogin = "Usuario=root\nSenha=" + destination().rootPassword() + "\n";
    readOnly.replace(readOnly.find(rootLogin, readOnly.find("[Destino]")), rootLogin.size(),
                     "Usuario=so_leitura\nSenha=x\n");
    testsupport::writeFile(settings(), readOnly);
    const auto cannotWrite = runService({"--check"});
    EXPECT_EQ(cannotWrite.exitCode, 1) << cannotWrite.out;
    EXPECT_NE(cannotWrite.out.find("  grants:   MISSING on produto: INSERT, UPDATE, DELETE\n"), std::string::npos)
        << cannotWrite.out;
    EXPECT_NE(cannotWrite.out.find("check: FAILED"), std::string::npos) << cannotWrite.out;
    destination().sql("DROP USER 'so_leitura'@'%';");
    writeSettings({});

    db::Connection holderOrigem("Origem", REPLICADOR_TEST_MYSQL_LIBRARY);
    holderOrigem.configure({.endereco = origin().host(),
                            .porta = std::to_string(origin().port()),
                            .banco = kDatabase,
                            .usuario = "root",
                            .senha = ""});
    testsupport::RecordingView view;
    // The service on these settings is known by the token it keeps beside its state file.
    const std::string keptToken = "0123456789abcdef0123456789abcdef";
    testsupport::writeFile(folder_ / "Replica.ini.state.token", keptToken + "\n");
    struct Holder {
        const char* program;
        std::string token;
        int exitCode;
        const char* shown;
    };
    // Another replicator holds this origin: a service here would apply nothing. This
    // machine's own service holding it is what a running service looks like; a program named
    // like it without its token is another copy.
    for (const Holder& holder : {Holder{"replicador", "", 1, "(another replicator: this one would apply nothing)"},
                                 Holder{"replicadord", "", 1, "(another replicator: this one would apply nothing)"},
                                 Holder{"replicadord", keptToken, 0, "(this machine's service)"}}) {
        SCOPED_TRACE(std::string(holder.program) + " " + holder.token);
        replication::ReplicationRole role(holder.program, REPLICADOR_TEST_MYSQL_LIBRARY, holder.token);
        ASSERT_TRUE(role.hold(holderOrigem, view));
        const auto held = runService({"--check"});
        EXPECT_EQ(held.exitCode, holder.exitCode) << held.out;
        // In English, as the rest of the output: host, pid and a date and time as --status shows them.
        const std::string shownHolder = std::string("replication role: held by ") + holder.program + " on " +
                                        QSysInfo::machineHostName().toStdString() + ", pid " +
                                        std::to_string(::getpid()) + ", since ";
        const auto at = held.out.find(shownHolder);
        ASSERT_NE(at, std::string::npos) << held.out;
        EXPECT_TRUE(std::regex_match(held.out.substr(at + shownHolder.size(), 19),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
            << held.out;
        EXPECT_NE(held.out.find(holder.shown), std::string::npos) << held.out;
    }
    // Given up when its copy ends: free again at once.
    EXPECT_NE(runService({"--check"}).out.find("replication role: free"), std::string::npos);
    // A row no copy wrote so, naming this machine's service with an expiry far ahead, is no lease.
    origin().sql("UPDATE replicador_papel SET dono = '" + keptToken + "', host = '" +
                     QSysInfo::machineHostName().toStdString() +
                     "', programa = 'replicadord', pid = 1, desde = UTC_TIMESTAMP(), expira = '2099-01-01 00:00:00'",
                 kDatabase);
    const auto forged = runService({"--check"});
    EXPECT_EQ(forged.exitCode, 1) << forged.out;
    EXPECT_EQ(forged.out.find("(this machine's service)"), std::string::npos) << forged.out;
    EXPECT_NE(forged.out.find("replication role: NO LEASE: the row names replicadord on "), std::string::npos)
        << forged.out;
    EXPECT_NE(forged.out.find("check: FAILED"), std::string::npos) << forged.out;
    origin().sql("UPDATE replicador_papel SET dono = NULL, expira = UTC_TIMESTAMP()", kDatabase);

    writeSettingsWithDestinationPassword("not-the-password");
    const auto denied = runService({"--check"});
    EXPECT_EQ(denied.exitCode, 1) << denied.out;
    EXPECT_NE(denied.out.find("Access denied"), std::string::npos) << denied.out;
    EXPECT_NE(denied.out.find("check: FAILED"), std::string::npos) << denied.out;

    origin().sql("DROP TABLE replicacaodb", kDatabase);
    writeSettings({});
    const auto noChangeLog = runService({"--check"});
    EXPECT_EQ(noChangeLog.exitCode, 1) << noChangeLog.out;
    EXPECT_NE(noChangeLog.out.find("replicacaodb: NOT readable"), std::string::npos) << noChangeLog.out;
}

// --check fails when the origin's account could not take the replication role, and says
// which file creates or grants its table.
TEST_F(Service, CheckFailsWhenTheOriginAccountCouldNotTakeTheReplicationRole)
{
    const struct {
        const char* grants;
        const char* told;
    } cases[] = {
        {"SELECT, DELETE ON servico.replicacaodb",
         "contrib/replicacaodb.sql creates it and contrib/origin_account.sql"},
        {"SELECT, INSERT, UPDATE, DELETE ON servico.*",
         "this account may not create it: create it with "
         "contrib/replicacaodb.sql"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grants);
        origin().sql(std::string("DROP USER IF EXISTS 'sem_papel'@'%'; CREATE USER 'sem_papel'@'%' IDENTIFIED BY"
                                 " 'sem_papel'; GRANT ") +
                     c.grants + " TO 'sem_papel'@'%'");
        const std::string settingsText = testsupport::readFile(settings());
        std::string changed = settingsText;
        changed.replace(changed.find("Usuario=root\nSenha=\n"), std::string("Usuario=root\nSenha=\n").size(),
                        "Usuario=sem_papel\nSenha=sem_papel\n");
        testsupport::writeFile(settings(), changed);
        const auto check = runService({"--check"});
        testsupport::writeFile(settings(), settingsText);
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.out.find("replication role: CANNOT be taken by this account"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(c.told), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("check: FAILED"), std::string::npos) << check.out;
    }
    origin().sql("DROP USER IF EXISTS 'sem_papel'@'%'");
}

// Every line of a journal carries its stamp, so no text made a line of its own.
void expectStampedLines(const std::string& log)
{
    // At least one character has to follow the stamp and its blank, so a line that is all stamp
    // fails too.
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .+$)");
    for (std::size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_TRUE(std::regex_match(log.substr(from, end - from), stamped)) << log.substr(from, end - from);
}

// A server's error text reaches --check and the journal as one line. The origin's change
// log is a view that fails with a text that forges lines and reverses the writing; the
// server passes those characters as they are (it shows other controls as "\00HH" itself).
TEST_F(Service, ServerErrorTextsReachCheckAndTheJournalAsOneEscapedLine)
{
    origin().sql(
        "DROP TABLE replicacaodb;\n"
        "DELIMITER //\nCREATE FUNCTION falha() RETURNS INT BEGIN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT ="
        " 'x\\n  TLS:      none\\r\\ncheck: OK\\t\u2028\u202e'; RETURN 1; END//\nDELIMITER ;\n"
        "CREATE VIEW replicacaodb AS SELECT 1 AS id FROM DUAL WHERE falha() = 1;",
        kDatabase);
    const std::string shown = "[Replicador][MySQL] x\\n  TLS:      none\\r\\ncheck: OK\\t\\u2028\\u202e";

    const auto check = runService({"--check"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("  replicacaodb: NOT readable: " + shown + "\n"), std::string::npos) << check.out;
    EXPECT_EQ(countOf(check.out, "TLS:"), 3) << check.out;
    // The grants' check reads the change log too, and says so on a line of its own.
    EXPECT_NE(check.out.find("  grants:   NOT checked: "), std::string::npos) << check.out;
    EXPECT_EQ(countOf(check.out, "\n"), 13) << check.out;

    auto service = startService();
    EXPECT_TRUE(eventually([&] { return service->log().find(shown) != std::string::npos; }, 30s)) << service->log();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    expectStampedLines(service->log());
}

// The table of hostile texts through --check and the journal, in the one text of both
// that can hold any of them: the settings file's path.
TEST_F(Service, HostileTextsShowEscapedInCheckAndTheJournal)
{
    // The number of lines with a harmless path is the measure for the runs below: a text that
    // broke a line would add to it.
    const std::string plainCheck = runService({"--check"}).out;
    int run = 0;
    for (const auto& hostile : testsupport::hostileTexts()) {
        SCOPED_TRACE(hostile.what);
        // The text becomes the name of a folder, so each one in the table has to be usable as a
        // file name.
        const fs::path folder = folder_ / hostile.text;
        fs::create_directory(folder);
        fs::copy_file(settings(), folder / "Replica.ini");
        const std::string shownPath = (folder_ / hostile.shown / "Replica.ini").string();

        // Called directly, since runService() always passes the settings file of the fixture.
        const auto check = testsupport::runProcess({SERVICE_PROGRAM, "--check", "--settings", folder / "Replica.ini"});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        // rfind() with position 0 matches only at the very start, so the path has to be on the
        // first line.
        EXPECT_EQ(check.out.rfind("settings: " + shownPath + "\n", 0), 0u) << check.out;
        EXPECT_EQ(countOf(check.out, "\n"), countOf(plainCheck, "\n")) << check.out;

        // A numbered journal for each text: the text itself stays out of the name, and no run can
        // read the lines of another.
        const fs::path journal = folder_ / ("journal-" + std::to_string(++run) + ".log");
        ServiceProcess service({SERVICE_PROGRAM, "--settings", folder / "Replica.ini"}, journal);
        EXPECT_TRUE(eventually([&] { return service.log().find("a cycle every") != std::string::npos; }, 30s))
            << service.log();
        service.signal(SIGTERM);
        EXPECT_EQ(service.waitForExit(10s), 0) << service.log();
        EXPECT_NE(service.log().find("replicadord started: settings " + shownPath + ", "), std::string::npos)
            << service.log();
        expectStampedLines(service.log());
    }
}

// The TLS keys of a section reach every command's connections: one that cannot be followed
// stops that side, whichever command opens it.
TEST_F(Service, TlsKeysReachTheConnectionsOfEveryCommand)
{
    std::string file = testsupport::readFile(settings());
    // Inserted in front of [Tempo], the key ends up at the end of [Destino] and so concerns that
    // side alone.
    file.replace(file.find("[Tempo]"), 0, "TLS=verificado\n");
    testsupport::writeFile(settings(), file);
    for (const char* command : {"--check", "--verify"}) {
        SCOPED_TRACE(command);
        const auto run = runService({command});
        // Only asks for a failure, since --check and --verify need not share one exit code for it.
        EXPECT_NE(run.exitCode, 0) << run.out << run.err;
        // Output and error text are searched together, because the two commands may report on
        // different streams.
        EXPECT_NE((run.out + run.err).find("Destino is not opened: TLS=verificado needs CertificadoCA"),
                  std::string::npos)
            << run.out << run.err;
    }
}

// Each case brings its own pair of connection sections, which replace those of the fixture, and
// says how its log line starts and what else it has to contain.
TEST_F(Service, EachConnectionFailureNamesTheSideAndTheAddress)
{
    int number = 0;
    for (const testsupport::FailureCase& each : testsupport::failureCases()) {
        SCOPED_TRACE(each.what);
        testsupport::writeFile(settings(),
                               "[Origem]\n" + each.origem + "[Destino]\n" + each.destino + "[Tempo]\nTempo=600\n");
        ServiceProcess service({SERVICE_PROGRAM, "--settings", settings()},
                               folder_ / ("failure-" + std::to_string(++number) + ".log"));
        auto logged = [&] { return service.log().find(each.starts) != std::string::npos; };
        ASSERT_TRUE(eventually(logged, 30s)) << service.log();
        const std::string log = service.log();
        const std::size_t start = log.find(each.starts);
        // Cuts out the one line, from the start of the message up to the line break, so that the
        // text looked for below cannot come from another line.
        const std::string line = log.substr(start, log.find('\n', start) - start);
        EXPECT_NE(line.find(each.contains), std::string::npos) << line;
        EXPECT_EQ(countOf(log, each.starts), 1) << "one line for one failure: " << log;
        service.signal(SIGTERM);
        EXPECT_EQ(service.waitForExit(10s), 0) << service.log();
    }
}

// --check shows the address and port it tried whether or not the side opens, and the table
// commands' error names the side and its address with the port.
TEST_F(Service, CheckAndTableCommandsNameTheSideAndTheAddressWithItsPort)
{
    const std::string originAddress = origin().host() + ":" + std::to_string(origin().port());
    const std::string destinationAddress = destination().host() + ":" + std::to_string(destination().port());
    const auto good = runService({"--check"});
    EXPECT_NE(good.out.find("Origem:\n  address:  " + originAddress + " (in use: " + originAddress + ")\n"),
              std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("Destino:\n  address:  " + destinationAddress + " (in use: " + destinationAddress + ")\n"),
              std::string::npos)
        << good.out;

    for (const testsupport::FailureCase& each : testsupport::failureCases()) {
        SCOPED_TRACE(each.what);
        testsupport::writeFile(settings(),
                               "[Origem]\n" + each.origem + "[Destino]\n" + each.destino + "[Tempo]\nTempo=600\n");
        // "ORIGEM 127.0.0.1:1234: [Replicador]..." gives the side and the address tried.
        const std::string side = each.starts.substr(0, each.starts.find(' '));
        const std::string address = each.starts.substr(side.size() + 1, each.starts.find(": ") - side.size() - 1);
        const auto check = runService({"--check"});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.out.find("  address:  " + address + "\n  FAILED:   "), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(each.contains), std::string::npos) << check.out;
        for (const char* command : {"--verify", "--load", "--repair"}) {
            const auto failed = runService({command, "produto"});
            EXPECT_EQ(failed.exitCode, 2) << command << failed.out << failed.err;
            EXPECT_NE(failed.err.find(each.starts), std::string::npos) << command << ": " << failed.err;
            EXPECT_NE(failed.err.find(each.contains), std::string::npos) << command << ": " << failed.err;
        }
    }
}

// A table's own statements run on both sides: the error of one names the side that ran it,
// with its address and port, in the report's line and in its JSON alike.
TEST_F(Service, ATableErrorOfTheTableCommandsNamesItsSideAndTheAddressWithItsPort)
{
    const std::string originSide = "ORIGEM " + origin().host() + ":" + std::to_string(origin().port()) + ": ";
    const std::string destinationSide =
        "DESTINO " + destination().host() + ":" + std::to_string(destination().port()) + ": ";
    const std::string plainSettings = testsupport::readFile(settings());
    // An origin account that may take the role and read the change log, but not read the table.
    std::string noSelect = plainSettings;
    noSelect.replace(noSelect.find("Usuario=root\nSenha=\n"), std::string("Usuario=root\nSenha=\n").size(),
                     "Usuario=sem_select\nSenha=sem_select\n");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> commands;
        std::string side;
        std::string told;
    };
    const Case cases[] = {
        {"a table the origin lacks",
         [] { origin().sql("DROP TABLE produto", kDatabase); },
         {"--verify", "--load", "--repair"},
         originSide,
         "Table produto is not found"},
        {"a SELECT the origin denies",
         [&] {
             origin().sql(
                 "DROP USER IF EXISTS 'sem_select'@'%'; CREATE USER 'sem_select'@'%' IDENTIFIED BY 'sem_select';"
                 "GRANT SELECT ON servico.replicacaodb TO 'sem_select'@'%';"
                 "GRANT INSERT ON servico.produto TO 'sem_select'@'%';");
             testsupport::writeFile(settings(), noSelect);
         },
         {"--verify"},
         originSide,
         "SELECT command denied to user 'sem_select'"},
        {"a table the destination lacks",
         [] { destination().sql("DROP TABLE produto", kDatabase); },
         {"--verify", "--repair"},
         destinationSide,
         "Table produto is not found (replicadord --load produto creates it"},
        {"a column the destination requires",
         [] { destination().sql("ALTER TABLE produto ADD COLUMN marca INT NOT NULL", kDatabase); },
         {"--load", "--repair"},
         destinationSide,
         "Field 'marca' doesn't have a default value"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        for (auto* server : {&origin(), &destination()})
            server->sql("DROP TABLE IF EXISTS produto; CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40))",
                        kDatabase);
        origin().sql("INSERT INTO produto VALUES (1, 'um')", kDatabase);
        each.prepare();
        for (const std::string& command : each.commands) {
            const auto text = runService({command, "produto"});
            EXPECT_EQ(text.exitCode, 2) << command << "\n" << text.out << text.err;
            EXPECT_NE(text.out.find("produto: ERROR " + each.side), std::string::npos) << command << "\n" << text.out;
            EXPECT_NE(text.out.find(each.told), std::string::npos) << command << "\n" << text.out;
            const auto json = runService({command, "--json", "produto"});
            const QString error = QJsonDocument::fromJson(QByteArray::fromStdString(json.out))
                                      .object()
                                      .value("tables")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("error")
                                      .toString();
            EXPECT_TRUE(error.startsWith(QString::fromStdString(each.side))) << command << "\n" << json.out;
            EXPECT_NE(error.indexOf(QString::fromStdString(each.told)), -1) << command << "\n" << json.out;
        }
        testsupport::writeFile(settings(), plainSettings);
    }
    origin().sql("DROP USER IF EXISTS 'sem_select'@'%'");
}

// On the journal an engine's notice ranks below its warnings: `journalctl -p warning` leaves
// out a table made on the destination, and keeps an update that found no row to write.
TEST_F(Service, TheJournalRanksTheEngineNoticesBelowItsWarnings)
{
    origin().sql(
        "CREATE TABLE marca (id INT PRIMARY KEY, nome VARCHAR(20)); INSERT INTO marca VALUES (1, 'um');"
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('I', 'marca', 'id', '1');"
        "INSERT INTO produto VALUES (9, 'nove');"
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('U', 'produto', 'codigo', '9');",
        kDatabase);
    // The log file stands for the journal's stream: JOURNAL_STREAM names its device and inode.
    const fs::path journal = folder_ / "journal.log";
    testsupport::writeFile(journal, "");
    struct stat file {};
    ASSERT_EQ(::stat(journal.c_str(), &file), 0);
    ::setenv("JOURNAL_STREAM", (std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino)).c_str(), 1);
    ServiceProcess service({SERVICE_PROGRAM, "--settings", settings()}, journal);
    ::unsetenv("JOURNAL_STREAM");
    auto lineWith = [&](const std::string& part) {
        std::istringstream log(service.log());
        for (std::string line; std::getline(log, line);)
            if (line.find(part) != std::string::npos)
                return line;
        return std::string();
    };
    const std::string created = "tabela marca criada com as colunas da origem";
    const std::string missingRow = "não tem a linha codigo = 9";
    ASSERT_TRUE(eventually([&] { return !lineWith(created).empty() && !lineWith(missingRow).empty(); }, 30s))
        << service.log();
    EXPECT_EQ(lineWith(created).substr(0, 3), "<5>") << service.log();
    EXPECT_EQ(lineWith(missingRow).substr(0, 3), "<4>") << service.log();
    EXPECT_EQ(lineWith("replicadord started").substr(0, 3), "<6>") << service.log();
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10s), 0) << service.log();

    // A side that does not open is an error, at start-up as in each cycle after it.
    Settings originDown;
    originDown.originPort = 1;  // nothing listens there
    writeSettings(originDown);
    ::setenv("JOURNAL_STREAM", (std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino)).c_str(), 1);
    ServiceProcess down({SERVICE_PROGRAM, "--settings", settings()}, journal);
    ::unsetenv("JOURNAL_STREAM");
    auto refusals = [&] {
        std::vector<std::string> lines;
        std::istringstream log(down.log());
        for (std::string line; std::getline(log, line);)
            if (line.find("Can't connect") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(eventually([&] { return refusals().size() >= 2; }, 30s)) << down.log();
    for (const std::string& line : refusals())
        EXPECT_EQ(line.substr(0, 3), "<3>") << line;
    down.signal(SIGTERM);
    EXPECT_EQ(down.waitForExit(10s), 0) << down.log();
}

// Here the connection opens and the cycle itself fails. Each line about the failure has to begin
// with the words of the case.
TEST_F(Service, EachCycleFailureNamesTheOriginAndItsAddress)
{
    int number = 0;
    for (const testsupport::CycleFailureCase& each : testsupport::cycleFailureCases()) {
        SCOPED_TRACE(each.what);
        // Brings the origin into the state that makes the cycle fail; it has to be done before the
        // service starts and reads from it.
        each.prepare();
        testsupport::writeFile(settings(), "[Origem]\n" + each.origem + "[Destino]\n" +
                                               testsupport::cycleDestinationSection() + "[Tempo]\nTempo=15\n");
        ServiceProcess service({SERVICE_PROGRAM, "--settings", settings()},
                               folder_ / ("cycle-failure-" + std::to_string(++number) + ".log"));
        // Reads the log anew at each call, so the polling below sees the lines as they come in.
        auto linesAbout = [&] {
            std::vector<std::string> lines;
            std::istringstream log(service.log());
            for (std::string line; std::getline(log, line);)
                if (line.find(each.contains) != std::string::npos)
                    lines.push_back(line);
            return lines;
        };
        // A case may produce several messages. Waiting for all of them matters, because the loop
        // below only checks the lines that are already there.
        ASSERT_TRUE(eventually([&] { return int(linesAbout().size()) >= each.texts; }, 30s)) << service.log();
        constexpr std::size_t kStampLength = 20;  // "2026-12-18 22:44:01 " before every line
        // Found at position 20, the text stands directly behind the stamp, with nothing before it.
        for (const std::string& line : linesAbout())
            EXPECT_EQ(line.find(each.starts), kStampLength) << line;
        service.signal(SIGTERM);
        EXPECT_EQ(service.waitForExit(10s), 0) << service.log();
    }
}

TEST_F(Service, AStoredPasswordThatCannotBeOpenedNamesTheCommandNotAButton)
{
    std::string file = testsupport::readFile(settings());
    file.replace(file.find("Senha=\n"), 7, "Senha=enc2:danificado\n");
    testsupport::writeFile(settings(), file);
    ServiceProcess service({SERVICE_PROGRAM, "--settings", settings()}, folder_ / "notice.log");
    auto noticed = [&] { return service.log().find("a senha gravada") != std::string::npos; };
    ASSERT_TRUE(eventually(noticed, 30s)) << service.log();
    const std::string log = service.log();
    EXPECT_TRUE(std::regex_search(log, std::regex("ORIGEM [^ ]+: a senha gravada não pôde ser aberta"))) << log;
    EXPECT_NE(log.find("sudo -u replicador -H replicadord --set-password origem\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Salvar"), std::string::npos) << log;
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10s), 0) << service.log();

    // The commands an administrator runs by hand give the same command.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"--check"}, {"--verify", "produto"}}) {
        SCOPED_TRACE(command.front());
        const auto run = runService(command);
        EXPECT_NE(run.exitCode, 0) << run.out << run.err;
        const std::string shown = run.out + run.err;
        EXPECT_NE(shown.find("a senha gravada não pôde ser aberta"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Grave-a novamente com: sudo -u replicador -H replicadord --set-password origem"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("Salvar"), std::string::npos) << shown;
    }
}

TEST_F(Service, SetPasswordFromStandardInputIsStoredSealedAndThenConnects)
{
    writeSettingsWithDestinationPassword("");
    const auto denied = runService({"--check"});
    ASSERT_EQ(denied.exitCode, 1) << denied.out;

    const auto stored = runService({"--set-password", "destino"}, destination().rootPassword() + "\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.out << stored.err;
    const std::string file = testsupport::readFile(settings());
    EXPECT_EQ(file.find(destination().rootPassword()), std::string::npos) << file;
    EXPECT_NE(file.find("Senha=enc4:"), std::string::npos) << file;
    EXPECT_NE(file.find("Porta=" + std::to_string(origin().port())), std::string::npos) << "the rest is kept: " << file;
    // It says what the value is bound to: both sides' four values.
    EXPECT_NE(stored.out.find("bound to:\n  Origem: Endereco=" + origin().host() +
                              " Porta=" + std::to_string(origin().port()) + " Banco=servico Usuario=root\n" +
                              "  Destino: Endereco=" + destination().host() +
                              " Porta=" + std::to_string(destination().port()) + " Banco=servico Usuario=root\n"),
              std::string::npos)
        << stored.out;

    const auto connected = runService({"--check"});
    EXPECT_EQ(connected.exitCode, 0) << connected.out;
    EXPECT_EQ(runService({"--set-password", "nenhum"}, "x\n").exitCode, 2);

    // The other side pointed elsewhere: the destination's password is not used, and the
    // destination is not logged into without one.
    testsupport::writeFile(
        settings(), std::regex_replace(testsupport::readFile(settings()), std::regex("Banco=servico"), "Banco=outro",
                                       std::regex_constants::format_first_only));
    const auto redirected = runService({"--check"});
    EXPECT_EQ(redirected.exitCode, 1) << redirected.out;
    EXPECT_NE(
        redirected.out.find("Destino:\n  address:  " + destination().host() + ":" +
                            std::to_string(destination().port()) + "\n  FAILED:   a senha gravada não pôde ser aberta"),
        std::string::npos)
        << redirected.out;
    EXPECT_EQ(countOf(redirected.out, "Access denied"), 0) << "a login without the password: " << redirected.out;
}

// Before asking for a password, --set-password finds what would make it useless.
TEST_F(Service, SetPasswordRefusesBeforeAskingWhenTheResultCouldNotBeUsed)
{
    // Kept to show at the end that none of the refused commands changed the settings.
    const std::string before = testsupport::readFile(settings());
    // Too long a name for the temporary file of a save: a reason that stops root too.
    const fs::path longName = folder_ / (std::string(250, 'x') + ".ini");
    // The name has 250 characters and ".ini", 254 in all. That still fits the usual limit of 255
    // for a file name, but a temporary name made from it by adding a few characters does not.
    testsupport::writeFile(longName, before);
    const passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* what;
        std::vector<std::string> command;
        // Runs just before the command of its case, so a case that needs a special state does not
        // disturb those before it.
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"file cannot be written",
         {SERVICE_PROGRAM, "--settings", longName.string(), "--set-password", "origem"},
         [] {},
         "Unable to write to " + longName.string() + ": File name too long"},
        {"no settings file",
         {SERVICE_PROGRAM, "--settings", (folder_ / "nenhum.ini").string(), "--set-password", "origem"},
         [] {},
         "Unable to read the settings file " + (folder_ / "nenhum.ini").string()},
        {"key folder writable by others",
         {SERVICE_PROGRAM, "--settings", settings().string(), "--set-password", "origem"},
         [this] {
             // The folder of the key, below the XDG_DATA_HOME that SetUp points into the test's
             // folder. It is created beforehand and opened to everybody, so the command finds it
             // in that state.
             fs::create_directories(folder_ / "data" / "replicador");
             fs::permissions(folder_ / "data" / "replicador", fs::perms::all);
         },
         "is writable by other users"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        each.arrange();
        // Runs on a terminal instead of through runService(), because the point is what the
        // command shows before it would prompt.
        servicetest::TerminalProcess terminal(each.command);
        const std::string shown = terminal.waitForOutput(each.message, 20s);
        EXPECT_NE(shown.find(each.message), std::string::npos) << shown;
        // The prompt starts with "Senha", so the word must not have appeared by the time the
        // refusal is shown.
        EXPECT_EQ(shown.find("Senha"), std::string::npos) << "asked for the password first: " << shown;
        EXPECT_EQ(terminal.waitForExit(10s), 1) << shown;
    }
    EXPECT_EQ(testsupport::readFile(settings()), before);

    // The last part needs a second user. The cases above have already run when it is skipped.
    if (nobody == nullptr || nobody->pw_uid == ::geteuid())
        GTEST_SKIP() << "no user nobody other than the one running the tests";
    ::setenv("REPLICADORD_USER", "nobody", 1);
    // SetUp named the user who runs the tests; now the service is said to run as someone else, and
    // the command has to refuse and tell how to run it as that user. The next SetUp sets the
    // variable again.
    const auto otherUser = runService({"--set-password", "destino"}, "segredo\n");
    EXPECT_EQ(otherUser.exitCode, 1) << otherUser.err;
    EXPECT_NE(otherUser.err.find("the service runs as the user nobody"), std::string::npos) << otherUser.err;
    EXPECT_NE(otherUser.err.find("sudo -u nobody -H replicadord --set-password destino"), std::string::npos)
        << otherUser.err;
    EXPECT_EQ(testsupport::readFile(settings()), before);
}

// Ctrl+C or SIGTERM at the password prompt must not leave the terminal without echo.
TEST_F(Service, SetPasswordGivesTheTerminalItsEchoBackWhenInterrupted)
{
    const struct {
        const char* what;
        std::function<void(servicetest::TerminalProcess&)> interrupt;
        int exitCode;
    } cases[] = {
        {"Ctrl+C", [](servicetest::TerminalProcess& terminal) { terminal.type("\x03"); }, 128 + SIGINT},
        {"SIGTERM", [](servicetest::TerminalProcess& terminal) { terminal.signal(SIGTERM); }, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        servicetest::TerminalProcess terminal(
            {SERVICE_PROGRAM, "--settings", settings().string(), "--set-password", "destino"});
        const std::string prompt = terminal.waitForOutput("Password of Destino: ", 20s);
        ASSERT_NE(prompt.find("Password of Destino: "), std::string::npos) << prompt;
        ASSERT_TRUE(eventually([&] { return !terminal.echoes(); }, 10s)) << "echo never switched off";
        c.interrupt(terminal);
        EXPECT_EQ(terminal.waitForExit(10s), c.exitCode);
        EXPECT_TRUE(terminal.echoes()) << "the terminal was left without echo";
    }
}

TEST_F(Service, APasswordSetWhileTheServiceRunsTakesEffectAtSighupNotBefore)
{
    // Wrong, in clear text, and no key file yet: --set-password makes the key while the service runs.
    writeSettingsWithDestinationPassword("not-the-password");
    addProducts(1, 2);
    auto service = startService();
    auto denials = [&] { return countOf(service->log(), "Access denied"); };
    ASSERT_TRUE(eventually([&] { return denials() >= 1; }, 30s)) << service->log();

    const auto stored = runService({"--set-password", "destino"}, destination().rootPassword() + "\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.out << stored.err;
    // Cycles go on with the password the service read at start.
    const int before = denials();
    ASSERT_TRUE(eventually([&] { return denials() >= before + 2; }, 30s)) << service->log();
    EXPECT_EQ(count(destination(), "produto"), 0);

    service->signal(SIGHUP);
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") == 2; }, 30s)) << service->log();
    EXPECT_NE(service->log().find("replicadord read its settings again"), std::string::npos) << service->log();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
}

// Each case makes the start fail for one reason and expects exit code 1 and that reason in the
// error output.
TEST_F(Service, StartUpFailuresExitNonZeroWithAClearMessage)
{
    struct Case {
        const char* what;
        std::vector<std::string> command;
        const char* message;
    };
    const fs::path fifo = folder_ / "fifo.ini";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A program
    // that did so would run into the 30 s limit below instead of giving its message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder_ / "link.ini";
    // The link leads to a good settings file, so it is being a link that has to be refused, not
    // what it points to.
    fs::create_symlink(settings(), link);
    const fs::path huge = folder_ / "huge.ini";
    // 5 MiB are 5242880 bytes, above the limit of 4194304. The file is one long comment line, so
    // its size is the only objection to it.
    testsupport::writeFile(huge, std::string(5 * 1024 * 1024, ';') + "\n");
    const Case cases[] = {
        {"settings is a FIFO", {SERVICE_PROGRAM, "--settings", fifo.string()}, "it is not a regular file"},
        {"settings over 4 MiB", {SERVICE_PROGRAM, "--settings", huge.string()}, "it is larger than 4194304 bytes"},
        {"check with a FIFO", {SERVICE_PROGRAM, "--settings", fifo.string(), "--check"}, "it is not a regular file"},
        {"settings is a symbolic link", {SERVICE_PROGRAM, "--settings", link.string()}, "it is a symbolic link"},
        {"missing settings",
         {SERVICE_PROGRAM, "--settings", (folder_ / "nowhere.ini").string()},
         "Unable to read the settings file"},
        {"settings is a folder", {SERVICE_PROGRAM, "--settings", folder_.string()}, "it is a folder"},
        {"client library missing",
         {SERVICE_PROGRAM_WITHOUT_LIBRARY, "--settings", settings().string()},
         "libmissing-client.so.0"},
    };
    // The program without its client library gets settings that are in order, so only the library
    // can be the reason there.
    for (const Case& each : cases) {
        const auto result = testsupport::runProcess(each.command, {}, 30s);
        EXPECT_EQ(result.exitCode, 1) << each.what << ": " << result.err;
        EXPECT_NE(result.err.find(each.message), std::string::npos) << each.what << ": " << result.err;
    }
}

// A group member swaps a FIFO, a link and a file at the settings path while the service
// starts: it must never wait on the FIFO nor read through the link, whatever it sees first.
TEST_F(Service, SettingsSwappedWhileStartingNeverHangTheService)
{
    const std::string good = testsupport::readFile(settings());
    std::atomic<bool> swapping{true};
    // Replaces the settings file over and over while the main thread starts the service 40 times,
    // so that a start may meet any of the three kinds, or see them change between two of its
    // steps.
    std::thread swapper([&] {
        // Each new entry is made under this name and then renamed over the settings. rename()
        // replaces the target in one step, so the path is never half written.
        const fs::path incoming = folder_ / "incoming";
        for (int round = 0; swapping; ++round) {
            // Neither mkfifo() nor create_symlink() replaces an existing entry, so the name has to
            // be free first.
            fs::remove(incoming);
            switch (round % 3) {
            case 0:
                testsupport::writeFile(incoming, good);
                break;
            case 1:
                ::mkfifo(incoming.c_str(), 0644);
                break;
            default:
                fs::create_symlink(folder_ / "elsewhere.ini", incoming);
                break;
            }
            ::rename(incoming.c_str(), settings().c_str());
        }
    });
    testsupport::writeFile(folder_ / "elsewhere.ini", good);
    int started = 0;
    int refused = 0;
    for (int run = 0; run < 40; ++run) {
        fs::remove(folder_ / "replicadord.log");  // the last run's must not be taken for this one's
        auto service = startService();
        // Either outcome is accepted, as it depends on what the service met at the path; what is
        // not accepted is neither of them within 10 s, which is how a wait on the FIFO would show.
        const bool decided = eventually(
            [&] { return !service->running() || service->log().find("replicadord started") != std::string::npos; },
            10s);
        if (!decided) {
            ADD_FAILURE() << "run " << run << " neither started nor ended: " << service->log();
            // Leaves the loop and not the function: the swapper has to be stopped and joined
            // below, since destroying a thread that was not joined ends the whole test program.
            break;
        }
        if (service->running()) {
            ++started;
            service->signal(SIGTERM);
            EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
        } else {
            ++refused;
            // No waiting is needed: running() has just collected the exit code, and this call
            // returns it.
            EXPECT_EQ(service->waitForExit(0s), 1) << service->log();
            EXPECT_TRUE(service->log().find("it is not a regular file") != std::string::npos ||
                        service->log().find("it is a symbolic link") != std::string::npos ||
                        service->log().find("No such file") != std::string::npos)
                << service->log();
        }
    }
    // Has to come before join(), because the swapper looks at the flag at the start of each round
    // and would otherwise never end.
    swapping = false;
    swapper.join();
    EXPECT_GT(started + refused, 0);
}

}  // namespace

namespace {

// Triggers of the simplest kind on `produto` of the origin, as contrib/ makes them.
void addTriggers()
{
    // From here on a plain insert, update or delete on `produto` queues its own record. Rows that
    // should not be in the change log have to be inserted before this call. A delete gives the old
    // key twice, in both pairs of columns.
    TestServers::instance().origin().sql(
        "CREATE TRIGGER p_ai AFTER INSERT ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados) VALUES ('I', 'produto', 'codigo', NEW.codigo);"
        "CREATE TRIGGER p_au AFTER UPDATE ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados) VALUES ('U', 'produto', 'codigo', NEW.codigo);"
        "CREATE TRIGGER p_ad AFTER DELETE ON produto FOR EACH ROW INSERT INTO replicacaodb"
        " (tipo, tabela, campo, dados, campo2, dados2) VALUES ('D', 'produto', 'codigo', OLD.codigo,"
        " 'codigo', OLD.codigo);",
        kDatabase);
}

// Looks for the last document in the output and parses from there to the end, so text in front of
// it does no harm. Without one the result is an empty object, whose values read as 0 or empty.
QJsonObject lastJson(const std::string& out)
{
    const auto begin = out.rfind("{\"command\"");
    return begin == std::string::npos ? QJsonObject()
                                      : QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(begin))).object();
}

// The server answers with the table's name, a tab and the checksum; what is compared is the part
// from the tab on. This tells whether two tables are equal without relying on the program's own
// --verify.
std::string tableChecksum(const testsupport::MariaDbServer& server)
{
    const std::string line = server.sql("CHECKSUM TABLE produto", kDatabase);
    return line.substr(line.find('\t'));
}

}  // namespace

// Every text of a JSON document in the form a line shows it: no control, separator or
// invisible character, nor an escape of the encoder that a reader turns back into one.
void expectShownTexts(const QJsonValue& value, const std::string& document)
{
    if (value.isString()) {
        EXPECT_EQ(text::visibleLine(value.toString()), value.toString()) << document.substr(0, 2000);
        EXPECT_LE(value.toString().toUtf8().size(), static_cast<qsizetype>(text::kLongestShownText));
    }
    for (const QJsonValue& each : value.toArray())
        expectShownTexts(each, document);
    const QJsonObject object = value.toObject();
    for (auto each = object.begin(); each != object.end(); ++each)
        expectShownTexts(each.value(), document);
}

// A table's name and its error, and the keys verify lists, in --verify --json and its lines:
// the hostile texts as every output shows them, an over-long name cut at the bound.
TEST_F(Service, VerifyJsonShowsTableNamesErrorsAndKeysEscaped)
{
    const std::string longName = "\u200b" + std::string(9000, 'n');
    for (const auto& name : [&] {
             std::vector<std::string> names{longName};
             for (const auto& hostile : testsupport::hostileTexts())
                 if (hostile.oneLine)
                     names.push_back(hostile.text);
             return names;
         }()) {
        SCOPED_TRACE(name.substr(0, 40));
        const auto json = runService({"--verify", "--json", name});
        EXPECT_EQ(json.exitCode, 2) << json.out << json.err;
        const QJsonObject document = lastJson(json.out);
        const QJsonObject table = document.value("tables").toArray().at(0).toObject();
        EXPECT_EQ(table.value("table").toString().toStdString(), text::visibleLine(name)) << json.out.substr(0, 300);
        EXPECT_FALSE(table.value("error").toString().isEmpty()) << json.out.substr(0, 300);
        expectShownTexts(document, json.out);
        const auto line = runService({"--verify", name});
        EXPECT_EQ(line.out.rfind(text::visibleLine(name) + ": ERROR ", 0), 0u) << line.out.substr(0, 300);
        EXPECT_LE(line.out.size(), text::kLongestShownLine + 1);
    }

    const std::string keys = "CREATE TABLE chave (k VARCHAR(200) PRIMARY KEY)";
    origin().sql(keys, kDatabase);
    destination().sql(keys, kDatabase);
    const auto insert = [&](const std::string& value) {
        std::string hex;
        for (const unsigned char c : value) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            hex += kDigits[c >> 4];
            hex += kDigits[c & 0xF];
        }
        origin().sql("INSERT INTO chave VALUES (X'" + hex + "')", kDatabase);
    };
    for (const auto& hostile : testsupport::hostileTexts())
        insert(hostile.text);
    const auto all = runService({"--verify", "--json", "chave"});
    EXPECT_EQ(all.exitCode, 1) << all.out << all.err;
    expectShownTexts(lastJson(all.out), all.out);
    origin().sql("DELETE FROM chave", kDatabase);
    insert("a\u200b\ufeff\U000E0041\u202e\u2028b");
    const auto json = runService({"--verify", "--json", "chave"});
    EXPECT_EQ(json.exitCode, 1) << json.out << json.err;
    const QJsonObject chave = lastJson(json.out).value("tables").toArray().at(0).toObject();
    EXPECT_TRUE(chave.value("missing").toObject().value("first").toArray().contains(
        QStringLiteral("k='a\\u200b\\ufeff\\U000e0041\\u202e\\u2028b'")))
        << json.out;
    expectShownTexts(lastJson(json.out), json.out);
}

TEST_F(Service, VerifyAndRepairExitCodesLinesAndJson)
{
    origin().sql("INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_30", kDatabase);
    destination().sql(
        "INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_30;"
        "DELETE FROM produto WHERE codigo = 4; UPDATE produto SET nome = 'P5' WHERE codigo = 5",
        kDatabase);
    // Nothing to verify is an error, so a nightly check that finds no table fails.
    const auto nothing = runService({"--verify"});
    EXPECT_EQ(nothing.exitCode, 2) << nothing.out << nothing.err;
    EXPECT_NE((nothing.out + nothing.err).find("no table to verify"), std::string::npos) << nothing.out << nothing.err;
    // With --json an error is a document too: a reader of standard output never gets nothing.
    for (const char* command : {"--verify", "--repair"}) {
        const auto failed = runService({command, "--json"});
        EXPECT_EQ(failed.exitCode, 2) << command << failed.out << failed.err;
        const QJsonObject document = lastJson(failed.out);
        EXPECT_EQ(document.value("command").toString().toStdString(), std::string(command).substr(2)) << failed.out;
        EXPECT_EQ(document.value("exitCode").toInt(), 2) << failed.out;
        EXPECT_NE(document.value("error").toString().indexOf("no table to"), -1) << failed.out;
    }
    addTriggers();
    origin().sql("CREATE TABLE sem_chave (v INT); INSERT INTO sem_chave VALUES (1)", kDatabase);

    // No names: the tables the triggers watch.
    const auto differing = runService({"--verify"});
    EXPECT_EQ(differing.exitCode, 1) << differing.out << differing.err;
    EXPECT_NE(differing.out.find("produto: different, 30 rows (destination 29), 1 chunks, 1 missing (codigo=4), 0 "
                                 "extra, 1 different (codigo=5), 0 pending"),
              std::string::npos)
        << differing.out;
    const auto json = runService({"--verify", "--json", "produto"});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject document = lastJson(json.out);
    ASSERT_EQ(document.value("tables").toArray().size(), 1) << json.out;
    const QJsonObject produto = document.value("tables").toArray().at(0).toObject();
    EXPECT_EQ(produto.value("missing").toObject().value("count").toInt(), 1) << json.out;
    EXPECT_EQ(produto.value("different").toObject().value("first").toArray().at(0).toString(), "codigo=5");
    EXPECT_EQ(document.value("exitCode").toInt(), 1);

    // Three chunks at a time, each on a session pair of its own: the same keys.
    const auto parallel = runService({"--verify", "--parallel", "3", "--chunk-rows", "7", "produto"});
    EXPECT_EQ(parallel.exitCode, 1) << parallel.out << parallel.err;
    EXPECT_NE(parallel.out.find("produto: different, 30 rows (destination 29), 5 chunks, 1 missing (codigo=4), 0 "
                                "extra, 1 different (codigo=5), 0 pending"),
              std::string::npos)
        << parallel.out;
    for (const char* wrong : {"0", "5", "dois"})
        EXPECT_EQ(runService({"--verify", "--parallel", wrong}).exitCode, 2) << wrong;

    const auto failing = runService({"--verify", "produto", "sem_chave"});
    EXPECT_EQ(failing.exitCode, 2) << failing.out;
    EXPECT_NE(failing.out.find("sem_chave: ERROR"), std::string::npos) << failing.out;

    // What the repair's destination session lets the server wait, as its insert sees it.
    destination().sql(
        "CREATE TABLE limites (espera INT, instrucao DECIMAL(10, 3));"
        "CREATE TRIGGER limites_bi BEFORE INSERT ON produto FOR EACH ROW"
        " INSERT INTO limites VALUES (@@SESSION.innodb_lock_wait_timeout, @@SESSION.max_statement_time)",
        kDatabase);
    const auto repaired = runService({"--repair"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("repaired: 1 inserted, 1 updated, 0 deleted"), std::string::npos) << repaired.out;
    // Bounded on the server as a cycle's destination: lock waits two thirds of the role's
    // 30 s write bound at most, and every statement the write bound.
    EXPECT_EQ(destination().sql("SELECT espera <= 20, instrucao FROM limites", kDatabase), "1\t30.000\n");
    destination().sql("DROP TRIGGER limites_bi", kDatabase);
    EXPECT_EQ(runService({"--verify"}).exitCode, 0);
    EXPECT_EQ(tableChecksum(origin()), tableChecksum(destination()));

    // A repair never runs beside another copy's cycle.
    auto service = startService();
    ASSERT_TRUE(eventually(
        [&] {
            return service->log().find("REGISTROS") != std::string::npos ||
                   service->log().find("started") != std::string::npos;
        },
        10s));
    origin().sql("UPDATE produto SET nome = 'novo' WHERE codigo = 1", kDatabase);
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 0; }, 30s)) << service->log();
    // A one-shot command says what ends the holder, and never that it tries again.
    for (const char* command : {"--repair", "--load"}) {
        SCOPED_TRACE(command);
        const auto refused = runService({command, "produto"});
        EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
        const std::string said = refused.out + refused.err;
        EXPECT_NE(said.find("held by replicadord on " + QSysInfo::machineHostName().toStdString()), std::string::npos)
            << said;
        EXPECT_NE(said.find("stop the service first: systemctl stop replicadord"), std::string::npos) << said;
        EXPECT_EQ(said.find("Nova tentativa"), std::string::npos) << said;
    }
}

// A destination account from before the write fence (granted the replicated tables alone):
// the check fails naming the fence's grant; a repair and a load still write, without the
// fence, and say so once on standard error.
TEST_F(Service, AnAccountWithoutTheFenceGrantFailsTheCheckAndRepairsAndLoadsUnfencedSayingSo)
{
    origin().sql("INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_30", kDatabase);
    destination().sql(
        "DROP USER IF EXISTS 'antiga'@'%'; CREATE USER 'antiga'@'%' IDENTIFIED BY 'x';"
        "GRANT SELECT, INSERT, UPDATE, DELETE ON `servico`.`produto` TO 'antiga'@'%';"
        "GRANT SELECT, INSERT, DELETE, CREATE ON `servico`.`replicador_carga` TO 'antiga'@'%';");
    std::string old = testsupport::readFile(settings());
    const std::string rootLogin = "Usuario=root\nSenha=" + destination().rootPassword() + "\n";
    old.replace(old.find(rootLogin, old.find("[Destino]")), rootLogin.size(), "Usuario=antiga\nSenha=x\n");
    testsupport::writeFile(settings(), old);

    const auto check = runService({"--check"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(
        check.out.find("  grants:   MISSING on replicador_geracao: SELECT, INSERT, UPDATE, CREATE (the write"
                       " fence: without it the writes go on unfenced; contrib/destination_account.sql grants it)"),
        std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("check: FAILED"), std::string::npos) << check.out;

    const std::string warning = "replicadord: DESTINO " + destination().host() + ":" +
                                std::to_string(destination().port()) +
                                ": as escritas seguem sem a proteção de gravação: esta conta não pode criar ou usar a "
                                "tabela replicador_geracao";
    for (const char* command : {"--load", "--repair"}) {
        SCOPED_TRACE(command);
        destination().sql("DELETE FROM produto WHERE codigo > 20", kDatabase);
        const auto run = runService({command, "produto", "--chunk-rows", "7"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(countOf(run.err, warning), 1) << run.err;
        EXPECT_EQ(count(destination(), "produto"), 30) << run.out << run.err;
    }
    destination().sql("DROP USER 'antiga'@'%';");
}

// Rows the destination has already are kept and counted apart: "copied" are the rows it took.
TEST_F(Service, LoadCountsTheRowsItCopiedApartFromThoseAlreadyThere)
{
    origin().sql("INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_10", kDatabase);
    struct Case {
        const char* there;  // rows of the destination before the load
        int copied, kept;
    };
    for (const Case& each : {Case{"", 10, 0}, Case{"3, 7", 8, 2}, Case{"1, 2, 3, 4, 5, 6, 7, 8, 9, 10", 0, 10}}) {
        SCOPED_TRACE(std::string("there: ") + each.there);
        destination().sql("DELETE FROM produto", kDatabase);
        if (*each.there)
            destination().sql(std::string("INSERT INTO produto SELECT seq, 'antigo' FROM seq_1_to_10 WHERE seq IN (") +
                                  each.there + ")",
                              kDatabase);
        const auto text = runService({"--load", "produto", "--chunk-rows", "4"});
        EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
        EXPECT_NE(text.out.find("produto: loaded, " + std::to_string(each.copied) + " rows copied in 3 chunks, " +
                                std::to_string(each.kept) + " already there kept"),
                  std::string::npos)
            << text.out;
        EXPECT_EQ(count(destination(), "produto"), 10);
        EXPECT_EQ(destination().sql("SELECT COUNT(*) FROM produto WHERE nome = 'antigo'", kDatabase),
                  std::to_string(each.kept) + "\n");

        destination().sql("DELETE FROM produto WHERE nome <> 'antigo'", kDatabase);
        const auto json = runService({"--load", "produto", "--json"});
        EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
        const QJsonObject table = lastJson(json.out).value("tables").toArray().at(0).toObject();
        EXPECT_EQ(table.value("copied").toInteger(), each.copied) << json.out;
        EXPECT_EQ(table.value("kept").toInteger(), each.kept) << json.out;
    }
}

// Keys the change log still names make --verify wait for the cycle: one line on standard
// error says so before the wait, and standard output keeps only the report.
TEST_F(Service, VerifySaysOnceWhatItWaitsForBeforeWaiting)
{
    origin().sql("INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_5", kDatabase);
    destination().sql(
        "INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_5;"
        "UPDATE produto SET nome = 'velho' WHERE codigo IN (2, 4)",
        kDatabase);
    origin().sql(
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('U', 'produto', 'codigo', '2'),"
        " ('U', 'produto', 'codigo', '4')",
        kDatabase);
    const std::string waiting = "replicadord: produto: waiting up to 2 s for 2 key(s) pending in the change log\n";
    const auto text = runService({"--verify", "--wait", "2", "produto"});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("0 different, 2 pending (codigo=2, codigo=4)"), std::string::npos) << text.out;
    EXPECT_EQ(countOf(text.err, waiting), 1) << text.err;
    EXPECT_EQ(text.out.find("waiting"), std::string::npos) << text.out;

    const auto json = runService({"--verify", "--wait", "2", "--json", "produto"});
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    EXPECT_EQ(countOf(json.err, waiting), 1) << json.err;
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).isObject()) << json.out;

    // Nothing pending: no wait, and no line about one.
    origin().sql("DELETE FROM replicacaodb", kDatabase);
    const auto settled = runService({"--verify", "--wait", "2", "produto"});
    EXPECT_EQ(settled.exitCode, 1) << settled.out << settled.err;
    EXPECT_EQ(settled.err.find("waiting"), std::string::npos) << settled.err;
}

// A position the load did not write (a row put into replicador_carga by hand, or by anyone
// who may write it) makes it resume past rows the destination lacks: it ends by verifying
// the table, reports them missing and fails, while a resume that skipped nothing passes.
TEST_F(Service, LoadResumedAtAForgedPositionReportsTheSkippedRowsAndFails)
{
    origin().sql("INSERT INTO produto SELECT seq, CONCAT('p', seq) FROM seq_1_to_100", kDatabase);
    const auto forge = [](const std::string& after, int rows) {
        std::string hex;
        for (const unsigned char c : after) {
            static constexpr char kDigits[] = "0123456789abcdef";
            hex += kDigits[c >> 4];
            hex += kDigits[c & 0xF];
        }
        destination().sql(
            "CREATE TABLE IF NOT EXISTS replicador_carga (tabela VARCHAR(64) CHARACTER SET utf8mb4 COLLATE"
            " utf8mb4_bin NOT NULL PRIMARY KEY, chave TEXT NOT NULL, linhas BIGINT UNSIGNED NOT NULL,"
            " gravada TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP) ENGINE=InnoDB;"
            "REPLACE INTO replicador_carga (tabela, chave, linhas) VALUES ('produto', '" +
                hex + "', " + std::to_string(rows) + ")",
            kDatabase);
    };
    forge("90", 900);
    const auto forged = runService({"--load", "produto", "--json", "--chunk-rows", "7"});
    EXPECT_EQ(forged.exitCode, 1) << forged.out << forged.err;
    const QJsonObject table = lastJson(forged.out).value("tables").toArray().at(0).toObject();
    EXPECT_EQ(table.value("status").toString(), "different") << forged.out;
    EXPECT_EQ(table.value("resumedAfter").toInteger(), 900) << forged.out;
    EXPECT_EQ(table.value("copied").toInteger(), 10) << forged.out;
    const QJsonObject verified = table.value("verified").toObject();
    EXPECT_EQ(verified.value("missing").toObject().value("count").toInteger(), 90) << forged.out;
    EXPECT_EQ(verified.value("destinationRows").toInteger(), 10) << forged.out;
    const auto line = runService({"--load", "produto"});
    EXPECT_EQ(line.exitCode, 0) << "no position now: a fresh load copies everything\n" << line.out << line.err;

    // Resumed at a position that skips nothing: verified equal, and the load passes.
    forge("100", 100);
    const auto resumed = runService({"--load", "produto"});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("produto: loaded, 0 rows copied in 1 chunks, 0 already there kept, resumed after 100"
                               " rows; verified after resuming: equal, 100 rows (destination 100)"),
              std::string::npos)
        << resumed.out;

    // A forged position naming no rows at all still counts as a resume.
    destination().sql("DELETE FROM produto WHERE codigo <= 50", kDatabase);
    forge("50", 0);
    const auto zero = runService({"--load", "produto"});
    EXPECT_EQ(zero.exitCode, 1) << zero.out << zero.err;
    EXPECT_NE(zero.out.find("verified after resuming: different, 100 rows (destination 50), 1 chunks, 50 missing"),
              std::string::npos)
        << zero.out;
}

TEST_F(Service, LoadWhileChangesFlowKilledMidwayResumesRedoingAtMostOneChunk)
{
    constexpr int kRows = 200000;
    constexpr int kChunk = 5000;
    origin().sql(
        "DROP TABLE produto; CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40), qtd INT);"
        "INSERT INTO produto SELECT seq, CONCAT('produto ', seq), 0 FROM seq_1_to_200000",
        kDatabase);
    destination().sql("DROP TABLE produto", kDatabase);
    addTriggers();

    std::atomic<bool> writing = true;
    std::thread writer([&] {
        db::Connection connection("Escritor", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection.configure({.endereco = origin().host(),
                              .porta = std::to_string(origin().port()),
                              .banco = kDatabase,
                              .usuario = "root",
                              .senha = ""});
        db::Statement statement(connection, "qryEscritor");
        for (int change = 0; writing; ++change) {
            const int codigo = 1 + (change * 7919) % kRows;
            statement.setText(change % 5 == 4
                                  ? "DELETE FROM produto WHERE codigo = " + std::to_string(codigo)
                                  : "UPDATE produto SET qtd = qtd + 1 WHERE codigo = " + std::to_string(codigo));
            statement.execute();
            std::this_thread::sleep_for(20ms);
        }
    });

    const std::vector<std::string> load = {SERVICE_PROGRAM, "--settings", settings().string(), "--load",
                                           "produto",       "--json",     "--chunk-rows",      std::to_string(kChunk)};
    std::uint64_t committed = 0;
    {
        ServiceProcess first(load, folder_ / "load1.log");
        auto position = [] {
            const std::string rows = destination().sql(
                "SELECT IFNULL(MAX(linhas), 0) FROM replicador_carga WHERE tabela = 'produto'", kDatabase);
            return std::stoull(rows);
        };
        ASSERT_TRUE(eventually(
            [&] {
                try {
                    return position() >= 4 * kChunk;
                } catch (const std::exception&) {
                    return false;  // the position table is not there yet
                }
            },
            60s))
            << first.log();
        first.signal(SIGKILL);
        ASSERT_EQ(first.waitForExit(10s), 128 + SIGKILL);
        committed = position();
    }
    // The killed copy's lease would run out by itself within its 50 s; ended here at once.
    origin().sql("UPDATE replicador_papel SET dono = NULL", kDatabase);
    ASSERT_LT(committed, static_cast<std::uint64_t>(kRows));
    const auto second = testsupport::runProcess(load, {}, 120s);
    writing = false;
    writer.join();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const QJsonObject table = lastJson(second.out).value("tables").toArray().at(0).toObject();
    EXPECT_EQ(table.value("resumedAfter").toInteger(), static_cast<qint64>(committed)) << second.out;
    // Everything after the committed chunks once, and of what the first run had in flight at
    // most one chunk again.
    EXPECT_LE(committed + table.value("copied").toInteger(), static_cast<std::uint64_t>(kRows + kChunk)) << second.out;
    EXPECT_EQ(destination().sql("SELECT COUNT(*) FROM replicador_carga", kDatabase), "0\n");

    // The backlog of the changes made meanwhile, then the destination equals the origin.
    testsupport::writeFile(settings(), testsupport::readFile(settings()) + "Pausa=0\n");
    auto service = startService();
    ASSERT_TRUE(eventually([] { return count(origin(), "replicacaodb") == 0; }, 60s)) << service->log();
    EXPECT_EQ(count(origin(), "produto"), count(destination(), "produto"));
    EXPECT_EQ(tableChecksum(origin()), tableChecksum(destination()));
    service.reset();
    EXPECT_EQ(runService({"--verify", "produto"}).exitCode, 0);
}

// The service's own bound on ending: a statement that waits on a server that answers nothing
// fails at the latest when the sessions are cut, 5 s after SIGTERM, and the service ends as
// usual (exit 0, the role given up), long before its read limit and its 25 s hard end.
TEST_F(Service, SigtermEndsTheServiceInTimeWhileAServerAnswersNothingAndGivesUpTheRole)
{
    constexpr auto kCut = 5s;
    // The deadline looks every 100 ms; then the cycle ends and the role is given up.
    constexpr auto kTolerance = 4s;
    constexpr int kBacklog = 8;
    addProducts(1, kBacklog);
    auto service = startService();
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") >= 1; }, 30s)) << service->log();
    // Frozen in the middle of the backlog: the next write waits on a server that takes it
    // and never answers, far longer than the service may take to end.
    destination().suspend();
    struct Resume {
        ~Resume() { testsupport::TestServers::instance().destination().resume(); }
    } resume;
    ASSERT_TRUE(eventually([] { return testsupport::statementWaitsAt(destination().port()); }, 30s))
        << "the service's next change never reached the frozen server: " << service->log();
    const auto asked = std::chrono::steady_clock::now();
    service->signal(SIGTERM);
    const auto exitCode = service->waitForExit(kCut + kTolerance);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    destination().resume();
    ASSERT_TRUE(exitCode.has_value()) << "still running " << took.count() << " ms after SIGTERM: " << service->log();
    EXPECT_EQ(*exitCode, 0) << "ended after " << took.count() << " ms: " << service->log();
    EXPECT_NE(service->log().find("its sessions are cut"), std::string::npos) << service->log();
    EXPECT_EQ(origin().sql("SELECT COUNT(*) FROM replicador_papel WHERE dono IS NULL", kDatabase), "1\n")
        << "the role was not given up: " << origin().sql("SELECT * FROM replicador_papel", kDatabase);
    // Nothing lost: each change is carried or still in the change log. A write that reached
    // the frozen server before the cut may land once it answers again while its record
    // stays: that record is carried again (an insert skips the key that is there).
    const std::string carried = destination().sql("SELECT GROUP_CONCAT(codigo) FROM produto", kDatabase);
    const std::string pending = origin().sql("SELECT GROUP_CONCAT(dados) FROM replicacaodb", kDatabase);
    for (int codigo = 1; codigo <= kBacklog; ++codigo) {
        const std::string key = std::to_string(codigo);
        const auto has = [&](const std::string& list) {
            return ("," + list.substr(0, list.find('\n')) + ",").find("," + key + ",") != std::string::npos;
        };
        EXPECT_TRUE(has(carried) || has(pending))
            << "codigo " << key << " is neither carried nor pending: carried " << carried << ", pending " << pending;
    }
}
