/*
 * Builds restricted accounts from the contrib SQL scripts and checks what replication can and
 * cannot do when connected as them. The scripts are read as text, adapted by edited and by
 * replacements in the tests, then run on the servers through origin() and destination();
 * connectionAs gives a connection under the new account. The fixture's own connections still
 * prepare data and read results, so a refusal on a restricted connection comes from its grants.
 * Accounts belong to the server and not to the database, so the tests drop leftovers before
 * creating them and drop them again at the end.
 */
#include "consistency/destination_grants.h"
#include "consistency/replicated_tables.h"
#include "consistency/table_load.h"
#include "db/statement.h"
#include "replication_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// The two accounts of contrib/, made as the README tells, and a cycle run with them.

namespace {

// The file as a user edits it: the password set, and each statement line for the example
// table repeated for every table in `tables`.
std::string edited(std::string sql, const std::string& password, const std::vector<std::string>& tables)
{
    // Works line by line, so a statement naming the example table must have the account and the
    // table on that one line to be repeated whole.
    std::istringstream lines(sql);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // Commented lines pass through unchanged even when they name the example table. The tests
        // rely on this: they look up the commented GRANT variants afterwards and turn them into
        // statements.
        const bool example = !line.starts_with("--") && line.find("`produto`") != std::string::npos;
        if (!example) {
            out += line + "\n";
            continue;
        }
        // With {"produto", "novo"} one grant line becomes two, in that order; with an empty list
        // the line would be dropped.
        for (const std::string& table : tables) {
            std::string copy = line;
            // The 9 is the length of the quoted name, seven letters and two backticks. One
            // occurrence per line is replaced, the first.
            copy.replace(copy.find("`produto`"), 9, "`" + table + "`");
            out += copy + "\n";
        }
    }
    // The 17 is the placeholder's length. The search restarts at the beginning after each
    // replacement, so the password must not contain the placeholder, or the loop would not end.
    for (auto at = out.find("TROQUE-ESTA-SENHA"); at != std::string::npos; at = out.find("TROQUE-ESTA-SENHA"))
        out.replace(at, 17, password);
    return out;
}

std::unique_ptr<db::Connection> connectionAs(const testsupport::MariaDbServer& server, const char* name,
                                             const char* user, const char* password)
{
    // The connection is handed back configured but not opened; a caller that needs the session at
    // once calls open() itself.
    auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
    connection->configure({.endereco = server.host(),
                           .porta = std::to_string(server.port()),
                           .banco = "beleza",
                           .usuario = user,
                           .senha = password});
    return connection;
}

}  // namespace

class LeastPrivilegeTest : public ReplicationFixture {};

