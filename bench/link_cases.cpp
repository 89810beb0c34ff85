// Case L: the row copy, the per-change drain and the verify to a server over a slow link (a
// network namespace of the bench's own behind vde_switch and wirefilter), with and without
// compression: why compression is requested only for servers that are not on this machine.

#include "background.h"
#include "cases.h"
#include "link.h"
#include "direct_client.h"
#include "printing.h"

#include "replication/change_log.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {
namespace {

namespace fs = std::filesystem;
using testsupport::MariaDbServer;

// What the link's cases found, for their notes and targets.
struct LinkFigures {
    // Mean time of an empty statement to the far server's own address, in ms. describeLink sets
    // it, and linkDrain divides by it, so describeLink has to run first.
    double roundTripMs = 0;
    // Stays 0 when no drain was run, which linkTargets takes as nothing to report.
    double perChangeRoundTrips = 0;
    // Median over the runs, counted at the far end's interface in both directions.
    double verifyBytes = 0;
};

// Polls the folder for the `state` file the script leaves there. Its first word decides: "ready"
// is followed by the namespace, the far address and the direct address, in that order; after
// another word, the rest of the line is the reason. Failures come back as a Link with `ready`
// false and a reason, not as an exception, so the caller can report the case as not run.
Link awaitLink(const fs::path& folder, Background& script)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        // Looked at before the script's own life, so that a script which wrote its reason and then
        // ended is reported with that reason and not just with its log.
        if (fs::exists(folder / "state")) {
            std::istringstream state(readText(folder / "state"));
            std::string word;
            Link link;
            state >> word;
            // All three fields are needed: a "ready" with fewer of them fails the stream, nothing
            // more can be read from it, and the empty reason becomes "the link script said
            // nothing".
            if (word == "ready" && state >> link.netns >> link.address >> link.direct) {
                link.ready = true;
                return link;
            }
            std::getline(state, link.reason);
            // After the first word the line still holds the blank that followed it: "failed no tap
            // device" leaves " no tap device", and substr(1) drops the blank. The empty case is
            // handled apart because substr(1) of an empty string throws.
            link.reason = trimmed(link.reason.empty() ? "the link script said nothing" : link.reason.substr(1));
            return link;
        }
        // A script that died without leaving a state ends the wait here, with its log as the
        // reason, and not after the full 30 s.
        if (!script.running())
            return {false, {}, {}, {}, "the link script ended: " + trimmed(readText(folder / "shaped_link.log"))};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {false, {}, {}, {}, "the link was not ready within 30 s"};
}

// Bytes through the link's far end (its tap in the namespace), both ways, as the kernel counts
// them: every packet with its headers.
unsigned long long linkBytes(const Link& link)
{
    // Run inside the namespace because /proc/net/dev shows the interfaces of the reader's own
    // network namespace. Reading it sends nothing over the link, so the count doesn't disturb
    // itself.
    const auto result = testsupport::runProcess({"ip", "netns", "exec", link.netns, "cat", "/proc/net/dev"}, {},
                                                std::chrono::seconds(10));
    Bench::mustSucceed(result, "reading the namespace's interfaces");
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The name is read with its colon, and the two heading lines fall out here too, so a match
        // on the beginning is enough.
        if (name.rfind("rplB", 0) != 0)
            continue;
        unsigned long long value = 0;
        unsigned long long received = 0;
        // After the name come eight receive columns and then the transmit ones, bytes first in
        // each group. The first number is therefore the bytes received, the next seven are passed
        // over, and the ninth is the bytes sent.
        fields >> received;
        for (int i = 0; i < 7; ++i)
            fields >> value;
        unsigned long long sent = 0;
        fields >> sent;
        return received + sent;
    }
    // Thrown rather than returning 0, which would pass for a link that carried nothing.
    throw std::runtime_error("the link's interface is not in " + link.netns + ": " + result.out);
}

