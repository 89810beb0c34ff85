#include "replication_fixture.h"

#include "db/statement.h"

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// The records a window carried are removed from the change log in the text of the next
// window's read: a window costs the origin one text for the log. Whatever ends the walk, the
// records its windows carried go, those of the last window too, and no other: a held table's
// records stay, and a removal that cannot go leaves its records to be carried again.

namespace {

// A view whose program ends at a chosen point of a cycle.
class EndingView : public testsupport::RecordingView {
public:
    bool endRequested() const override { return ending; }
    bool ending = false;
};

constexpr const char* kTables =
    "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)); CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(20));";
constexpr const char* kBothTables =
    "SELECT 'a', GROUP_CONCAT(id, v ORDER BY id) FROM a UNION ALL SELECT 'b', GROUP_CONCAT(id, v ORDER BY id) FROM b";

}  // namespace

class WindowRemovalTest : public ReplicationFixture {
protected:
    // Three windows of two records: a1 a2 | b1 b2 | a3.
    void SetUp() override
    {
        ReplicationFixture::SetUp();
        view = EndingView{};
        replicator->setPause(0ms);
        replicator->setWindowSize(2);
        onOrigin(std::string(kTables) +
                 "INSERT INTO a VALUES (1, 'um'), (2, 'longo demais'), (3, 'tres');"
                 "INSERT INTO b VALUES (1, 'um'), (2, 'dois');");
        onDestination(kTables);
        for (const auto& [table, id] : {std::pair{"a", "1"}, {"a", "2"}, {"b", "1"}, {"b", "2"}, {"a", "3"}})
            record("I", table, "id", id);
    }

    // Runs `fault` once `windows` windows of the cycle have ended (0: as the cycle begins).
    void atWindowEnd(int windows, std::function<void()> fault)
    {
        auto ends = std::make_shared<int>(-1);
        view.onProcessEvents = [ends, windows, fault = std::move(fault)] {
            if (++*ends == windows)
                fault();
        };
    }

    void reconfigureOrigin(const std::string& database)
    {
        origem->configure({.endereco = origin().host(),
                           .porta = std::to_string(origin().port()),
                           .banco = database,
                           .usuario = "root",
                           .senha = origin().rootPassword()});
        origem->open();
    }

    EndingView view;
    std::string destinationSession;  // its CONNECTION_ID()
};

// The log's statements of each window go in one text: the bounds and the records, after the
// delete of the records the previous window carried; the last window's carried go alone.
TEST_F(WindowRemovalTest, TheChangeLogCostsTheOriginOneTextAWindow)
{
    db::Statement session(*origem, "qrySessao");
    session.setText("SELECT CONNECTION_ID()");
    session.open();
    const std::string thread = session.value(0).plainText();
    session.close();
    origin().sql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    replicator->runCycle(view);
    const std::string commands = origin().sql(
        "SELECT CONCAT(command_type, ' ', SUBSTRING_INDEX(argument, ' = ', 1),"
        " IF(argument LIKE '%; select * from replicacaodb where %', ' ...records', ''))"
        " FROM mysql.general_log WHERE thread_id = " +
        thread + " AND (argument LIKE '%replicador_fim%' OR argument LIKE '%delete from replicacaodb%')");
    origin().sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log;");
    EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
    EXPECT_EQ(commands,
              "Query set @replicador_ate ...records\n"
              "Query delete from replicacaodb where id in ('1', '2'); set @replicador_fim1 ...records\n"
              "Query delete from replicacaodb where id in ('3', '4'); set @replicador_fim0 ...records\n"
              "Query delete from replicacaodb where id in ('5')\n");
}

TEST_F(WindowRemovalTest, WhateverEndsTheWalkTheRecordsItCarriedAndOnlyThoseAreRemoved)
{
    const struct {
        const char* name;
        int afterWindow;  // the fault comes once this many windows ended
        std::function<void()> fault;
        const char* pending;  // the records left after the cycle
        bool told;            // the cycle failed
        std::function<void()> undo;
    } cases[] = {
        {"nothing ends it early", 0, [] {}, "NULL", false, [] {}},
        {"the program ends after the first window", 1, [this] { view.ending = true; }, "3,4,5", false,
         [this] { view.ending = false; }},
        // a2 fails at the destination: a3 waits behind it, in the last window.
        {"a table held from the first window keeps its records", 0,
         [] { onDestination("ALTER TABLE a MODIFY v VARCHAR(5)"); }, "2,5", false,
         [] { onDestination("ALTER TABLE a MODIFY v VARCHAR(20)"); }},
        // b is not there: the second window goes one by one, and makes it.
        {"the second window goes one by one", 0, [] { onDestination("DROP TABLE b"); }, "NULL", false, [] {}},
        {"the destination's session is cut after the first window", 1,
         [this] { onDestination("KILL " + destinationSession); }, "3,4,5", false, [] {}},
        {"the origin is lost after the first window", 1, [this] { origem->close(); }, "1,2,3,4,5", true, [] {}},
        {"the origin is lost after the last window", 3, [this] { origem->close(); }, "5", true, [] {}},
        // Another log behind the same connection: its records of the same ids stay.
        {"the origin is configured anew after the first window", 1,
         [this] {
             testsupport::recreateDatabase(origin(), "outra");
             origin().sql(
                 "CREATE TABLE replicacaodb LIKE beleza.replicacaodb;"
                 "INSERT INTO replicacaodb (id, tipo, tabela, campo, dados) VALUES"
                 " (1, 'I', 'nada', 'id', '9'), (2, 'I', 'nada', 'id', '9');",
                 "outra");
             reconfigureOrigin("outra");
         },
         "1,2,3,4,5", false,
         [this] {
             EXPECT_EQ(origin().sql("SELECT GROUP_CONCAT(id ORDER BY id) FROM replicacaodb", "outra"), "1,2\n");
             reconfigureOrigin(kDatabase);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        db::Statement session(*destino, "qrySessao");
        session.setText("SELECT CONNECTION_ID()");
        session.open();
        destinationSession = session.value(0).plainText();
        session.close();
        atWindowEnd(c.afterWindow, c.fault);
        bool told = false;
        try {
            replicator->runCycle(view);
        } catch (const std::exception&) {
            told = true;
        }
        EXPECT_EQ(pendingIds(), c.pending) << view.log.join('\n').toStdString();
        EXPECT_EQ(told, c.told);

        view.onProcessEvents = nullptr;
        c.undo();
        replicator->runCycle(view);
        EXPECT_EQ(pendingIds(), "NULL") << view.log.join('\n').toStdString();
        EXPECT_EQ(onDestination(kBothTables), onOrigin(kBothTables));
    }
}