TEST_F(LeastPrivilegeTest, CycleRunsWithTheContribAccountsAndTablesOutsideTheGrantsAreRefusedAndKept)
{
    const char* table = " (id INT PRIMARY KEY, v VARCHAR(10));";
    // Each table stands for one case: produto is granted on both sides, novo is granted on both
    // but missing on the destination, segredo exists on both and is granted on neither, and
    // so_origem exists and is granted on the origin alone.
    onOrigin(std::string("CREATE TABLE produto") + table + "CREATE TABLE novo" + table + "CREATE TABLE segredo" +
             table + "CREATE TABLE so_origem" + table +
             "INSERT INTO produto VALUES (1, 'um'), (3, 'tres'); INSERT INTO novo VALUES (1, 'n');"
             "INSERT INTO segredo VALUES (1, 's'); INSERT INTO so_origem VALUES (1, 'o');");
    onDestination(std::string("CREATE TABLE produto") + table + "CREATE TABLE segredo" + table +
                  "INSERT INTO produto VALUES (1, 'velho'), (2, 'dois');");

    // The tables come before the account, because the server refuses a table grant without CREATE
    // when the table does not exist.
    origin().sql(testsupport::contribFile("replicacaodb.sql"), "beleza");
    origin().sql("DROP USER IF EXISTS 'replicador_origem'@'%';" + edited(testsupport::contribFile("origin_account.sql"),
                                                                         "senha-origem",
                                                                         {"produto", "novo", "so_origem"}));
    std::string destinationSql =
        edited(testsupport::contribFile("destination_account.sql"), "senha-destino", {"produto"});
    const std::string example = "-- GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.`produto`";
    // The commented variant becomes a live grant for novo. The match stops at the table name, so
    // the rest of the line, with the account, is kept. CREATE lets the grant name a table that
    // does not exist yet. If the script's wording changes, find returns npos and replace throws,
    // which fails the test here.
    destinationSql.replace(destinationSql.find(example), example.size(),
                           "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.`novo`");
    destination().sql("DROP USER IF EXISTS 'replicador_destino'@'%';" + destinationSql);

    auto leastOrigem = connectionAs(origin(), "Origem", "replicador_origem", "senha-origem");
    auto leastDestino = connectionAs(destination(), "Destino", "replicador_destino", "senha-destino");
    leastDestino->open();
    // A separate engine over the restricted connections; the fixture's replicator would run under
    // the fixture's own accounts.
    replication::Replicator engine(*leastOrigem, *leastDestino);
    engine.setPause(std::chrono::milliseconds(0));

    record("U", "produto", "id", "1");
    record("D", "produto", "id", "2", "v", "dois");
    record("I", "produto", "id", "3");
    record("I", "novo", "id", "1");  // created on the destination
    // The ids of the two records expected to be refused are kept, in the order they are queued,
    // for the comparison with pendingIds.
    const std::string refusedAtOrigin = record("I", "segredo", "id", "1");
    const std::string refusedAtDestination = record("I", "so_origem", "id", "1");
    engine.runCycle(view);

    EXPECT_EQ(pendingIds(), refusedAtOrigin + "," + refusedAtDestination);
    EXPECT_EQ(onDestination("SELECT * FROM produto ORDER BY id"), onOrigin("SELECT * FROM produto ORDER BY id"));
    EXPECT_EQ(onDestination("SELECT * FROM novo"), onOrigin("SELECT * FROM novo"));
    // The table exists on the destination, so a count of 0 shows that the refused read at the
    // origin wrote nothing there.
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM segredo"), "0\n");
    // The table made on the destination, then each refusal naming the side that refused.
    // Each refusal has its error, statement and waiting-table lines.
    ASSERT_EQ(view.log.size(), 7) << view.log.join('\n').toStdString();
    EXPECT_TRUE(view.log[0].startsWith(destinationSide() + "tabela novo criada")) << view.log[0].toStdString();
    EXPECT_TRUE(view.log[1].startsWith(originSide() + "[Replicador][MySQL] SELECT command denied to user "
                                                      "'replicador_origem'"))
        << view.log[1].toStdString();
    EXPECT_NE(view.log[1].indexOf("segredo"), -1) << view.log[1].toStdString();
    // Entry 4 because the creation of novo takes entry 0 and the three lines about segredo take 1
    // to 3; so_origem's lines are 4 to 6, which makes seven.
    EXPECT_TRUE(view.log[4].startsWith(destinationSide())) << view.log[4].toStdString();
    EXPECT_NE(view.log[4].indexOf("command denied to user 'replicador_destino'"), -1) << view.log[4].toStdString();

    // Closed before the accounts go, since dropping a user does not end the sessions it already
    // has.
    leastOrigem->close();
    leastDestino->close();
    origin().sql("DROP USER 'replicador_origem'@'%';");
    destination().sql("DROP USER 'replicador_destino'@'%';");
}

TEST_F(LeastPrivilegeTest, LoadRunsWithTheContribDestinationAccountAndItsPositionGrant)
{
    onOrigin(
        "CREATE TABLE produto (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO produto SELECT seq, seq FROM "
        "seq_1_to_50");
    onDestination("CREATE TABLE produto (id INT PRIMARY KEY, v VARCHAR(10))");
    std::string destinationSql =
        edited(testsupport::contribFile("destination_account.sql"), "senha-destino", {"produto"});
    const std::string position = "-- GRANT SELECT, INSERT, DELETE, CREATE ON `beleza`.`replicador_carga`";
    ASSERT_NE(destinationSql.find(position), std::string::npos) << destinationSql;
    // Removing the three characters of the comment mark turns the line into a statement. The grant
    // includes CREATE, so it can be given before replicador_carga exists.
    destinationSql.replace(destinationSql.find(position), 3, "");
    destination().sql("DROP USER IF EXISTS 'replicador_destino'@'%';" + destinationSql);

    auto leastDestino = connectionAs(destination(), "Destino", "replicador_destino", "senha-destino");
    leastDestino->open();
    replication::ChunkSizing sizing;
    // Equal first, least and greatest sizes leave the chunk size no room to adapt: 50 rows go as
    // 20, 20 and 10.
    sizing.firstRows = sizing.minRows = sizing.maxRows = 20;  // three chunks, each with its position
    // No replication role is held in this test, so the confirmation passed to the load does
    // nothing.
    const replication::TableReport report =
        replication::TableLoad(*origem, *leastDestino, sizing, [] {}).load("produto");
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.copied, 50u);
    EXPECT_EQ(onDestination("SELECT * FROM produto ORDER BY id"), onOrigin("SELECT * FROM produto ORDER BY id"));
    // The count succeeding shows that the position table was made; its being 0 shows that a
    // finished load leaves no position behind.
    EXPECT_EQ(onDestination("SELECT COUNT(*) FROM replicador_carga"), "0\n");

    leastDestino->close();
    destination().sql("DROP USER 'replicador_destino'@'%';");
}

