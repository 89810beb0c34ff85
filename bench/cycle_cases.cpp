// The per-change path: case 5's runCycle over insert records beside the client library doing
// the same work, and case 6's read of the change log beside the same query.

#include "cases.h"
#include "direct_client.h"
#include "printing.h"

#include "replication/change_log.h"
#include "replication/replicator.h"
#include "support/connections.h"
#include "support/recording_view.h"

#include <stdexcept>

namespace bench {

// ---- 5. per change ----

void perChangeCases(Bench& bench)
{
    const Options& options = bench.options();
    auto& origin = bench.origin();
    const std::string table = kProdutoMil;
    const Sides sides = bench.openSides(kDatabase);
    db::Connection& origem = *sides.origem;
    db::Connection& destino = *sides.destino;
    std::vector<replication::ChangeRecord> records;
    std::vector<ChangeKey> keys;
    // Every run uses up the log, so it is refilled each time, after the destination is emptied.
    // The keys are converted here, outside the clock, so the floors are timed on their statements
    // alone.
    auto before = [&] {
        bench.emptyDestination(kDatabase, table);
        fillChangeLog(origin, kDatabase, table, options.changes);
        records = replication::ChangeLog(origem).read();
        // A log of another length would make the time per change wrong for all three contenders,
        // so the case stops instead of marking one of them as failed.
        if (records.size() != options.changes)
            throw std::runtime_error("the change log holds " + std::to_string(records.size()) + " records");
        keys.clear();
        for (const auto& r : records)
            keys.push_back({r.id.toStdString(), r.dado.toStdString()});
    };
    // Matching tables are not enough: a contender that left its records in the log would have
    // skipped part of the work that the others are timed for.
    auto check = [&](Measurement& m) {
        const std::string left = bench.originChangeRecords(kDatabase);
        if (left != "0")
            Bench::fail(m, left + " change records left in the log");
        bench.verify(m, kDatabase, table);
    };

    auto& engine = bench.add(
        {"per_change_cycle", "5 runCycle, one insert record each, Pausa=0, " + table, "changes", options.changes});
    // One replicator serves all the repeats, so what it sets up on its first cycle may be there
    // for the later ones.
    replication::Replicator replicator(origem, destino);
    replicator.setPause(std::chrono::milliseconds(0));
    testsupport::RecordingView view;
    auto& floor = bench.add(
        {"per_change_floor", "5 floor: client library, prepared once, engine transport", "changes", options.changes});
    auto& plain = bench.add(
        {"per_change_floor_plain", "5 floor: client library, prepared once, plain TCP", "changes", options.changes});
    // The closures refer to locals of this function, which is sound because the runs are over when
    // interleaved returns. All three share the same preparation and check, so only the work
    // differs.
    bench.interleaved(
        {{&engine,
          {before, Bench::wallClock([&] { replicator.runCycle(view); }),
           [&] {
               if (!view.log.isEmpty())
                   Bench::fail(engine, "message log: " + view.log.join(" | ").toStdString());
               check(engine);
           }}},
         {&floor,
          {before, Bench::wallClock([&] { directChanges(sessionOf(origem), sessionOf(destino), table, keys); }),
           [&] { check(floor); }}},
         {&plain,
          {before, Bench::wallClock([&] {
               directChanges(sides.plainOrigin->session(), sides.plainDestination->session(), table, keys);
           }),
           [&] { check(plain); }}}});
    bench.ratio("5 runCycle µs per change vs floor (engine transport)", "per_change_cycle", "per_change_floor", 1.3,
                true, true);
    // The drain before windows carried 2 121 changes/s here, one change at a time.
    bench.rate("5 runCycle at Pausa=0 (windows) changes/s, at least 3x the one-by-one drain's 2 121",
               "per_change_cycle", 3 * 2121);
}

// ---- 6. queue read ----

void queueReadCases(Bench& bench)
{
    const unsigned queue = bench.options().queue;
    auto origem = testsupport::connectionTo(bench.origin(), kDatabase, "Origem");
    origem->open();
    // Filled once for all the repeats: both contenders only read the log, so neither needs a step
    // before its run.
    fillChangeLog(bench.origin(), kDatabase, kProduto, queue);
    // Shared by both contenders. Each work overwrites it, so a check must follow its own work
    // before the other contender runs.
    size_t got = 0;
    auto count = [&](Measurement& m) {
        if (got != queue)
            Bench::fail(m, "read " + std::to_string(got) + " records");
        Bench::pass(m, "all " + grouped(got) + " records read");
    };
    auto& engine =
        bench.add({"queue_read_changelog", "6 ChangeLog::read, " + grouped(queue) + " records", "records", queue});
    auto& floor =
        bench.add({"queue_read_floor", "6 floor: same query, client library, engine transport", "records", queue});
    replication::ChangeLog log(*origem);
    bench.interleaved(
        {{&engine, {{}, Bench::wallClock([&] { got = log.read().size(); }), [&] { count(engine); }}},
         {&floor, {{}, Bench::wallClock([&] { got = directQueueRead(sessionOf(*origem)); }), [&] { count(floor); }}}});
    // Reading takes nothing out of the log, so the records are cleared here and do not reach
    // whatever uses this database next.
    runSql(bench.origin(), "TRUNCATE TABLE replicacaodb", kDatabase);
}

}  // namespace bench
