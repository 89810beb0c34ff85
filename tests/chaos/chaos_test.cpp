#include "db/statement.h"
#include "replication/replicator.h"
#include "support/connections.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

// Random writes through the change-log triggers while both servers are killed and restarted at
// random points; afterwards the destination must equal the origin and the log be empty.
// REPLICADOR_CHAOS_SEED replays a run; REPLICADOR_CHAOS_OPERATIONS sets its length.

namespace {

using testsupport::MariaDbServer;
using testsupport::TestServers;

constexpr const char* kDatabase = "caos";

struct Table {
    const char* name;
    const char* definition;
    const char* orderBy;
};

const Table kTables[] = {
    {"t_int", "(id INT PRIMARY KEY, v VARCHAR(40), n INT)", "id"},
    {"t_big", "(id BIGINT UNSIGNED PRIMARY KEY, v VARCHAR(40))", "id"},
    {"t_str", "(k VARCHAR(40) PRIMARY KEY, v INT) COLLATE utf8mb4_bin", "k"},
    {"t_two", "(a INT, b VARCHAR(10), v INT, PRIMARY KEY (a, b)) COLLATE utf8mb4_bin", "a, b"},
    {"t_lob", "(id INT PRIMARY KEY, txt TEXT, bin BLOB)", "id"},
};

unsigned environmentNumber(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

// Writes to the origin tables through its own connection, remembering which keys exist.
class Writer {
public:
    explicit Writer(std::mt19937& random) : random_(random), connection_(testsupport::connectionTo(origin(), kDatabase, "Escritor")) {}

    void writeSome(int count)
    {
        for (int i = 0; i < count; ++i)
            writeOne();
    }

private:
    static MariaDbServer& origin() { return TestServers::instance().origin(); }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    std::string key(const Table& table, int number)
    {
        const std::string n = std::to_string(number);
        if (std::string(table.name) == "t_big")
            return std::to_string(18446744073709551000ull + static_cast<unsigned>(number));
        if (std::string(table.name) == "t_str")
            return "'k" + n + (number % 3 ? "" : " ''é\\\\😀") + "'";
        if (std::string(table.name) == "t_two")
            return std::to_string(number % 7) + ", 'b" + std::to_string(number / 7) + "'";
        return n;
    }

    std::string keyCondition(const Table& table, int number)
    {
        if (std::string(table.name) == "t_two")
            return "a = " + std::to_string(number % 7) + " AND b = 'b" + std::to_string(number / 7) + "'";
        return std::string(table.orderBy) + " = " + key(table, number);
    }

    std::string values(const Table& table, int number)
    {
        const std::string v = std::to_string(pick(100000));
        const std::string name = table.name;
        if (name == "t_int")
            return key(table, number) + ", 'v" + v + "', " + v;
        if (name == "t_lob")
            return key(table, number) + ", REPEAT('x" + v + "', " + std::to_string(pick(50)) + "), UNHEX('00FF" + v + "')";
        if (name == "t_two" || name == "t_str")
            return key(table, number) + ", " + v;
        return key(table, number) + ", 'v" + v + "'";
    }

    std::string setValue(const Table& table)
    {
        const std::string v = std::to_string(pick(100000));
        const std::string name = table.name;
        if (name == "t_lob")
            return "txt = CONCAT(IFNULL(txt, ''), '" + v + "')";
        if (name == "t_int" || name == "t_big")
            return "v = 'u" + v + "'";
        return "v = " + v;
    }

    void writeOne()
    {
        const size_t index = static_cast<size_t>(pick(static_cast<int>(std::size(kTables))));
        const Table& table = kTables[index];
        std::set<int>& keys = keys_[index];
        const int operation = keys.empty() ? 0 : pick(10);
        if (operation < 4) {
            const int number = next_++;
            run("INSERT INTO " + std::string(table.name) + " VALUES (" + values(table, number) + ")");
            keys.insert(number);
            return;
        }
        const int number = *std::next(keys.begin(), pick(static_cast<int>(keys.size())));
        if (operation < 7) {
            run("UPDATE " + std::string(table.name) + " SET " + setValue(table) + " WHERE " + keyCondition(table, number));
        } else if (operation < 8 && std::string(table.name) != "t_two") {
            const int moved = next_++;
            run("UPDATE " + std::string(table.name) + " SET " + table.orderBy + " = " + key(table, moved) + " WHERE " +
                keyCondition(table, number));
            keys.erase(number);
            keys.insert(moved);
        } else {
            run("DELETE FROM " + std::string(table.name) + " WHERE " + keyCondition(table, number));
            keys.erase(number);
        }
    }

    // The origin is never killed during a write, so a write that found the connection gone
    // after a restart never reached the server and is sent again.
    void run(const std::string& sql)
    {
        db::Statement statement(*connection_, "qryEscrita");
        statement.setText(sql);
        try {
            statement.execute();
        } catch (const db::DbError&) {
            if (connection_->connected())
                throw;
            statement.execute();
        }
    }

    std::mt19937& random_;
    std::unique_ptr<db::Connection> connection_;
    std::map<size_t, std::set<int>> keys_;
    int next_ = 1;
};

// Counts what the engine reports, and kills the origin between a copy and its removal.
class ChaosView : public testsupport::RecordingView {
public:
    void setStatus(replication::StatusLine line, const QString& text) override
    {
        RecordingView::setStatus(line, text);
        if (line == replication::StatusLine::Registros && killOriginAtNextTransmission) {
            killOriginAtNextTransmission = false;
            TestServers::instance().origin().kill();
            ++removalsLost;
        }
    }
    bool killOriginAtNextTransmission = false;
    int removalsLost = 0;
};

std::string tableRows(MariaDbServer& server, const Table& table)
{
    return server.sql("SELECT * FROM " + std::string(table.name) + " ORDER BY " + table.orderBy, kDatabase);
}

std::string checksum(MariaDbServer& server, const Table& table)
{
    return server.sql("CHECKSUM TABLE " + std::string(table.name), kDatabase);
}

}  // namespace

TEST(Chaos, DestinationConvergesToTheOriginWhateverTheServersDo)
{
    const unsigned seed = environmentNumber("REPLICADOR_CHAOS_SEED", std::random_device{}());
    const unsigned operations = environmentNumber("REPLICADOR_CHAOS_OPERATIONS", 3000);
    std::cout << "chaos seed " << seed << " (replay with REPLICADOR_CHAOS_SEED=" << seed << ")" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };

    MariaDbServer& origin = TestServers::instance().origin();
    MariaDbServer& destination = TestServers::instance().destination();
    testsupport::recreateDatabase(origin, kDatabase);
    testsupport::recreateDatabase(destination, kDatabase);
    const std::string contrib = std::string(REPLICADOR_SOURCE_DIR) + "/contrib/";
    origin.sql(testsupport::readFile(contrib + "replicacaodb.sql") + testsupport::readFile(contrib + "replication_triggers.sql"), kDatabase);
    for (const Table& table : kTables) {
        const std::string create = "CREATE TABLE " + std::string(table.name) + " " + table.definition + ";";
        origin.sql(create + "CALL replicador_create_triggers('caos', '" + table.name + "');", kDatabase);
        destination.sql(create, kDatabase);
    }

    auto origem = testsupport::connectionTo(origin, kDatabase, "Origem");
    auto destino = testsupport::connectionTo(destination, kDatabase, "Destino");
    replication::Replicator replicator(*origem, *destino);
    replicator.setPause(std::chrono::milliseconds(0));
    ChaosView view;
    Writer writer(random);
    // While a cycle lets events run, the writer goes on and the destination may die.
    int destinationKills = 0, originKills = 0;
    view.onProcessEvents = [&] {
        if (origin.running())
            writer.writeSome(chance(50) ? 1 : 0);
        if (chance(2) && destination.running()) {
            destination.kill();
            ++destinationKills;
        }
    };

    int cycles = 0, failedCycles = 0;
    auto cycle = [&] {
        ++cycles;
        try {
            replicator.runCycle(view);
        } catch (const std::exception&) {
            ++failedCycles;   // the origin is down: the next cycle tries again
        }
    };
    for (unsigned written = 0; written < operations; written += 20) {
        if (!origin.running())
            origin.restart();
        if (!destination.running() && chance(50))
            destination.restart();
        writer.writeSome(20);
        view.killOriginAtNextTransmission = chance(5);
        if (chance(3)) {
            origin.kill();
            ++originKills;
        }
        cycle();
    }

    // The writer has stopped; with both servers up, cycles drain the log.
    if (!origin.running())
        origin.restart();
    if (!destination.running())
        destination.restart();
    view.onProcessEvents = nullptr;
    view.killOriginAtNextTransmission = false;
    for (int i = 0; i < 50 && origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase) != "0\n"; ++i)
        cycle();

    EXPECT_EQ(origin.sql("SELECT COUNT(*) FROM replicacaodb", kDatabase), "0\n") << "seed " << seed;
    for (const Table& table : kTables) {
        EXPECT_EQ(tableRows(destination, table), tableRows(origin, table)) << table.name << ", seed " << seed;
        EXPECT_EQ(checksum(destination, table), checksum(origin, table)) << table.name << ", seed " << seed;
    }
    const long long logged = std::stoll(origin.sql("SELECT IFNULL(MAX(id), 0) FROM replicacaodb", kDatabase) == "0\n"
                                            ? origin.sql("SELECT AUTO_INCREMENT - 1 FROM information_schema.TABLES"
                                                         " WHERE TABLE_SCHEMA = 'caos' AND TABLE_NAME = 'replicacaodb'")
                                            : "0");
    // Each record was removed once; a record whose removal died with the origin was counted
    // at its transmission and again when it was carried once more.
    EXPECT_EQ(replicator.registro(), logged + view.removalsLost) << "seed " << seed;
    std::cout << "chaos: " << logged << " change records, " << cycles << " cycles (" << failedCycles
              << " failed), destination killed " << destinationKills << " times, origin killed "
              << originKills + view.removalsLost << " times (" << view.removalsLost
              << " of them between a copy and its removal)" << std::endl;
}