// The program's origin account has no TRIGGER privilege, so the catalogue shows it no
// trigger: the tables to verify are found by its own grants, beside the change log's.
TEST_F(LeastPrivilegeTest, TheContribOriginAccountFindsTheTablesItIsGrantedWithoutSeeingTheTriggers)
{
    const char* table = " (id INT PRIMARY KEY, v VARCHAR(10));";
    // Only produto has a trigger, novo has a grant without one, and alheia has neither for this
    // account, so the list found below can be told apart from one built from triggers or from
    // every table.
    onOrigin(std::string("CREATE TABLE produto") + table + "CREATE TABLE novo" + table + "CREATE TABLE alheia" + table +
             "CREATE TRIGGER produto_ai AFTER INSERT ON produto FOR EACH ROW INSERT INTO replicacaodb"
             " (tipo, tabela, campo, dados) VALUES ('I', 'produto', 'id', NEW.id);");
    origin().sql(testsupport::contribFile("replicacaodb.sql"), "beleza");
    origin().sql("DROP USER IF EXISTS 'replicador_origem'@'%';" +
                 edited(testsupport::contribFile("origin_account.sql"), "senha-origem", {"produto", "novo"}));
    // Another account's grant on a table is not this account's.
    origin().sql(
        "DROP USER IF EXISTS 'outro'@'%'; CREATE USER 'outro'@'%' IDENTIFIED BY 'x';"
        "GRANT SELECT ON `beleza`.`alheia` TO 'outro'@'%';");

    auto leastOrigem = connectionAs(origin(), "Origem", "replicador_origem", "senha-origem");
    leastOrigem->open();
    // Checks the premise first: if the account could see the trigger, the tables found below would
    // not prove that its grants were used.
    db::Statement triggers(*leastOrigem, "qryGatilhos");
    triggers.setText("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()");
    triggers.open();
    EXPECT_EQ(triggers.value(0).plainText(), "0") << "the account sees no trigger";
    triggers.close();
    // The names come sorted, not in the order granted, and the change log is left out although the
    // account has rights on it.
    EXPECT_EQ(replication::replicatedTables(*leastOrigem), (std::vector<std::string>{"novo", "produto"}));

    // An account granted no table, with an empty change log, finds none.
    origin().sql(
        "REVOKE SELECT ON `beleza`.`produto` FROM 'replicador_origem'@'%';"
        "REVOKE SELECT ON `beleza`.`novo` FROM 'replicador_origem'@'%';");
    leastOrigem->close();
    leastOrigem->open();
    // No row was ever inserted into produto, so its trigger wrote nothing and the change log names
    // no table either.
    EXPECT_TRUE(replication::replicatedTables(*leastOrigem).empty());

    leastOrigem->close();
    origin().sql("DROP USER 'replicador_origem'@'%'; DROP USER 'outro'@'%';");
}