// The verify of case V with its destination over the link: the program compresses there.
void verifyOverLink(Bench& bench, LinkFigures& figures, const Link& link, MariaDbServer& far, const Endpoint& direct)
{
    const std::string database = kLargeDatabase;
    const std::string table = kProduto;
    const unsigned rows = bench.options().verifyRows;
    bench.prepareVerifyTable(false);
    progress("case L: filling " + grouped(rows) + " rows of " + database + "." + table + " on the far server");
    createSchema(far, database);
    // The far table has to hold the same rows as the origin's, since a run passes on the program's
    // own word that the two are equal, with this row count.
    fillTable(far, database, table, rows);
    auto& m = bench.add({"link_verify_produto",
                         "L replicadord --verify, produto, " + grouped(rows) + " rows, destination over the link",
                         "rows", rows});
    ServiceRun run;
    // Shared by the three steps of a run: the first step stores the counter, the last subtracts it
    // from a new reading. With 1000 before and 5000 after, the run put 4000 bytes on the link.
    unsigned long long before = 0;
    std::vector<double> wire;
    bench.interleaved({{&m,
                        {[&] { before = linkBytes(link); },
                         [&] {
                             run = bench.runService({"--verify", table}, database, direct);
                             return run.seconds;
                         },
                         [&] {
                             wire.push_back(static_cast<double>(linkBytes(link) - before));
                             Bench::expectService(m, run, 0, table + ": equal, " + std::to_string(rows) + " rows");
                             Bench::pass(m, "exit 0: " + run.out);
                         }}}});
    figures.verifyBytes = median(wire);
    m.note = m.title + ": " + number(figures.verifyBytes) +
             " bytes through the link both ways (the far end's interface counters, TCP/IP and TLS included, "
             "connecting included)";
}

// Case 5's drain at Pausa=0 to the server over the link (compressed, at its address), on
// a sample of its records: each change waits for the link, a drain of all of case 5's
// would take many minutes. With the statements a change needs on each side.
void linkDrain(Bench& bench, LinkFigures& figures, const MariaDbServer& far, const Endpoint& direct)
{
    const std::string table = kProdutoMil;
    // Never more than case 5's own number: with 500 asked for here and 200 there, 200 are drained.
    const unsigned changes = std::min(bench.options().linkChanges, bench.options().changes);
    auto& m =
        bench.add({"link_drain", "L runCycle at Pausa=0 over the link, " + grouped(changes) + " of case 5's records",
                   "changes", changes});
    // Carries a run's figures from the timed step to the check; `all` keeps them for the note
    // below.
    DrainResult result;
    std::vector<DrainResult> all;
    // Each run starts from an empty far table and a change log refilled with the same number of
    // records, so that the runs do equal work and the row count in the check belongs to this run
    // alone.
    bench.interleaved({{&m,
                        {[&] {
                             runSql(far, "TRUNCATE TABLE `" + table + "`", kDatabase);
                             runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
                             fillBacklog(bench.origin(), kDatabase, table, changes, changes);
                         },
                         [&] {
                             result =
                                 bench.runDrain(kDatabase, replication::ChangeLog::kWindowRecords, changes, direct);
                             return result.seconds;
                         },
                         [&] {
                             all.push_back(result);
                             // A single log line fails the run, even when the number of changes is
                             // right.
                             if (result.changes != changes || result.logLines != 0)
                                 Bench::fail(m, std::to_string(result.changes) + " changes carried, " +
                                                    std::to_string(result.logLines) + " log lines");
                             // Asked of the server itself, so that the drain's own count isn't the
                             // sole evidence. The answer comes as text with its line end, hence
                             // the trim before the comparison.
                             const std::string carried =
                                 trimmed(runSql(far, "SELECT COUNT(*) FROM `" + table + "`", kDatabase));
                             if (carried != std::to_string(changes))
                                 Bench::fail(m, carried + " rows at the far end");
                             Bench::pass(m, grouped(changes) + " rows carried, the change log empty");
                         }}}});
    // Leaves no records of this case in the origin's log for what runs next.
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
    // Without a run there is neither a median nor a last result, and perChangeRoundTrips keeps its
    // 0.
    if (all.empty())
        return;
    // The statement counts are those of the last run, while the time is the median of the runs.
    const DrainResult& one = all.back();
    // For example, 200 changes in a median of 16.4 s are 82 ms a change, which on a link with a
    // round trip of 41 ms is 2.00 round trips.
    const double perChangeMs = m.medianSeconds() * 1000 / changes;
    m.note = m.title + ": " + number(perChangeMs, "%.1f") + " ms a change, " +
             number(perChangeMs / figures.roundTripMs, "%.2f") + " link round trips of " +
             number(figures.roundTripMs, "%.1f") + " ms; statements a change needs: " +
             number(static_cast<double>(one.destinationStatements) / changes, "%.2f") + " at the far end, " +
             number(static_cast<double>(one.originStatements) / changes, "%.2f") +
             " on the origin (Questions of the engine's own sessions, the cycle's reads included)";
    figures.perChangeRoundTrips = perChangeMs / figures.roundTripMs;
}

