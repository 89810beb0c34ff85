// Case W: the windowed drain at Pausa=0 over the slow link, the origin far and the destination
// far, beside the windowed floor (window_floor.h) on the same link and transport, with the
// round trips each window costs the far side counted on the link.

#include "background.h"
#include "link.h"
#include "printing.h"
#include "window_floor.h"

#include "replication/change_log.h"
#include "support/connections.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {
namespace {

namespace fs = std::filesystem;
using testsupport::MariaDbServer;

constexpr const char* kWindowDatabase = "beleza_janela";
constexpr const char* kProducts = "janela_curto";  // one-column key (id)
constexpr const char* kItems = "janela_item";      // two-column key (pedido, linha)

// The history a run replays on the origin, through the program's own triggers
// (contrib/replication_triggers.sql).
struct History {
    std::string key;
    std::string name;
    unsigned writes;
    bool mixed;
};

// Where the far server plays which side.
struct Placement {
    std::string key;
    std::string name;
    bool originFar;
};

// The procedure that writes a history on the origin. Updates alone: `n` rows' prices and
// names. Mixed: blocks of 25 writes of one kind in turn over both tables (inserts, updates,
// deletes, key changes of the one-column and of the two-column key, a key written twice in
// one window), as a day's work leaves them.
constexpr const char* kHistoryProcedure = R"(DROP PROCEDURE IF EXISTS janela_historia;
DELIMITER $$
CREATE PROCEDURE janela_historia(IN n INT, IN misto INT)
BEGIN
  DECLARE i INT DEFAULT 0;
  WHILE i < n DO
    IF misto = 0 THEN
      UPDATE janela_curto SET preco = preco + 1, nome = CONCAT(nome, ' +') WHERE id = i + 1;
    ELSE
      CASE (i DIV 25) MOD 10
        WHEN 0 THEN INSERT INTO janela_curto (id, grupo, nome, preco, cadastro, peso, observacao)
                    VALUES (1000000 + i, 1, CONCAT('novo nº ', i), i / 4, '2024-02-01 10:00:00', i / 7e0, NULL);
        WHEN 1 THEN UPDATE janela_curto SET preco = preco + 1 WHERE id = i + 1;
        WHEN 2 THEN INSERT INTO janela_item VALUES (1000000 + i, 1, i, 1, 'novo'), (1000000 + i, 2, i, 2, 'novo');
        WHEN 3 THEN UPDATE janela_item SET qtd = qtd + 1 WHERE pedido = i + 1 AND linha = 1;
        WHEN 4 THEN DELETE FROM janela_curto WHERE id = i + 1;
        WHEN 5 THEN UPDATE janela_curto SET id = id + 2000000 WHERE id = i + 1;
        WHEN 6 THEN DELETE FROM janela_item WHERE pedido = i + 1 AND linha = 2;
        WHEN 7 THEN UPDATE janela_item SET linha = linha + 10 WHERE pedido = i + 1 AND linha = 3;
        WHEN 8 THEN UPDATE janela_curto SET nome = CONCAT(nome, ' *') WHERE id = i + 1;
        ELSE UPDATE janela_curto SET peso = peso + 1 WHERE id = i - 7;
      END CASE;
    END IF;
    SET i = i + 1;
  END WHILE;
END$$
DELIMITER ;
)";