// The destination account's write grants, read from the catalogue: contrib's account as
// the README makes it lacks nothing; a grant left out is named with its table; a grant on
// the database (or a pattern of names) counts for every table; another account's does not.
TEST_F(LeastPrivilegeTest, TheDestinationAccountsMissingWriteGrantsAreNamedWithTheirTables)
{
    // Only produto exists, which decides who needs CREATE in the cases below: novo has to be
    // created, produto does not.
    onDestination("CREATE TABLE produto (id INT PRIMARY KEY, v VARCHAR(10))");
    const std::string contrib =
        edited(testsupport::contribFile("destination_account.sql"), "senha-destino", {"produto"});
    const std::string createVariant = "-- GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.`produto`";
    ASSERT_NE(contrib.find(createVariant), std::string::npos) << contrib;
    std::string withNovo = contrib;
    withNovo.replace(withNovo.find(createVariant), createVariant.size(),
                     "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.`novo`");
    std::string withoutUpdate = contrib;
    // Cuts the eight characters of "UPDATE, " from the live grant. The commented variant does not
    // match, because there DELETE is followed by CREATE and not by ON.
    withoutUpdate.replace(withoutUpdate.find("UPDATE, DELETE ON `beleza`.`produto`"), 8, "");
    std::string withoutFence = withNovo;
    const std::string fenceGrant = "GRANT SELECT, INSERT, UPDATE ON `beleza`.`replicador_geracao`";
    ASSERT_NE(withoutFence.find(fenceGrant), std::string::npos) << withoutFence;
    // Putting a comment mark in place of the word GRANT disables the line. It starts from
    // withNovo, which lacks nothing else, so the fence's table is the one expected to be reported.
    withoutFence.replace(withoutFence.find(fenceGrant), 5, "-- ");
    using Missing = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const std::string account = "'replicador_destino'@'%'";
    // An account with no grants at all, to which the cases add exactly the ones they test.
    const std::string plainAccount = "CREATE USER 'replicador_destino'@'%' IDENTIFIED BY 'senha-destino';";
    // The sql makes the account from nothing, and an empty missing list means that the account
    // lacks no grant.
    struct Case {
        const char* what;
        std::string sql;
        Missing missing;
    };
    // The second case also reports novo because its SQL starts from contrib and not from withNovo.
    // replicador_geracao can be reported although the call names just novo and produto, and it is
    // never asked for DELETE.
    const std::vector<Case> cases = {
        {"contrib's account, novo to be created", withNovo, {}},
        {"contrib's account without UPDATE",
         withoutUpdate,
         {{"novo", {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE"}}, {"produto", {"UPDATE"}}}},
        {"contrib's account, novo not granted",
         contrib,
         {{"novo", {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE"}}}},
        {"the database granted",
         plainAccount + "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.* TO " + account,
         {}},
        {"a pattern of databases granted, without DELETE",
         plainAccount + "GRANT SELECT, INSERT, UPDATE, CREATE ON `bele%`.* TO " + account,
         {{"novo", {"DELETE"}}, {"produto", {"DELETE"}}}},
        {"another account granted",
         plainAccount + "GRANT SELECT ON `beleza`.`produto` TO " + account +
             "; CREATE USER 'outro'@'%' IDENTIFIED BY 'x';"
             "GRANT ALL ON `beleza`.* TO 'outro'@'%'",
         {{"novo", {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE"}},
          {"produto", {"INSERT", "UPDATE", "DELETE"}},
          {"replicador_geracao", {"SELECT", "INSERT", "UPDATE", "CREATE"}}}},
        // A table the account has no right on is not shown to it, so it is asked to create it too.
        {"contrib's account without the write fence's grant",
         withoutFence,
         {{"replicador_geracao", {"SELECT", "INSERT", "UPDATE", "CREATE"}}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // Both accounts are dropped before every case, so grants from the previous one cannot
        // carry over.
        destination().sql("DROP USER IF EXISTS 'replicador_destino'@'%'; DROP USER IF EXISTS 'outro'@'%';" + each.sql);
        auto leastDestino = connectionAs(destination(), "Destino", "replicador_destino", "senha-destino");
        leastDestino->open();
        Missing missing;
        for (const replication::MissingGrant& lack :
             replication::missingWriteGrants(*leastDestino, {"novo", "produto"}))
            missing.emplace_back(lack.table, lack.privileges);
        // Vectors compare in order, so the expected tables and their privileges must be listed in
        // the order missingWriteGrants returns them.
        EXPECT_EQ(missing, each.missing);
        // Looking for missing grants must not try them out: produto is still the one table besides
        // the fence's, so novo was not created.
        EXPECT_EQ(onDestination("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'beleza'"
                                " AND TABLE_NAME <> 'replicador_geracao'"),
                  "1\n")
            << "nothing written";
        leastDestino->close();
    }
    destination().sql("DROP USER 'replicador_destino'@'%'; DROP USER IF EXISTS 'outro'@'%';");
}

// The triggers write the change log with their definer's privileges, so an application
// account needs no grant on it: granted only its own table, its writes are still logged,
// while it can neither add a record of its own nor take the replication role; nor can the
// program's origin account add one.
TEST_F(LeastPrivilegeTest, AnApplicationAccountWithNoGrantOnTheChangeLogStillLogsItsWrites)
{
    onOrigin("CREATE TABLE produto (id INT PRIMARY KEY, v VARCHAR(10));");
    // The order matters: the change log first, then the procedure's definition, then the call that
    // uses it to make produto's triggers.
    origin().sql(testsupport::contribFile("replicacaodb.sql") + testsupport::contribFile("replication_triggers.sql") +
                     "CALL replicador_create_triggers('beleza', 'produto');",
                 "beleza");
    origin().sql(
        "DROP USER IF EXISTS 'aplicacao'@'%'; CREATE USER 'aplicacao'@'%' IDENTIFIED BY 'senha-app';"
        "GRANT SELECT, INSERT, UPDATE, DELETE ON `beleza`.`produto` TO 'aplicacao'@'%';"
        "DROP USER IF EXISTS 'replicador_origem'@'%';" +
        edited(testsupport::contribFile("origin_account.sql"), "senha-origem", {"produto"}));

    auto application = connectionAs(origin(), "Origem", "aplicacao", "senha-app");
    const auto run = [](db::Connection& connection, const std::string& sql) {
        db::Statement statement(connection, "qryApp");
        statement.setText(sql);
        statement.execute();
    };
    run(*application, "INSERT INTO produto VALUES (1, 'um'), (2, 'dois')");
    run(*application, "UPDATE produto SET v = 'UM' WHERE id = 1");
    run(*application, "DELETE FROM produto WHERE id = 2");
    EXPECT_EQ(onOrigin("SELECT tipo, tabela, campo, dados FROM replicacaodb ORDER BY id"),
              "I\tproduto\tid\t1\nI\tproduto\tid\t2\nU\tproduto\tid\t1\nD\tproduto\tid\t2\n");

    // Returns the server's error text, or "accepted", which holds none of the texts searched for
    // below, so a statement that goes through fails its check.
    const auto refused = [&](db::Connection& connection, const std::string& sql) {
        try {
            run(connection, sql);
            return std::string("accepted");
        } catch (const db::DbError& error) {
            return std::string(error.what());
        }
    };
    auto program = connectionAs(origin(), "Origem", "replicador_origem", "senha-origem");
    // A complete and well-formed D record, so that its refusal can come from the missing privilege
    // and not from its shape.
    const std::string forged =
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2) VALUES ('D', 'produto', 'v', 'UM', 'v',"
        " 'UM')";
    for (db::Connection* connection : {application.get(), program.get()}) {
        EXPECT_NE(refused(*connection, forged).find("INSERT command denied"), std::string::npos)
            << refused(*connection, forged);
        EXPECT_NE(refused(*connection, "UPDATE replicacaodb SET dados = 'x'").find("command denied"),
                  std::string::npos);
    }
    // Tried with the application's account alone, because the program's account does hold UPDATE
    // on replicador_papel, as the listing below shows.
    EXPECT_NE(refused(*application, "UPDATE replicador_papel SET expira = '2100-01-01'").find("command denied"),
              std::string::npos);
    // Still the four records of the application's own writes: no refused statement left one.
    EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM replicacaodb"), "4\n");

    // contrib/who_may_write.sql lists the program's account with what it may do to the two
    // tables, and the application's account not at all.
    const std::string listed = origin().sql(testsupport::contribFile("who_may_write.sql"), "beleza");
    // A listed line holds the account, the table and one privilege, separated by tabs, so each
    // privilege is looked up on its own.
    for (const char* line : {"'replicador_origem'@'%'\tbeleza.replicacaodb\tDELETE\n",
                             "'replicador_origem'@'%'\tbeleza.replicador_papel\tINSERT\n",
                             "'replicador_origem'@'%'\tbeleza.replicador_papel\tUPDATE\n"})
        EXPECT_NE(listed.find(line), std::string::npos) << line << listed;
    EXPECT_EQ(listed.find("aplicacao"), std::string::npos) << listed;
    // The listing has to agree with the server's behaviour above, where the program's account was
    // denied the same INSERT.
    EXPECT_EQ(listed.find("'replicador_origem'@'%'\tbeleza.replicacaodb\tINSERT"), std::string::npos) << listed;

    application->close();
    program->close();
    origin().sql("DROP USER 'aplicacao'@'%'; DROP USER 'replicador_origem'@'%';");
}