// What the engine's connection settles on at each way to the far server, and the link's
// round trip.
void describeLink(Bench& bench, LinkFigures& figures, const Endpoint& direct, const Endpoint& relayed,
                  const Endpoint& unshaped, unsigned rows)
{
    // Connects with kDatabase selected, so the schema must already exist on the far server;
    // copiesOverLink creates it before coming here.
    auto open = [](const Endpoint& to) {
        auto connection = std::make_unique<db::Connection>("Destino", REPLICADOR_TEST_MYSQL_LIBRARY);
        connection->configure({.endereco = to.host,
                               .porta = std::to_string(to.port),
                               .banco = kDatabase,
                               .usuario = "root",
                               .senha = to.password});
        connection->open();
        return connection;
    };
    // Three ways to one and the same server, kept open together until their transports have been
    // written into the setting below.
    auto atAddress = open(direct);
    auto throughRelay = open(relayed);
    auto withoutLink = open(unshaped);
    const unsigned trips = 20;
    // Started once the connections are open, so that connecting and any TLS handshake stay out of
    // the figure. Twenty trips in 0.82 s give 41 ms, and with 20 ms of delay each way it can
    // hardly be below 40.
    const auto start = Clock::now();
    roundTrips(sessionOf(*atAddress), trips);
    const double roundTripMs = secondsSince(start) * 1000 / trips;
    figures.roundTripMs = roundTripMs;
    bench.setting(
        "link (case L)",
        "vde_switch hub and wirefilter -d " + std::to_string(kLinkDelayMs) + " -b " +
            std::to_string(kLinkBytesPerSecond) + " (20 ms each way, 20 Mbit/s) to a server in a network namespace; " +
            "round trip " + number(roundTripMs, "%.1f") + " ms; at its address " + direct.host + ": " +
            Bench::transportOf(*atAddress) + "; through a relay on 127.0.0.1 (socat): " +
            Bench::transportOf(*throughRelay) + "; loopback: the destination server, not compressed; no link: the " +
            "same server at " + unshaped.host + " on a plain veth pair: " + Bench::transportOf(*withoutLink) +
            "; the first " + grouped(rows) + " rows of each table (" + kProdutoCurtoLink + ", " + kProdutoLink +
            "), fewer than the group, so that the case stays short");
}

// One run of the row copy of `group` to `server`, reached at `to`.
Run linkRun(Bench& bench, Measurement& m, const Group& group, const MariaDbServer& server, const Endpoint& to)
{
    // Shared ownership because the timed step writes it and the check reads it after linkRun has
    // returned.
    auto child = std::make_shared<ChildResult>();
    // `group` is copied into the steps, while the bench, the measurement and the server are held
    // by reference and must outlive the returned Run.
    return {[&server, group] { runSql(server, "TRUNCATE TABLE `" + group.table + "`", group.database); },
            [&bench, group, to, child] {
                *child = bench.runChild(group, "append", {}, to);
                return child->seconds;
            },
            [&bench, &m, group, &server, child] {
                // The child's own count comes first; the verify that follows looks at the table on
                // the server that was written to.
                if (child->rows != group.rows)
                    Bench::fail(m, "the copy counted " + std::to_string(child->rows) + " rows written");
                bench.verify(m, group.database, group.table, &server);
            }};
}

