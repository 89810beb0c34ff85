// A long change log: case B's drain of a 1 000 000-record backlog (memory, the first change,
// the drain rate, the window's size), and case H's cycle over a log that stays, held behind a
// record the destination refuses.

#include "cases.h"
#include "printing.h"

#include "replication/change_log.h"
#include "replication/replicator.h"
#include "support/connections.h"
#include "support/recording_view.h"

#include <cstdint>
#include <memory>

namespace bench {

// ---- B. a long backlog: memory, the first change, the drain rate ----

// A change log of options.backlog insert records, their keys going round case 5's table;
// each run carries the first options.changes of them (every row of that table once) and ends
// its cycle, and the records it removed are put back for the next run. Beside the engine's
// windows: the program idle, and other window sizes, for the choice of the size.
void backlogCases(Bench& bench)
{
    const std::string table = kProdutoMil;
    const unsigned records = bench.options().backlog, changes = bench.options().changes;
    progress("case B: " + grouped(records) + " records in the change log");
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
    fillBacklog(bench.origin(), kDatabase, table, records, changes);
    const std::string what = "B " + grouped(records) + "-record backlog, runCycle at Pausa=0, ";
    auto& idle =
        bench.add({"backlog_idle", "B memory: the program idle (connected, its cycle ended at once)", "changes", 0});
    struct Size {
        std::size_t window;
        std::string key;
        std::string name;
    };
    // No window of the whole log: at Pausa=0 a window is applied as a whole, its keys and ids
    // bound in single statements, which the server bounds at 65 535 placeholders.
    const std::vector<Size> sizes = {
        {replication::ChangeLog::kWindowRecords, "windows",
         "windows of " + grouped(replication::ChangeLog::kWindowRecords) + " (the engine's)"},
        {100, "windows_100", "windows of 100"},
        {10000, "windows_10000", "windows of 10 000"}};
    std::vector<Contender> contenders = {{&idle,
                                          {{},
                                           [&bench, &idle] {
                                               const DrainResult drain = bench.runDrain(kDatabase, 1000, 0);
                                               idle.peakRssKiB.push_back(drain.peakRssKiB);
                                               return drain.seconds;
                                           },
                                           [&idle] { Bench::pass(idle, "connected"); }}}};
    for (const Size& size : sizes) {
        auto& drain = bench.add({"backlog_drain_" + size.key,
                                 what + size.name + ": drain of the first " + grouped(changes), "changes", changes});
        auto& first =
            bench.add({"backlog_first_" + size.key, what + size.name + ": first change carried", "changes", 1});
        auto result = std::make_shared<DrainResult>();
        contenders.push_back({&drain,
                              {[&bench, table] { bench.emptyDestination(kDatabase, table); },
                               [&bench, size, changes, result, &first] {
                                   *result = bench.runDrain(kDatabase, size.window, changes);
                                   first.seconds.push_back(result->first);
                                   // The drain's rate from the cycle's start to the last change carried:
                                   // at Pausa=0 the first change is counted only once its whole
                                   // window has landed, so the first window belongs to the drain.
                                   return result->last;
                               },
                               [&bench, &drain, &first, result, records, changes, table] {
                                   drain.peakRssKiB.push_back(result->peakRssKiB);
                                   if (result->changes != changes || result->logLines != 0)
                                       Bench::fail(drain, std::to_string(result->changes) + " changes carried, " +
                                                              std::to_string(result->logLines) + " log lines");
                                   const std::string left = bench.originChangeRecords(kDatabase);
                                   if (left != std::to_string(records - changes))
                                       Bench::fail(drain, left + " records left in the log");
                                   bench.verify(drain, kDatabase, table);
                                   Bench::pass(first, "carried");
                                   fillBacklog(bench.origin(), kDatabase, table, records, changes);
                               }}});
    }
    bench.interleaved(contenders);
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);

    const std::string engineWindows = grouped(replication::ChangeLog::kWindowRecords);
    if (const auto* connected = bench.find("backlog_idle"))
        if (const auto* windows = bench.find("backlog_drain_windows"))
            bench.target({"B peak RSS at a " + grouped(records) + "-record backlog over the idle program, windows of " +
                              engineWindows,
                          windows->medianPeakRssMiB() - connected->medianPeakRssMiB(), 64, true, "MiB"});
    if (const auto* first = bench.find("backlog_first_windows"))
        bench.target({"B first change carried after the cycle starts, windows of " + engineWindows,
                      first->medianSeconds(), 1, true, "s"});
    // The drain before windows carried 2 940 changes/s here, one change at a time.
    bench.rate("B drain rate at Pausa=0, windows of " + engineWindows + ", at least 3x the one-by-one drain's 2 940",
               "backlog_drain_windows", 3 * 2940);
}

// ---- H. a backlog held behind a refused record ----

// The first record of the log names a row the destination refuses (a trigger there), every
// time: the options.backlog records of the same table behind it are held, so each cycle walks
// the whole log in the engine's windows and carries nothing. One runCycle, in this process as
// in case 5; the log is the same before every run.
void heldBacklogCases(Bench& bench)
{
    const std::string table = kProdutoMil;
    const unsigned held = bench.options().backlog;
    const std::string total = std::to_string(held + 1);
    progress("case H: " + grouped(held) + " records held behind a refused one");
    bench.emptyDestination(kDatabase, table);
    runSql(bench.destination(),
           "CREATE TRIGGER recusa_tudo BEFORE INSERT ON `" + table +
               "` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recusado pelo destino'",
           kDatabase);
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
    fillBacklog(bench.origin(), kDatabase, table, held + 1, bench.options().changes);

    auto origem = testsupport::connectionTo(bench.origin(), kDatabase, "Origem");
    auto destino = testsupport::connectionTo(bench.destination(), kDatabase, "Destino");
    origem->open();
    destino->open();
    replication::Replicator replicator(*origem, *destino);
    replicator.setPause(std::chrono::milliseconds(0));
    testsupport::RecordingView view;
    std::uint64_t failuresBefore = 0;
    auto& m = bench.add({"backlog_held_cycle",
                         "H runCycle over " + grouped(held) + " records held behind a refused one, Pausa=0", "records",
                         held});
    bench.interleaved({{&m,
                        {[&] { failuresBefore = replicator.tracker().state().failures; },
                         Bench::wallClock([&] { replicator.runCycle(view); }),
                         [&] {
                             const std::string left = bench.originChangeRecords(kDatabase);
                             const std::string carried = trimmed(
                                 runSql(bench.destination(), "SELECT COUNT(*) FROM `" + table + "`", kDatabase));
                             if (left != total || carried != "0")
                                 Bench::fail(m, left + " records left in the log, " + carried + " rows carried");
                             const auto failures = replicator.tracker().state().failures - failuresBefore;
                             if (failures != 1)
                                 Bench::fail(m, std::to_string(failures) + " records failed in the cycle");
                             Bench::pass(m, "the refused record and the " + grouped(held) +
                                                " behind it left in the log, none carried");
                         }}}});
    runSql(bench.destination(), "DROP TRIGGER recusa_tudo", kDatabase);
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
}

}  // namespace bench
