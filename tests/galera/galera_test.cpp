/*
 * Runs four tests against one shared three-node cluster: choosing a member from an address list,
 * fail-over of the destination, the role passing between two copies, and the fence between two
 * generations. In the fail-over test a writer changes the origin both between replication cycles
 * and from inside them, and a hook in the view kills the node in use once enough has been written.
 * In the role test two running copies compete and triggers on the destination record who wrote
 * what and when. Because the nodes are shared, a test that desyncs or kills one brings it back
 * before it ends, and the next test relies on that.
 */
#include "apply/destination_transaction.h"
#include "db/statement.h"
#include "replication/replicator.h"
#include "support/connections.h"
#include "support/galera_cluster.h"
#include "support/recording_view.h"
#include "support/running_copy.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

// The destination is a three-node Galera cluster named by an `Endereco` list. Changes flow
// through the change-log triggers while the node the destination uses is killed, later
// restarted and the next one killed; afterwards every node equals the origin. Then the cluster
// is the origin of two copies of the program, one on each of two members.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::GaleraCluster;
using testsupport::GaleraNode;
using testsupport::TestServers;

constexpr const char* kDatabase = "cluster";
// A lower bound, not an exact total: the main loop writes in fives and the view's hook adds single
// changes, so the run can end a little above it.
constexpr int kChanges = 400;
// The position of a name here is also its index in the writer's key sets, so a third table needs a
// larger array there and a wider pick.
constexpr const char* kTables[] = {"produto", "estoque"};

// Random inserts, updates, key changes and deletes on the origin.
class Writer {
public:
    // With a fixed seed the sequence of statements repeats from run to run, since each choice
    // depends only on the generator and on the keys left by earlier choices. How the statements
    // fall between the replication cycles still varies.
    explicit Writer(unsigned seed)
        : random_(seed), connection_(testsupport::connectionTo(origin(), kDatabase, "Escritor"))
    {}

    void writeSome(int count)
    {
        for (int i = 0; i < count; ++i)
            writeOne();
        written_ += count;
    }
    int written() const { return written_; }

private:
    static testsupport::MariaDbServer& origin() { return TestServers::instance().origin(); }
    // Gives 0 to below - 1, so the argument must be at least 1.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    // Out of ten operations, 0 to 4 insert, 5 to 7 update, 8 moves a row to a new key and 9
    // deletes. The key set is changed only after the statement has run, so that it keeps matching
    // the rows on the origin.
    void writeOne()
    {
        const int table = pick(2);
        const std::string name = kTables[table];
        std::set<int>& keys = keys_[table];
        // With no rows in the table an insert is forced; the other operations need an existing
        // key, and picking from an empty set would be an invalid range.
        const int operation = keys.empty() ? 0 : pick(10);
        const std::string v = std::to_string(pick(100000));
        if (operation < 5) {
            // One counter serves both tables and a number is never reused, so neither an insert
            // nor a key change can collide with an existing row.
            const int key = next_++;
            run("INSERT INTO " + name + " VALUES (" + std::to_string(key) + ", 'v" + v + "', " + v + ")");
            keys.insert(key);
            return;
        }
        // A set has no random access, so the key is reached by stepping a random distance from its
        // beginning; the set is not empty at this point.
        const int key = *std::next(keys.begin(), pick(static_cast<int>(keys.size())));
        const std::string where = " WHERE id = " + std::to_string(key);
        if (operation < 8) {
            run("UPDATE " + name + " SET nome = 'u" + v + "', qtd = " + v + where);
        } else if (operation < 9) {
            // The row keeps its content and only its primary key changes, so the destination has
            // to drop the old key as well as gain the new one.
            const int moved = next_++;
            run("UPDATE " + name + " SET id = " + std::to_string(moved) + where);
            keys.erase(key);
            keys.insert(moved);
        } else {
            run("DELETE FROM " + name + where);
            keys.erase(key);
        }
    }

    void run(const std::string& sql)
    {
        db::Statement statement(*connection_, "qryEscrita");
        statement.setText(sql);
        statement.execute();
    }

    std::mt19937 random_;
    std::unique_ptr<db::Connection> connection_;
    // The ids now present in each table, in the order of the table names.
    std::set<int> keys_[2];
    int next_ = 1;
    int written_ = 0;
};

