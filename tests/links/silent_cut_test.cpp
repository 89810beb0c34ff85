#include "private_network.h"

#include "db/statement.h"
#include "support/connections.h"
#include "support/running_copy.h"
#include "support/wait_until.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

// Two copies of the program on one origin, each on a link of its own (its own loopback address
// and account); the first copy's link is cut silently: at rest or inside a statement, towards
// the origin, the destination or both, for a moment or for longer than the role's lease.

namespace {

using namespace std::chrono_literals;
using testsupport::Clock;
using testsupport::MariaDbServer;
using testsupport::TestServers;

// Every limit of the program shortened, so that a case takes seconds. The read limit stays
// at five minutes: only the link check can notice a dead link in time.
const replication::RoleTiming kTiming{
    .lease = 8s, .renewEvery = 1s, .writeBound = 3s, .margin = 1s, .controlLimit = 2s};
const db::LinkCheck kLinkCheck{.idleBeforeProbes = 1s, .betweenProbes = 1s, .unansweredLimit = 3s};
const db::TimeLimits kLimits{.connect = 2s, .read = 300s, .write = 300s};
constexpr auto kInterval = 300ms;
// What the program promises: a dead link noticed within a minute, the role moved within one
// interval and the lease (the keeper asks every renewEvery, each question bounded by controlLimit).
constexpr auto kNoticeBound = 60s;
const auto kRoleBound = kTiming.lease + kInterval + kTiming.renewEvery + kTiming.controlLimit * 2;
constexpr auto kSlack = 10s;  // a loaded machine

constexpr const char* kFirst = "127.0.0.2";   // the first copy's link
constexpr const char* kSecond = "127.0.0.3";  // the waiting copy's; the test's own tools use 127.0.0.1

enum class Cut { Origin, Destination, Both };
enum class Moment { Idle, InStatement };
enum class Resumes { SameCopy, WaitingCopy };

struct CutCase {
    const char* name;
    Cut servers;
    Moment moment;
    bool linkDown;  // new flows dropped too, for longer than the lease
    Resumes resumes;
};

const CutCase kCases[] = {
    {"OriginIdle", Cut::Origin, Moment::Idle, false, Resumes::SameCopy},
    {"OriginInSlowQuery", Cut::Origin, Moment::InStatement, false, Resumes::SameCopy},
    {"DestinationIdle", Cut::Destination, Moment::Idle, false, Resumes::SameCopy},
    {"DestinationInLockWait", Cut::Destination, Moment::InStatement, false, Resumes::SameCopy},
    {"BothIdle", Cut::Both, Moment::Idle, false, Resumes::SameCopy},
    {"BothInLockWait", Cut::Both, Moment::InStatement, false, Resumes::SameCopy},
    {"OriginDownIdle", Cut::Origin, Moment::Idle, true, Resumes::WaitingCopy},
    {"DestinationDownInLockWait", Cut::Destination, Moment::InStatement, true, Resumes::SameCopy},
    {"BothDownInLockWait", Cut::Both, Moment::InStatement, true, Resumes::WaitingCopy},
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

double secondsSince(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double>(to - from).count();
}

using testsupport::waitUntil;

MariaDbServer& origin() { return TestServers::instance().origin(); }
MariaDbServer& destination() { return TestServers::instance().destination(); }

class SilentCut : public testing::TestWithParam<CutCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!links::privateNetworkUnusable().empty())
            return;
        // Both servers answer at every loopback address of the namespace, so that each
        // copy's link is told apart by the address it uses.
        for (MariaDbServer* server : {&origin(), &destination()}) {
            server->setExtraOptions({"--bind-address=0.0.0.0"});
            server->restart();
            std::string accounts;
            for (const char* account : {"copia_a", "copia_b"})
                accounts += std::string("DROP USER IF EXISTS '") + account + "'@'%'; CREATE USER '" + account +
                            "'@'%' IDENTIFIED BY '" + account + "'; GRANT ALL ON `corte%`.* TO '" + account + "'@'%';";
            server->sql(accounts);
        }
        cutter_ = new links::LinkCutter;
    }
    static void TearDownTestSuite()
    {
        delete cutter_;
        cutter_ = nullptr;
    }

    void SetUp() override
    {
        if (!links::privateNetworkUnusable().empty())
            GTEST_SKIP() << links::privateNetworkUnusable();
        ASSERT_NE(cutter_, nullptr);
        database_ = std::string("corte_") + GetParam().name;
        prepareDatabases();
    }
    void TearDown() override
    {
        if (cutter_)
            cutter_->restoreAll();
    }

    void prepareDatabases()
    {
        for (MariaDbServer* server : {&origin(), &destination()})
            testsupport::recreateDatabase(*server, database_);
        // `lento` is a view that takes a while to answer: the slow source query of a copy.
        onOrigin(testsupport::contribFile("replicacaodb.sql") +
                 "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));"
                 "INSERT INTO a VALUES (1, 'um'), (2, 'dois'), (3, 'tres');"
                 "CREATE TABLE lento_base (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO lento_base VALUES (1, 'um');"
                 "CREATE VIEW lento AS SELECT id, v, SLEEP(3) AS espera FROM lento_base;");
        // Every row a copy writes is logged with its account, its session and the moment the
        // server wrote it (SYSDATE, not the statement's start).
        std::string destinationSql =
            "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20));"
            "INSERT INTO a VALUES (1, 'um'), (2, 'dois'), (3, 'tres');"
            "CREATE TABLE lento (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO lento VALUES (1, 'um');"
            "CREATE TABLE escritas (n INT AUTO_INCREMENT PRIMARY KEY, usuario VARCHAR(80), conexao BIGINT,"
            " tabela VARCHAR(64), chave INT, quando DATETIME(6));";
        for (const char* table : {"a", "lento"})
            for (const auto& [event, row] : {std::pair{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}})
                destinationSql += std::string("CREATE TRIGGER ") + table + "_" + event + " BEFORE " + event + " ON " +
                                  table +
                                  " FOR EACH ROW INSERT INTO escritas (usuario, conexao, tabela, chave, quando)"
                                  " VALUES (SUBSTRING_INDEX(USER(), '@', 1), CONNECTION_ID(), '" +
                                  table + "', " + row + ".id, SYSDATE(6));";
        onDestination(destinationSql);
    }

    std::unique_ptr<testsupport::RunningCopy> startCopy(const std::string& account, const std::string& address)
    {
        testsupport::CopySetup setup;
        setup.program = account;
        setup.account = account;
        setup.origin = {address, std::to_string(origin().port())};
        setup.destination = {address, std::to_string(destination().port())};
        setup.database = database_;
        setup.timing = kTiming;
        setup.linkCheck = kLinkCheck;
        setup.limits = kLimits;
        setup.interval = kInterval;
        return std::make_unique<testsupport::RunningCopy>(setup);
    }

    std::string onOrigin(const std::string& sql) const { return origin().sql(sql, database_); }
    std::string onDestination(const std::string& sql) const { return destination().sql(sql, database_); }

    // A change on the origin and its record in the change log.
    void change(const std::string& table, int id, const std::string& value) const
    {
        const std::string base = table == "lento" ? "lento_base" : table;
        onOrigin("UPDATE " + base + " SET v = '" + value + "' WHERE id = " + std::to_string(id) +
                 "; INSERT INTO replicacaodb (tipo, tabela, campo, dados) VALUES ('U', '" + table + "', 'id', '" +
                 std::to_string(id) + "')");
    }

    bool carried() const
    {
        return trimmed(onOrigin("SELECT COUNT(*) FROM replicacaodb")) == "0" &&
               onDestination("SELECT * FROM a ORDER BY id") == onOrigin("SELECT * FROM a ORDER BY id") &&
               onDestination("SELECT * FROM lento") == onOrigin("SELECT id, v FROM lento_base");
    }

    // The program named in the role's row while its lease runs; empty when none holds it.
    std::string holder() const
    {
        return trimmed(
            onOrigin("SELECT IF(dono IS NULL OR expira < UTC_TIMESTAMP(6), '', programa) FROM replicador_papel"));
    }

    // The sessions an account has open on a server for this case, as the server sees them.
    std::string sessionsOf(const MariaDbServer& server, const std::string& account) const
    {
        return trimmed(
            server.sql("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM information_schema.PROCESSLIST"
                       " WHERE USER = '" +
                       account + "' AND DB = '" + database_ + "'"));
    }
    static bool statementRunning(const MariaDbServer& server, const std::string& account, const std::string& like)
    {
        return trimmed(server.sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + account +
                                  "' AND INFO LIKE '" + like + "'")) != "0";
    }

    std::string overlappingWriters() const
    {
        return testsupport::overlappingWriters(
            onDestination("SELECT usuario, conexao, MIN(quando), MAX(quando) FROM escritas WHERE usuario LIKE 'copia%'"
                          " GROUP BY usuario, conexao"));
    }

    std::string lastWriterOf(const std::string& table, int id) const
    {
        return trimmed(onDestination("SELECT usuario FROM escritas WHERE tabela = '" + table +
                                     "' AND chave = " + std::to_string(id) + " ORDER BY n DESC LIMIT 1"));
    }

    std::vector<unsigned> cutPorts(Cut servers) const
    {
        switch (servers) {
        case Cut::Origin:
            return {origin().port()};
        case Cut::Destination:
            return {destination().port()};
        case Cut::Both:
            break;
        }
        return {origin().port(), destination().port()};
    }

    static links::LinkCutter* cutter_;
    std::string database_;
};