// The order matters: the schema and the tables come before the connections that use them, the
// relay must be listening before describeLink connects through it, and describeLink gives the
// round trip that linkDrain divides by.
void copiesOverLink(Bench& bench, LinkFigures& figures, const Link& link, MariaDbServer& far, unsigned rows,
                    const fs::path& folder)
{
    createSchema(far, kDatabase);
    fillLinkTables(bench.origin(), kDatabase, rows);

    const unsigned relayPort = testsupport::freeLoopbackPorts(1).front();
    // The relay and the connections it forks end with its input, when the bench ends.
    Background relay({"bash", "-c", "socat \"$@\" & cat >/dev/null; kill 0", "relay",
                      "TCP-LISTEN:" + std::to_string(relayPort) + ",bind=127.0.0.1,reuseaddr,fork",
                      "TCP:" + link.address + ":" + std::to_string(far.port())},
                     folder / "relay.log");
    // Starting the relay doesn't mean that it listens yet, so its port is tried until it accepts.
    // A relay that ended, for instance because socat is not installed, stops the wait at once.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!acceptsTcp("127.0.0.1", relayPort)) {
        if (!relay.running() || Clock::now() > deadline)
            throw std::runtime_error("the relay (socat) did not listen: " + trimmed(readText(folder / "relay.log")));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Endpoint loopback = bench.destinationEndpoint();
    // This and the next two are the same server and password by different routes; the host is what
    // changes how the program treats the connection.
    const Endpoint direct{link.address, far.port(), far.rootPassword()};
    const Endpoint relayed{"127.0.0.1", relayPort, far.rootPassword()};
    const Endpoint unshaped{link.direct, far.port(), far.rootPassword()};
    describeLink(bench, figures, direct, relayed, unshaped, rows);

    verifyOverLink(bench, figures, link, far, direct);
    linkDrain(bench, figures, far, direct);
    for (const char* table : {kProdutoCurtoLink, kProdutoLink}) {
        const Group group{kDatabase, table, rows};
        const std::string what =
            "L RowCopy append, " + grouped(rows) + " rows of " + (hasText(table) ? kProduto : kProdutoCurto) + ": ";
        // The names are the prefix plus the table's name, and linkTargets looks them up as
        // literals such as "link_plain_produto_link". Changing a prefix or a table's name here
        // means changing it there as well.
        auto& near = bench.add({std::string("link_loopback_") + table, what + "loopback", "rows", rows});
        auto& veth = bench.add({std::string("link_veth_") + table, what + "no link, compressed", "rows", rows});
        auto& zipped = bench.add({std::string("link_compressed_") + table, what + "link, compressed", "rows", rows});
        auto& plain = bench.add({std::string("link_plain_") + table, what + "link, not compressed", "rows", rows});
        // The first goes to the destination server on loopback, the other three to the far one.
        // Compressed against loopback without the link shows what compression and the other
        // transport cost; compressed against plain on the link shows what compression gains there.
        bench.interleaved({{&near, linkRun(bench, near, group, bench.destination(), loopback)},
                           {&veth, linkRun(bench, veth, group, far, unshaped)},
                           {&zipped, linkRun(bench, zipped, group, far, direct)},
                           {&plain, linkRun(bench, plain, group, far, relayed)}});
    }
}