// The fixed order makes the text from two servers comparable with a plain equality.
std::string rows(const std::string& table) { return "SELECT * FROM " + table + " ORDER BY id"; }

// One cluster for the whole program: starting it costs most of the run.
class Galera : public testing::Test {
protected:
    // When galera is not available the pointer stays null, which is what makes every test of the
    // suite skip itself.
    static void SetUpTestSuite()
    {
        if (!testsupport::galeraAvailable())
            return;
        const auto started = Clock::now();
        cluster_ = new GaleraCluster;
        startSeconds_ = std::chrono::duration<double>(Clock::now() - started).count();
    }
    static void TearDownTestSuite()
    {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override
    {
        if (!cluster_)
            GTEST_SKIP() << "galera-4 is not installed";
    }

    // Static, because the framework builds a new fixture object for each test while the cluster
    // has to outlive them all.
    static GaleraCluster* cluster_;
    // Used only in the line that the fail-over test prints.
    static double startSeconds_;
};

GaleraCluster* Galera::cluster_ = nullptr;
double Galera::startSeconds_ = 0;

TEST_F(Galera, AMemberThatIsNotSyncedIsPassedOver)
{
    GaleraCluster& cluster = *cluster_;
    // Desyncing leaves the node running and answering, but its reported state is no longer synced.
    // The change is not immediate, hence the polling.
    cluster.node(0).sql("SET GLOBAL wsrep_desync = ON");
    const auto deadline = Clock::now() + 30s;
    while (cluster.node(0).localState() == testsupport::kGaleraSyncedState && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(cluster.node(0).localState(), testsupport::kGaleraSyncedState);

    db::Connection listed("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    listed.configure({.endereco = cluster.addressList(), .porta = "", .banco = "", .usuario = "root", .senha = ""});
    listed.open();
    // The list begins with node 0, so landing on node 1 shows that the first member was reached
    // and passed over.
    EXPECT_EQ(listed.addressInUse(), cluster.node(1).address());

    // Alone in a list, a desynced member is refused and says why; alone as the one address
    // it is taken, as a single address always was.
    db::Connection onlyDesynced("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    // The second address is there to make this a list; it is not expected to offer a server, which
    // leaves the desynced node as the one candidate.
    onlyDesynced.configure({.endereco = cluster.node(0).address() + ",127.0.0.1:1",
                            .porta = "",
                            .banco = "",
                            .usuario = "root",
                            .senha = ""});
    const std::string refused = testsupport::openError(onlyDesynced);
    EXPECT_NE(refused.find(cluster.node(0).address() + ": [Replicador][Cluster] not a synced cluster member"),
              std::string::npos)
        << refused;
    db::Connection single("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    single.configure({.endereco = "127.0.0.1",
                      .porta = std::to_string(cluster.node(0).port()),
                      .banco = "",
                      .usuario = "root",
                      .senha = ""});
    // An empty text means that the connection opened.
    EXPECT_EQ(testsupport::openError(single), "");

    cluster.node(0).sql("SET GLOBAL wsrep_desync = OFF");
    // Shares the first wait's deadline plus 30 s, so both waits together end about a minute after
    // the first began.
    while (cluster.node(0).localState() != testsupport::kGaleraSyncedState && Clock::now() < deadline + 30s)
        std::this_thread::sleep_for(50ms);
    // Opening the same object again must walk the list from its start, and so return to node 0 now
    // that it is synced.
    listed.open();
    EXPECT_EQ(listed.addressInUse(), cluster.node(0).address());
}

TEST_F(Galera, DestinationClusterFollowsTheOriginThroughTheLossOfTheNodeInUse)
{
    const auto started = Clock::now();
    GaleraCluster& cluster = *cluster_;
    auto& origin = TestServers::instance().origin();
    testsupport::recreateDatabase(origin, kDatabase);
    const std::string contrib = std::string(REPLICADOR_SOURCE_DIR) + "/contrib/";
    // The change log and the trigger procedure have to exist before the tables are made, as each
    // table's creation is followed by a call to that procedure.
    origin.sql(testsupport::readFile(contrib + "replicacaodb.sql") +
                   testsupport::readFile(contrib + "replication_triggers.sql"),
               kDatabase);
    // Created through one node only; the cluster carries the schema to the others.
    cluster.node(0).sql(std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET utf8mb4");
    for (const char* table : kTables) {
        const std::string create =
            "CREATE TABLE " + std::string(table) + " (id INT PRIMARY KEY, nome VARCHAR(40), qtd INT);";
        // Only the origin gets the triggers; the destination receives the bare table.
        origin.sql(create + "CALL replicador_create_triggers('" + kDatabase + "', '" + table + "');", kDatabase);
        cluster.node(0).sql(create, kDatabase);
    }

    auto origem = testsupport::connectionTo(origin, kDatabase, "Origem");
    db::Connection destino("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
    // The port is left empty because each address in the list carries its own.
    destino.configure(
        {.endereco = cluster.addressList(), .porta = "", .banco = kDatabase, .usuario = "root", .senha = ""});
    destino.open();
    replication::Replicator replicator(*origem, destino);
    replicator.setPause(0ms);
    testsupport::RecordingView view;
    Writer writer(20261218);

    // Kills the node in use in the middle of a cycle, at a third and at two thirds of the run;
    // the first one killed is back (rejoined) before the second kill.
    std::vector<int> killed;
    std::vector<double> failoverSeconds;
    // Set from a kill until the first progress after it, so it also tells whether a fail-over is
    // still under way.
    std::optional<Clock::time_point> killedAt;
    std::int32_t registroAtKill = 0;
    // A failed assertion in here leaves only the lambda, not the test; nothing is then recorded as
    // killed, and the count checked after the run shows it.
    auto killNodeInUse = [&] {
        const int node = cluster.nodeAt(destino.addressInUse());
        ASSERT_GE(node, 0) << destino.addressInUse();
        cluster.node(node).kill();
        killed.push_back(node);
        killedAt = Clock::now();
        // The count at the kill: only a higher one later proves that the destination is taking
        // changes again.
        registroAtKill = replicator.registro();
    };
    view.onProcessEvents = [&] {
        writer.writeSome(1);
        // With 400 changes the first kill is due at 1 * 400 / 3 = 133 written and the second at 2
        // * 400 / 3 = 266. The connection must be up as well, or there would be no node in use to
        // name.
        const int due = static_cast<int>(killed.size() + 1) * kChanges / 3;
        if (killed.size() < 2 && writer.written() >= due && destino.connected())
            killNodeInUse();
    };

    // An exception that escapes a cycle is recorded as a failure without ending the run: losing a
    // destination node is expected to be dealt with inside the cycle.
    const auto runCycle = [&] {
        try {
            replicator.runCycle(view);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the origin never fails here: " << error.what();
        }
        // Checked only after the cycle returns, so the time measured includes the rest of that
        // cycle and is an upper bound on the fail-over.
        if (killedAt && replicator.registro() > registroAtKill) {
            failoverSeconds.push_back(std::chrono::duration<double>(Clock::now() - *killedAt).count());
            killedAt.reset();
        }
    };
    while (writer.written() < kChanges) {
        // The first node returns only after replication has moved on without it, so the fail-over
        // is measured on the two survivors. The running check keeps it from being started again on
        // each pass.
        if (killed.size() == 1 && !killedAt && !cluster.node(killed[0]).running())
            cluster.node(killed[0]).start(false);  // rejoins by state transfer
        writer.writeSome(5);
        runCycle();
    }
    // Without the hook the remaining cycles add no changes, so the log can drain to empty.
    view.onProcessEvents = nullptr;
    const auto deadline = Clock::now() + 60s;
    while (origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase) != "0\n" && Clock::now() < deadline)
        runCycle();
    // The second node killed comes back only here; all three must be up for the comparison below,
    // which asks each node directly.
    for (int node : killed)
        cluster.node(node).start(false);

    // Must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(killed.size(), 2u);
    EXPECT_NE(killed[0], killed[1]) << "the second kill hits the node that took over";
    EXPECT_EQ(origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase), "0\n");
    for (int node = 0; node < GaleraCluster::kNodes; ++node)
        for (const char* table : kTables) {
            EXPECT_EQ(cluster.node(node).sql(rows(table), kDatabase), origin.sql(rows(table), kDatabase))
                << table << " on node " << node + 1;
            // The checksum output also names the database and table, which match on both sides
            // because the two servers use the same names.
            EXPECT_EQ(cluster.node(node).sql(std::string("CHECKSUM TABLE ") + table, kDatabase),
                      origin.sql(std::string("CHECKSUM TABLE ") + table, kDatabase))
                << table << " on node " << node + 1;
        }
    // Nodes are indexed from 0 and printed from 1.
    std::cout << "galera: " << writer.written() << " changes, " << replicator.registro() << " transmitted; killed node"
              << killed[0] + 1 << " then node" << killed[1] + 1 << "; fail-over took";
    for (double seconds : failoverSeconds)
        std::cout << " " << seconds << " s";
    std::cout << "; cluster start " << startSeconds_ << " s, this run "
              << std::chrono::duration<double>(Clock::now() - started).count() << " s" << std::endl;
    for (const QString& line : view.log)
        std::cout << "  log: " << line.toStdString() << "\n";
}

// Two copies of the program, each on another member of a three-node origin cluster: one of
// them applies, each change once; the writer's member killed, the other takes the role within
// one lease and an interval and carries the rest.
TEST_F(Galera, TwoCopiesOnTwoMembersOfAnOriginClusterOneWriterThenTheOtherTakesOver)
{
    // The SQL below also spells this name out in its grants and in the call that creates the
    // triggers, so a change here must be made there too.
    constexpr const char* kRoleDatabase = "papel";
    GaleraCluster& cluster = *cluster_;
    auto& destination = TestServers::instance().destination();
    const std::string contrib = std::string(REPLICADOR_SOURCE_DIR) + "/contrib/";
    const std::string table = "CREATE TABLE produto (id INT PRIMARY KEY, nome VARCHAR(40), qtd INT);";
    // Run on the cluster and on the destination alike. Each copy has its own account, which is how
    // the triggers tell their writes apart; dropping the accounts first lets the setup run again
    // on servers that already have them.
    std::string accounts;
    for (const char* account : {"copia_a", "copia_b"})
        accounts += std::string("DROP USER IF EXISTS '") + account + "'@'%'; CREATE USER '" + account +
                    "'@'%' IDENTIFIED BY '" + account + "'; GRANT ALL ON papel.* TO '" + account + "'@'%';";
    cluster.node(0).sql(std::string("DROP DATABASE IF EXISTS papel; CREATE DATABASE papel CHARACTER SET utf8mb4;") +
                        accounts);
    cluster.node(0).sql(testsupport::readFile(contrib + "replicacaodb.sql") +
                            testsupport::readFile(contrib + "replication_triggers.sql") + table +
                            "CALL replicador_create_triggers('papel', 'produto');",
                        kRoleDatabase);
    testsupport::recreateDatabase(destination, kRoleDatabase);
    // Every row a copy writes is logged with its account, its session and the moment the
    // server wrote it.
    std::string destinationSql = table + accounts +
                                 "CREATE TABLE escritas (n INT AUTO_INCREMENT PRIMARY KEY, usuario VARCHAR(80),"
                                 " conexao BIGINT, chave INT, quando DATETIME(6));";
    // A deleted row has only its OLD values, hence the pairing. USER() names the client that
    // connected even inside a trigger, and SYSDATE gives the moment of execution where NOW would
    // give the start of the statement.
    for (const auto& [event, row] : {std::pair{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}})
        destinationSql += std::string("CREATE TRIGGER produto_") + event + " BEFORE " + event +
                          " ON produto FOR EACH ROW INSERT INTO escritas (usuario, conexao, chave, quando)"
                          " VALUES (SUBSTRING_INDEX(USER(), '@', 1), CONNECTION_ID(), " +
                          row + ".id, SYSDATE(6));";
    destination.sql(destinationSql, kRoleDatabase);

    const replication::RoleTiming timing{
        .lease = 8s, .renewEvery = 1s, .writeBound = 3s, .margin = 1s, .controlLimit = 2s};
    constexpr auto kInterval = 300ms;
    auto copyOn = [&](const std::string& account, const testsupport::Endpoint& member) {
        testsupport::CopySetup setup;
        setup.program = account;
        setup.account = account;
        setup.origin = member;
        setup.destination = {destination.host(), std::to_string(destination.port())};
        setup.database = kRoleDatabase;
        setup.timing = timing;
        setup.interval = kInterval;
        return std::make_unique<testsupport::RunningCopy>(setup);
    };
    // Changes are made on the third member, which no copy uses.
    GaleraNode& changes = cluster.node(2);
    auto onChanges = [&](const std::string& sql) { return changes.sql(sql, kRoleDatabase); };
    // Gives the program's name and a newline while the lease runs, and an empty line when nobody
    // holds the role or the lease has expired.
    auto holder = [&] {
        return onChanges("SELECT IF(dono IS NULL OR expira < UTC_TIMESTAMP(6), '', programa) FROM replicador_papel");
    };
    // An empty log alone does not show that the rows arrived, so the tables are compared too. The
    // log is read on the member that took the changes, where they are visible at once.
    auto carried = [&] {
        return onChanges("SELECT COUNT(*) FROM replicacaodb") == "0\n" &&
               destination.sql(rows("produto"), kRoleDatabase) == onChanges(rows("produto"));
    };
    // The condition is tested before the deadline, so it is tried at least once, and a success
    // found just after the limit still counts. A slow condition can overrun the limit.
    auto waitUntil = [](Clock::duration limit, const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    };
    // Both ends are included, and each row is a statement of its own.
    auto insert = [&](int from, int to) {
        for (int id = from; id <= to; ++id)
            onChanges("INSERT INTO produto VALUES (" + std::to_string(id) + ", 'p" + std::to_string(id) + "', " +
                      std::to_string(id) + ")");
    };

    auto first = copyOn("copia_a", {"127.0.0.1", std::to_string(cluster.node(0).port())});
    // The second copy starts only once the first holds the role, so it is settled which member to
    // kill.
    ASSERT_TRUE(waitUntil(60s, [&] { return holder() == "copia_a\n"; })) << "the first copy never took the role";
    // This copy gets a list with node 1 first, while the first copy knows a single address and has
    // nowhere else to go when its member dies.
    auto second = copyOn("copia_b", {cluster.node(1).address() + "," + cluster.node(2).address(), ""});
    constexpr int kFirstChanges = 30;
    insert(1, kFirstChanges);
    ASSERT_TRUE(waitUntil(60s, carried));
    // A single result row means that no other account wrote, and 30 writes on 30 distinct keys
    // mean that none was applied twice.
    EXPECT_EQ(destination.sql("SELECT usuario, COUNT(*), COUNT(DISTINCT chave) FROM escritas GROUP BY usuario",
                              kRoleDatabase),
              "copia_a\t" + std::to_string(kFirstChanges) + "\t" + std::to_string(kFirstChanges) + "\n")
        << "one copy applies, each change once";

    const auto killedAt = Clock::now();
    cluster.node(0).kill();
    // Rows 31 to 50 go in through the third member after the kill; two nodes of three still form a
    // majority.
    insert(kFirstChanges + 1, kFirstChanges + 20);
    // Comes to 8 + 0.3 + 1 + 2 * 2 = 13.3 s, plus 10 s of slack for a loaded machine.
    const bool tookOver = waitUntil(timing.lease + kInterval + timing.renewEvery + timing.controlLimit * 2 + 10s,
                                    [&] { return holder() == "copia_b\n"; });
    const double movedSeconds = std::chrono::duration<double>(Clock::now() - killedAt).count();
    EXPECT_TRUE(tookOver) << "the copy on another member did not take the role in time";
    EXPECT_TRUE(waitUntil(60s, carried)) << "the changes after the kill were not carried";
    // Both copies are stopped before the write log is judged, so that it no longer grows.
    second->stop();
    first->stop();

    // No two copies' writes overlap in time.
    EXPECT_EQ(destination.sql("SELECT x.usuario, x.conexao, y.usuario, y.conexao FROM"
                              " (SELECT usuario, conexao, MIN(quando) AS de, MAX(quando) AS ate FROM escritas GROUP BY "
                              "usuario, conexao) x,"
                              " (SELECT usuario, conexao, MIN(quando) AS de, MAX(quando) AS ate FROM escritas GROUP BY "
                              "usuario, conexao) y"
                              " WHERE x.usuario < y.usuario AND x.de <= y.ate AND y.de <= x.ate",
                              kRoleDatabase),
              "");
    EXPECT_EQ(destination.sql(rows("produto"), kRoleDatabase), onChanges(rows("produto")));
    EXPECT_EQ(onChanges("SELECT COUNT(*) FROM replicacaodb"), "0\n");
    // The query's text already ends in a newline, so the output is only flushed.
    std::cout << "galera origin: role moved " << movedSeconds << " s after the writer's member was killed; "
              << destination.sql(
                     "SELECT GROUP_CONCAT(CONCAT(usuario, ' ', n) SEPARATOR ', ') FROM"
                     " (SELECT usuario, COUNT(*) AS n FROM escritas GROUP BY usuario) t",
                     kRoleDatabase)
              << std::flush;
    cluster.node(0).start(false);  // rejoins, for whatever runs next
}

}  // namespace

// The destination's fence on a cluster: two holders write through two members at once, the
// older generation admitted by its member before the newer one committed there. Each member
// admits its own (the fence row's lock is local), the first commit wins certification, and the
// other's commit fails with a deadlock, taking its write with it; afterwards the older
// generation is refused on every member.
TEST_F(Galera, TwoHoldersWritingThroughTwoMembersOnlyTheNewerGenerationLands)
{
    constexpr const char* kFenceDatabase = "cerca";
    GaleraCluster& cluster = *cluster_;
    cluster.node(0).sql(
        "DROP DATABASE IF EXISTS cerca; CREATE DATABASE cerca CHARACTER SET utf8mb4;"
        "CREATE TABLE cerca.t (id INT PRIMARY KEY, quem VARCHAR(10));");
    // Each connection names a single address, so each holder stays on the member chosen for it.
    auto member = [&](int index) {
        auto connection = std::make_unique<db::Connection>("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection->configure({.endereco = "127.0.0.1",
                               .porta = std::to_string(cluster.node(index).port()),
                               .banco = kFenceDatabase,
                               .usuario = "root",
                               .senha = ""});
        connection->setStatementPackets(true);
        connection->open();
        return connection;
    };
    auto write = [](db::Connection& connection, const std::string& row) {
        db::Statement statement(connection, "qryEscrita");
        statement.setText("INSERT INTO t VALUES (" + row + ")");
        statement.execute();
    };
    // Both fences share this identity, so only the generation, 1 against 2, sets the holders
    // apart.
    const std::string identity = "0123456789abcdef0123456789abcdef";
    auto older = member(0);
    auto newer = member(1);
    replication::DestinationFence olderFence, newerFence;
    olderFence.arm({identity, 1});
    newerFence.arm({identity, 2});
    olderFence.prepare(*older);
    newerFence.prepare(*newer);

    // Held in an optional so that this transaction stays open across the newer one's whole life
    // and can be ended at a chosen point.
    std::optional<replication::DestinationTransaction> olderWrite;
    olderWrite.emplace(*older, &olderFence);
    // The two holders insert different keys, so their rows do not conflict; only the fence can set
    // them against each other.
    write(*older, "1, 'antigo'");
    {
        // Begins and commits while the older transaction is still open on the other member.
        replication::DestinationTransaction newerWrite(*newer, &newerFence);
        write(*newer, "2, 'novo'");
        newerWrite.commit();
    }
    // Stays 0 if the commit goes through, which the check below then reports.
    unsigned refusal = 0;
    try {
        olderWrite->commit();
    } catch (const db::DbError& error) {
        refusal = error.code();
    }
    // The failed transaction is ended before another begins on the same connection.
    olderWrite.reset();
    // 1213 is the server's deadlock error, the form in which a failed certification reaches the
    // client.
    EXPECT_EQ(refusal, 1213u) << "the older holder's commit passed certification";
    std::string after;
    try {
        // The refusal is expected from the constructor, before anything is written. If none comes,
        // the text stays empty and the check below fails.
        replication::DestinationTransaction again(*older, &olderFence);
    } catch (const replication::FenceRefusal& error) {
        after = error.what();
    }
    EXPECT_NE(after.find("the destination holds generation 2, this copy's is 1"), std::string::npos) << after;
    // Each node must show just the newer row followed by generation 2; a row with id 1 would mean
    // that the older write had survived.
    for (int index = 0; index < GaleraCluster::kNodes; ++index)
        EXPECT_EQ(cluster.node(index).sql("SELECT * FROM t; SELECT geracao FROM replicador_geracao", kFenceDatabase),
                  "2\tnovo\n2\n")
            << "node " << index;
}