links::LinkCutter* SilentCut::cutter_ = nullptr;

TEST_P(SilentCut, TheDeadLinkIsNoticedInTimeAndOneCopyResumesWithNothingLost)
{
    const CutCase& c = GetParam();
    auto first = startCopy("copia_a", kFirst);
    ASSERT_TRUE(waitUntil(30s, [&] { return holder() == "copia_a"; })) << "the first copy never took the role";
    auto second = startCopy("copia_b", kSecond);
    change("a", 1, "antes");
    ASSERT_TRUE(waitUntil(30s, [&] { return carried(); })) << "nothing carried before the cut";

    // A row lock on the destination held by a session of the test's own, so that the first
    // copy's write of row 2 waits on it; or the slow view on the origin.
    auto locker = testsupport::connectionTo(destination(), database_, "Bloqueio");
    db::Statement lock(*locker, "qryBloqueio");
    const bool inDestination = c.moment == Moment::InStatement && c.servers != Cut::Origin;
    if (inDestination) {
        lock.setText("START TRANSACTION");
        lock.execute();
        lock.setText("SELECT v FROM a WHERE id = 2 FOR UPDATE");
        lock.open();
        change("a", 2, "durante");
        ASSERT_TRUE(waitUntil(30s, [&] { return statementRunning(destination(), "copia_a", "UPDATE%"); }));
    } else if (c.moment == Moment::InStatement) {
        change("lento", 1, "durante");
        ASSERT_TRUE(waitUntil(30s, [&] { return statementRunning(origin(), "copia_a", "%lento%"); }));
    }
    std::vector<std::pair<const MariaDbServer*, std::string>> cutSessions;
    for (const MariaDbServer* server : {&origin(), &destination()})
        if (c.servers == Cut::Both || (c.servers == Cut::Origin) == (server == &origin()))
            cutSessions.emplace_back(server, sessionsOf(*server, "copia_a"));
    // A lease that ends this late was renewed a whole lease and more after the cut.
    const std::string roleRenewedPast = trimmed(
        onOrigin("SELECT UTC_TIMESTAMP(6) + INTERVAL " + std::to_string(kTiming.lease.count() * 2 + 1) + " SECOND"));

    const auto cutAt = Clock::now();
    cutter_->cutOpenFlows(kFirst, cutPorts(c.servers));
    if (c.linkDown)
        cutter_->takeDown(kFirst, cutPorts(c.servers));
    if (inDestination) {
        // The write already sent runs now, inside its window's transaction, which its copy
        // can no longer commit: the server rolls it back once it has idled the write bound.
        lock.setText("ROLLBACK");
        lock.execute();
    }
    change("a", 3, "depois");

    std::ostringstream measured;
    measured << std::fixed << std::setprecision(1);
    if (c.moment == Moment::InStatement) {
        std::optional<testsupport::LoggedLine> lost;
        EXPECT_TRUE(waitUntil(kNoticeBound, [&] {
            return (lost = first->firstLine(cutAt, testsupport::saysConnectionLost)).has_value();
        })) << "the cut session was not given up within the bound";
        if (lost)
            measured << " dead link noticed " << secondsSince(cutAt, lost->at) << " s (" << lost->text << ");";
    }
    if (c.linkDown && c.resumes == Resumes::WaitingCopy) {
        EXPECT_TRUE(waitUntil(kRoleBound + kSlack, [&] { return holder() == "copia_b"; }))
            << "the waiting copy did not take the role within the lease and an interval";
        measured << " role moved " << secondsSince(cutAt) << " s;";
        EXPECT_TRUE(waitUntil(30s, [&] { return carried(); })) << "the waiting copy did not carry the changes";
    } else if (c.linkDown) {
        // The link stays down until the copy has kept its role past a whole lease.
        EXPECT_TRUE(waitUntil(kRoleBound + kSlack, [&] {
            return trimmed(onOrigin("SELECT programa = 'copia_a' AND expira > '" + roleRenewedPast +
                                    "' FROM replicador_papel")) == "1";
        })) << "the copy with its origin link intact lost the role";
    }
    const auto restoredAt = Clock::now();
    if (c.linkDown)
        cutter_->bringUp();
    EXPECT_TRUE(waitUntil(kRoleBound + kSlack, [&] { return carried(); })) << "replication did not resume";
    measured << " resumed " << secondsSince(cutAt) << " s after the cut";
    if (c.linkDown)
        measured << " (the link was back after " << secondsSince(cutAt, restoredAt) << " s)";

    const std::string resumer = c.resumes == Resumes::SameCopy ? "copia_a" : "copia_b";
    EXPECT_EQ(lastWriterOf("a", 3), resumer);
    EXPECT_EQ(holder(), resumer);
    // The server still keeps every cut session: nothing waited for it to let them go; but a
    // session cut inside the destination's transaction, which held the row's lock, was ended
    // by the server's bound on an idle transaction, so that the copy could write the row again.
    for (const auto& [server, sessions] : cutSessions) {
        ASSERT_FALSE(sessions.empty());
        const bool endedByTheServer = inDestination && server == &destination();
        EXPECT_EQ(trimmed(server->sql("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM information_schema.PROCESSLIST"
                                      " WHERE ID IN (" +
                                      sessions + ")")),
                  endedByTheServer ? "NULL" : sessions)
            << server->name();
    }
    if (c.resumes == Resumes::WaitingCopy) {
        EXPECT_TRUE(waitUntil(30s, [&] {
            return first
                ->firstLine(restoredAt,
                            [](const std::string& line) {
                                return line.find("já é replicado por outra cópia (copia_b") != std::string::npos;
                            })
                .has_value();
        })) << "the first copy, back on its link, does not wait for the holder";
    }
    second->stop();
    first->stop();
    EXPECT_EQ(overlappingWriters(), "");
    EXPECT_TRUE(carried());
    std::cout << "links: " << c.name << ":" << measured.str() << std::endl;
    if (HasFailure())
        for (const auto* copy : {first.get(), second.get()})
            for (const testsupport::LoggedLine& line : copy->log())
                std::cout << "  " << (copy == first.get() ? "a" : "b") << " +" << std::setprecision(1)
                          << secondsSince(cutAt, line.at) << " s: " << line.text << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentCut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CutCase>& param) { return param.param.name; });

}  // namespace