// Called even when the link could not be made or case L was not wanted, so the figures may still
// be 0 and the measurements absent.
void linkTargets(Bench& bench, const LinkFigures& figures)
{
    if (figures.perChangeRoundTrips > 0)
        bench.target({"L link round trips a change needs at Pausa=0 (no goal)", figures.perChangeRoundTrips, 0, false,
                      "round trips"});
    bench.ratio("L produto_curto over the link: compressed vs not (no goal)", "link_compressed_produto_curto_link",
                "link_plain_produto_curto_link", 0.0, false, false);
    bench.ratio("L produto over the link: compressed vs not (no goal)", "link_compressed_produto_link",
                "link_plain_produto_link", 0.0, false, false);
    bench.ratio("L produto_curto, no link: compressed vs loopback (no goal)", "link_veth_produto_curto_link",
                "link_loopback_produto_curto_link", 0.0, false, false);
    bench.ratio("L produto, no link: compressed vs loopback (no goal)", "link_veth_produto_link",
                "link_loopback_produto_link", 0.0, false, false);
    // Null when the verify was never added, and then neither of its targets is reported.
    if (const auto* m = bench.find("link_verify_produto")) {
        // Bytes to MiB: 5242880 bytes are shown as 5.
        bench.target(
            {"L --verify over the link: bytes through it (no goal)", figures.verifyBytes / 1048576, 0, false, "MiB"});
        bench.target({"L --verify over the link: seconds (no goal)", m->medianSeconds(), 0, false, "s"});
    }
}

}  // namespace

// The same rows copied to the destination on loopback and, over a link of 20 Mbit/s and
// 20 ms each way (bench/shaped_link.sh), to a server in a network namespace of the bench's
// own: once at its address (the program compresses), once through a relay on 127.0.0.1
// (the program does not); and to that server without the link (a veth pair, compressed).
// Not run, with the reason, where the link cannot be made.
void linkCases(Bench& bench)
{
    const unsigned rows = std::min(bench.options().linkRows, bench.options().rows);
    const fs::path folder = bench.folder() / "link";
    fs::create_directories(folder);
    LinkFigures figures;
    // Empty as long as nothing went wrong; it takes either the link's reason or the text of an
    // exception.
    std::string why;
    {
        progress("case L: making the link (network namespace, vde_switch, wirefilter)");
        // Declared outside the try so that it outlives the server: `far` is destroyed on leaving
        // the try, while its namespace still exists, and the script ends after it.
        Background script({"bash", REPLICADOR_BENCH_LINK_SCRIPT, folder.string(), std::to_string(kLinkDelayMs),
                           std::to_string(kLinkBytesPerSecond)},
                          folder / "shaped_link.log");
        const Link link = awaitLink(folder, script);
        if (!link.ready)
            why = link.reason;
        else
            try {
                MariaDbServer far("server over the link", folder / "server", bench.destination().rootPassword());
                // Where the server runs and what it binds to are settled before start(). It
                // listens on both addresses because the endpoints with and without the link reach
                // the same server.
                far.serveInNetworkNamespace(link.netns, link.address);
                far.setExtraOptions({"--bind-address=" + link.address + "," + link.direct});  // the last one counts
                progress("case L/W: a server in namespace " + link.netns + " at " + link.address);
                far.start();
                tuneServer(far);
                // Cases L and W share the link and the server, and either can be asked for alone.
                if (bench.options().wanted('L'))
                    copiesOverLink(bench, figures, link, far, rows, folder);
                if (bench.options().wanted('W'))
                    windowDrains(bench, link, far, folder);
            } catch (const std::exception& error) {
                // A failure here becomes a note in the results and doesn't end the rest of the
                // bench.
                why = error.what();
            }
    }  // the script takes the link down
    if (!why.empty()) {
        progress("case L not run: " + why);
        // A skipped measurement takes the place of the figures, so that the results themselves say
        // why they are missing.
        auto& m = bench.add({"link_copy", "L RowCopy append over a 20 Mbit/s, 20 ms link", "rows", rows});
        m.skipped = true;
        m.note = m.title + ": not run, " + why;
    }
    linkTargets(bench, figures);
}

}  // namespace bench