// Both tables made afresh on `server` with the same rows: products 1..rows, and four items
// of each order 1..rows.
void freshTables(const MariaDbServer& server, unsigned rows)
{
    runSql(server, "DROP DATABASE IF EXISTS `" + std::string(kWindowDatabase) + "`; CREATE DATABASE `" +
                       kWindowDatabase + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;");
    runSql(server,
           tableDefinition(kProducts) + "; CREATE TABLE " + kItems +
               " (pedido INT NOT NULL, linha INT NOT NULL, produto INT NOT NULL, qtd INT NOT NULL,"
               " nome VARCHAR(100) NOT NULL, PRIMARY KEY (pedido, linha)) ENGINE=InnoDB;"
               " CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
               " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));"
               " INSERT INTO " +
               kItems + " SELECT o.seq, l.seq, o.seq * 4 + l.seq, l.seq, CONCAT('item ', o.seq, '/', l.seq)" +
               " FROM seq_1_to_" + std::to_string(rows) + " AS o, seq_1_to_4 AS l;",
           kWindowDatabase);
    fillTable(server, kWindowDatabase, kProducts, rows);
}

// The history written on the origin through the program's triggers: the records it logged.
unsigned long long writeHistory(const MariaDbServer& origin, const History& history)
{
    std::ifstream file(REPLICADOR_BENCH_TRIGGERS_SQL);
    std::stringstream triggers;
    triggers << file.rdbuf();
    runSql(origin, triggers.str(), kWindowDatabase);
    runSql(origin,
           std::string(kHistoryProcedure) + "CALL replicador_create_triggers('" + kWindowDatabase + "', '" + kProducts +
               "'); CALL replicador_create_triggers('" + kWindowDatabase + "', '" + kItems +
               "'); CALL janela_historia(" + std::to_string(history.writes) + ", " + (history.mixed ? "1" : "0") + ");",
           kWindowDatabase);
    return std::stoull(trimmed(runSql(origin, "SELECT COUNT(*) FROM replicacaodb", kWindowDatabase)));
}

// The destination equals the origin in both tables, and the change log is empty.
void checkEqual(Measurement& m, const MariaDbServer& origin, const MariaDbServer& destination)
{
    const std::string left = trimmed(runSql(origin, "SELECT COUNT(*) FROM replicacaodb", kWindowDatabase));
    if (left != "0")
        Bench::fail(m, left + " records left in the log");
    std::string how;
    for (const char* table : {kProducts, kItems}) {
        const TableSum there = tableSum(destination, kWindowDatabase, table);
        const TableSum here = tableSum(origin, kWindowDatabase, table);
        if (!(there == here))
            Bench::fail(m, std::string(table) + ": " + std::to_string(there.rows) + " rows, CHECKSUM " +
                               there.checksum + " against the origin's " + std::to_string(here.rows) + ", " +
                               here.checksum);
        how += (how.empty() ? "" : ", ") + std::string(table) + " " + grouped(here.rows) + " rows";
    }
    Bench::pass(m, how + " as the origin, the log empty");
}

// A capture of the link's far end (its tap in the namespace) of the traffic of one server.
class LinkCapture {
public:
    LinkCapture(const Link& link, const std::string& server, unsigned port, const fs::path& file)
        : server_(server + "." + std::to_string(port)), file_(file)
    {
        const fs::path log = file_.string() + ".log";
        fs::remove(file_);
        fs::remove(log);  // its "listening" line is awaited
        capture_ =
            std::make_unique<Background>(std::vector<std::string>{"ip", "netns", "exec", link.netns, "tcpdump", "-i",
                                                                  tapOf(link), "-nn", "--immediate-mode", "-U", "-w",
                                                                  file_.string(), "tcp port " + std::to_string(port)},
                                         log);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (readText(log).find("listening on") == std::string::npos) {
            if (!capture_->running() || Clock::now() > deadline)
                throw std::runtime_error("tcpdump did not start: " + trimmed(readText(log)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Ends the capture. The round trips of the busiest connection between `from` and `to`
    // (seconds since the epoch): answers of the server that follow the client's speaking, so
    // that statements sent together before reading count once, and a packet that asks for no
    // answer (closing a statement) not at all.
    unsigned long long roundTrips(double from, double to)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last packets written
        capture_->stop();
        const auto result = testsupport::runProcess({"tcpdump", "-r", file_.string(), "-nn", "-q", "-tt"}, {},
                                                    std::chrono::seconds(60));
        Bench::mustSucceed(result, "reading the capture");
        struct Turns {
            bool asked = false;  // the client spoke since the server's last answer
            unsigned long long trips = 0;
        };
        std::map<std::string, Turns> connections;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            // "1767463000.123456 IP 10.231.96.1.45678 > 10.231.96.2.33061: tcp 517"
            std::istringstream fields(line);
            double at = 0;
            std::string ip, source, arrow, target, tcp;
            unsigned long length = 0;
            if (!(fields >> at >> ip >> source >> arrow >> target >> tcp >> length) || length == 0)
                continue;
            if (!target.empty() && target.back() == ':')
                target.pop_back();
            const bool toServer = target == server_;
            Turns& turns = connections[toServer ? source : target];
            if (toServer) {
                turns.asked = true;
            } else if (turns.asked) {
                turns.asked = false;
                if (at >= from && at <= to)
                    ++turns.trips;
            }
        }
        unsigned long long busiest = 0;
        for (const auto& [client, turns] : connections)
            busiest = std::max(busiest, turns.trips);
        return busiest;
    }

private:
    static std::string tapOf(const Link& link)
    {
        const auto result =
            testsupport::runProcess({"ip", "-n", link.netns, "-o", "link", "show"}, {}, std::chrono::seconds(10));
        Bench::mustSucceed(result, "listing the namespace's links");
        const auto at = result.out.find("rplB");
        if (at == std::string::npos)
            throw std::runtime_error("the link's tap is not in " + link.netns);
        return result.out.substr(at, result.out.find_first_of(":@", at) - at);
    }

    std::string server_;
    fs::path file_;
    std::unique_ptr<Background> capture_;
};

// The round trips and statements a window cost, over the runs.
struct PerWindow {
    std::vector<double> farTrips;
    std::vector<double> originStatements;
    std::vector<double> destinationStatements;
};

std::string perWindowNote(const PerWindow& figures, bool originFar, bool engine)
{
    std::string note = "round trips per window of 1 000 records on the far side (" +
                       std::string(originFar ? "the origin" : "the destination") +
                       "), counted on the link: " + number(median(figures.farTrips), "%.1f");
    if (engine)
        note += "; statements per window (Questions of the engine's sessions): origin " +
                number(median(figures.originStatements), "%.1f") + ", destination " +
                number(median(figures.destinationStatements), "%.1f");
    return note;
}

void drainPair(Bench& bench, const Link& link, MariaDbServer& far, const fs::path& folder, const Placement& placement,
               const History& history, std::map<std::string, double>& tripsOf)
{
    MariaDbServer& origin = placement.originFar ? far : bench.origin();
    MariaDbServer& destination = placement.originFar ? bench.destination() : far;
    const Endpoint from{placement.originFar ? far.host() : "127.0.0.1", origin.port(), origin.rootPassword()};
    const Endpoint to{destination.host(), destination.port(), destination.rootPassword()};
    const std::string id = "window_" + placement.key + "_" + history.key;
    const std::string what = "W " + history.name + ", " + placement.name + ": ";
    // The program's first cycle (its role's session opened and the role taken inside it), and a
    // cycle of a program that has been running, as the floor's sessions are open before it starts.
    auto& engine = bench.add(
        {id + "_cold", what + "runCycle at Pausa=0 (windows of 1 000), the program's first cycle", "changes", 0});
    auto& warm =
        bench.add({id, what + "runCycle at Pausa=0 (windows of 1 000), a running program's cycle", "changes", 0});
    auto& floor = bench.add(
        {id + "_floor", what + "floor: client library, one multi-statement trip per side per window", "changes", 0});
    unsigned long long records = 0;
    std::unique_ptr<LinkCapture> capture;
    auto before = [&] {
        freshTables(origin, history.writes);
        freshTables(destination, history.writes);
        records = writeHistory(origin, history);
        capture = std::make_unique<LinkCapture>(link, far.host(), far.port(), folder / (id + ".pcap"));
    };
    auto windowsOf = [](unsigned long long n) {
        return std::ceil(static_cast<double>(std::max<unsigned long long>(n, 1)) /
                         replication::ChangeLog::kWindowRecords);
    };
    // The client library, loaded by an engine connection of its own.
    const auto library = testsupport::connectionTo(bench.origin(), kDatabase, "Origem");
    library->open();
    PerWindow engineFigures, warmFigures, floorFigures;
    DrainResult drain;
    double floorStart = 0, floorEnd = 0;
    unsigned long long floorCarried = 0;
    auto engineRun = [&](Measurement& m, PerWindow& figures, bool warmed) -> Contender {
        return {&m,
                {before,
                 [&, warmed] {
                     drain = bench.runDrain(kWindowDatabase, replication::ChangeLog::kWindowRecords, records, to, from,
                                            warmed);
                     return drain.seconds;
                 },
                 [&] {
                     m.items = records;
                     const double n = windowsOf(records);
                     figures.farTrips.push_back(
                         static_cast<double>(capture->roundTrips(drain.startEpoch, drain.endEpoch)) / n);
                     figures.originStatements.push_back(static_cast<double>(drain.originStatements) / n);
                     figures.destinationStatements.push_back(static_cast<double>(drain.destinationStatements) / n);
                     if (drain.changes != records || drain.logLines != 0)
                         Bench::fail(m, std::to_string(drain.changes) + " of " + std::to_string(records) +
                                            " changes carried, " + std::to_string(drain.logLines) + " log lines");
                     checkEqual(m, origin, destination);
                 }}};
    };
    bench.interleaved(
        {engineRun(engine, engineFigures, false),
         engineRun(warm, warmFigures, true),
         {&floor,
          {before,
           [&] {
               const db::ClientApi& api = library->api();
               // The engine's transport: TLS, compressed only to the server that is not on this machine.
               RawSession originSession(api, from.host, from.port, kWindowDatabase, "root", from.password,
                                        placement.originFar, true, true);
               RawSession destinationSession(api, to.host, to.port, kWindowDatabase, "root", to.password,
                                             !placement.originFar, true, true);
               floorStart = epochSeconds();
               const auto start = Clock::now();
               floorCarried =
                   windowFloor(originSession.session(), destinationSession.session(),
                               {{kProducts, "id"}, {kItems, "pedido"}}, replication::ChangeLog::kWindowRecords);
               const double seconds = secondsSince(start);
               floorEnd = epochSeconds();
               return seconds;
           },
           [&] {
               floor.items = records;
               floorFigures.farTrips.push_back(static_cast<double>(capture->roundTrips(floorStart, floorEnd)) /
                                               windowsOf(records));
               if (floorCarried != records)
                   Bench::fail(floor, std::to_string(floorCarried) + " of " + std::to_string(records) + " carried");
               checkEqual(floor, origin, destination);
           }}}});
    capture.reset();
    runSql(origin, "DROP DATABASE IF EXISTS `" + std::string(kWindowDatabase) + "`");
    runSql(destination, "DROP DATABASE IF EXISTS `" + std::string(kWindowDatabase) + "`");
    engine.note =
        engine.title + ": " + grouped(records) + " records; " + perWindowNote(engineFigures, placement.originFar, true);
    warm.note =
        warm.title + ": " + grouped(records) + " records; " + perWindowNote(warmFigures, placement.originFar, true);
    floor.note = floor.title + ": " + perWindowNote(floorFigures, placement.originFar, false);
    for (const auto& [who, figures] : {std::pair{id, &warmFigures}, std::pair{id + "_cold", &engineFigures},
                                       std::pair{id + "_floor", &floorFigures}})
        if (!figures->farTrips.empty())
            tripsOf[who] = median(figures->farTrips);
}

}  // namespace

void windowDrains(Bench& bench, const Link& link, MariaDbServer& far, const fs::path& folder)
{
    const std::vector<Placement> placements = {{"origin_far", "the origin over the link", true},
                                               {"destination_far", "the destination over the link", false}};
    const std::vector<History> histories = {
        {"updates", grouped(bench.options().windowUpdates) + " updates", bench.options().windowUpdates, false},
        {"mixed",
         "a mixed history of " + grouped(bench.options().windowMixed) +
             " writes (inserts, updates, deletes, key changes; two tables, a two-column key)",
         bench.options().windowMixed, true}};
    std::map<std::string, double> tripsOf;
    for (const Placement& placement : placements)
        for (const History& history : histories) {
            progress("case W: " + history.key + ", " + placement.name);
            drainPair(bench, link, far, folder, placement, history, tripsOf);
        }
    for (const Placement& placement : placements)
        for (const History& history : histories) {
            const std::string id = "window_" + placement.key + "_" + history.key;
            const std::string what = "W " + history.key + ", " + placement.name + ": ";
            // The goals hold a running program's cycle against the floor, whose sessions are open
            // before it starts; the program's first cycle is shown beside them.
            bench.rate(what + "changes/s over the 41 ms link", id, 2000);
            bench.ratio(what + "runCycle vs the windowed floor", id, id + "_floor", 0.5, false, false);
            bench.rate(what + "changes/s over the 41 ms link, the program's first cycle (no goal)", id + "_cold", 0);
            for (const auto& [who, name] : {std::pair{id, "runCycle"}, std::pair{id + "_cold", "first runCycle"},
                                            std::pair{id + "_floor", "floor"}})
                if (const auto found = tripsOf.find(who); found != tripsOf.end())
                    bench.target({what + name + " round trips per window on the far side (no goal)", found->second, 0,
                                  false, "round trips"});
        }
}

}  // namespace bench
