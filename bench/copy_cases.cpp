// The row copy, append and update, beside the server's own tools and the client library
// sending the same rows (cases 1, 2, 3, 4), what the transport and the statement shape cost
// (D), and the copy's peak memory (7). The copy runs in a child process: its time is measured
// inside it, its peak memory by /usr/bin/time -v.

#include "cases.h"
#include "direct_client.h"
#include "printing.h"

#include "apply/row_copy.h"
#include "support/connections.h"

#include <filesystem>
#include <memory>

namespace bench {
namespace {

using replication::RowCopy;

// Both the export and the load fall inside the timed work, so this time, like the row copy's,
// includes reading the origin. Emptying the destination and verifying it stay outside. The
// measurement is registered first because the check writes its verdict into it.
Contender loadDataBaseline(Bench& bench, const std::string& table)
{
    const unsigned rows = bench.options().rows;
    auto& m = bench.add(
        {"baseline_load_data_" + table, "2 baseline B: INTO OUTFILE + LOAD DATA LOCAL, " + table, "rows", rows});
    const Group group{kDatabase, table, rows};
    return {&m,
            {[&bench, table] { bench.emptyDestination(kDatabase, table); },
             Bench::wallClock([&bench, group] { bench.outfileAndLoad(group); }),
             [&bench, &m, table] { bench.verify(m, kDatabase, table); }}};
}

// Before a run: an empty destination table, or for an update an existing copy that is
// out of date in every row.
void beforeCopy(Bench& bench, const Group& group, RowCopy::Mode mode)
{
    // An append needs nothing but an empty table, so it returns here without making a copy that
    // would only have to be removed again.
    if (mode == RowCopy::Mode::Append) {
        bench.emptyDestination(group.database, group.table);
        return;
    }
    // The copy has to be there before it can be made stale: on an empty table the UPDATE would
    // match nothing. With no WHERE it reaches each row, and since the update run before it has put
    // the rows right, it is repeated ahead of every run.
    bench.ensureCopy(group);
    runSql(bench.destination(), "UPDATE `" + group.table + "` SET preco = preco + 1, observacao = 'desatualizado'",
           group.database);
}

// One run of the row copy of `group`: its time is the copy's own, measured in the child.
// childMode: as --child-copy takes it, when not the row copy of `mode`.
Run copyRun(Bench& bench, Measurement& m, const Group& group, RowCopy::Mode mode, std::string childMode = {},
            std::string environment = {})
{
    // The work fills this result and the check reads it later, both after this function has
    // returned. The shared pointer gives the two closures one slot to share, which each repeat
    // overwrites.
    auto child = std::make_shared<ChildResult>();
    // The mode still decides how the destination is prepared, even when childMode names something
    // else: a library-100 run passed with Append starts from an empty table just as the append
    // does.
    if (childMode.empty())
        childMode = mode == RowCopy::Mode::Append ? "append" : "update";
    return {[&bench, group, mode] { beforeCopy(bench, group, mode); },
            [&bench, group, childMode, environment, child] {
                *child = bench.runChild(group, childMode, environment);
                // The child's own figure is returned, not a clock held around runChild, so
                // starting and ending the process are not charged to the copy.
                return child->seconds;
            },
            [&bench, &m, group, child] {
                // One peak is added per run, so the measurement can give a median over the
                // repeats.
                m.peakRssKiB.push_back(child->peakRssKiB);
                // The child's count is checked apart from the table's contents, so a copy that
                // leaves the right rows but reports another number still fails. For an update this
                // means that each row of the group has to be counted as written.
                if (child->rows != group.rows)
                    Bench::fail(m, "the copy counted " + std::to_string(child->rows) + " rows written");
                bench.verify(m, group.database, group.table);
            }};
}

// A first copy of the sample tells how long the whole group would take; the case runs on
// the whole group when that fits the budget, on the sample otherwise.
Contender copyCase(Bench& bench, RowCopy::Mode mode, const std::string& table, Group* chosen = nullptr)
{
    // Returns a contender ready to run, but has already done one full copy of the sample by then,
    // so calling it takes time and changes the sample's table at the destination.
    const Options& options = bench.options();
    const bool append = mode == RowCopy::Mode::Append;
    const Group full{kDatabase, table, options.rows};
    const Group sample{kDatabase, sampleOf(table), options.sampleRows};
    const std::string id = std::string(append ? "copy_append_" : "copy_update_") + table;
    const std::string how = std::string(append ? "3 RowCopy append, " : "4 RowCopy update, ") + table +
                            (hasText(table) ? " (TEXT column)" : " (no TEXT)");

    // The probe is a local that is never registered with the bench, so the trial copy stays out of
    // the results. The closures of warmUp hold a reference to it and must not be kept beyond this
    // function.
    Measurement probe(id, how, "rows", sample.rows);
    const Run warmUp = copyRun(bench, probe, sample, mode);
    // The three steps are called by hand in the order a run needs: prepare, copy, check.
    warmUp.before();
    const double sampleSeconds = warmUp.work();
    warmUp.after();
    // A failed trial is only reported. Its time still serves for the estimate, and the measured
    // runs make their own check.
    if (!probe.verified)
        progress("  the first copy of " + sample.table + " failed its check: " + probe.check);
    // Scales the sample's time linearly. If 10 000 sample rows take 0.5 s, a group of 1 000 000
    // rows is put at 50 s a run, and five repeats at 250 s, which is what the budget is asked for.
    // The product is a double before the division, so nothing is cut to whole numbers; sampleRows
    // must not be zero.
    const double perRun = sampleSeconds * full.rows / sample.rows;
    if (bench.affordable(perRun * options.repeats, options.copyBudget)) {
        auto& m = bench.add({id, how + ", " + grouped(full.rows) + " rows", "rows", full.rows});
        // Tells the caller which rows were settled on, so that the floor can copy the same ones.
        // Callers without a floor pass nothing.
        if (chosen)
            *chosen = full;
        return {&m, copyRun(bench, m, full, mode)};
    }
    if (chosen)
        *chosen = sample;
    // The id is the same as for the whole group, so the ratios, the rates and case 7 find the
    // measurement whichever way the choice went. Its item count is the sample's, which keeps rows
    // per second right.
    auto& m = bench.add({id, how + ", " + grouped(sample.rows) + "-row sample", "rows", sample.rows});
    m.note = m.title + ": the whole group would take about " + number(perRun) + " s a run (" +
             number(perRun * options.repeats) + " s for " + std::to_string(options.repeats) +
             " runs, over the budget), so the copy runs on its first " + grouped(sample.rows) + " rows";
    return {&m, copyRun(bench, m, sample, mode)};
}

// The same rows as the row copy, sent by the client library in the same statement shape
// over the engine's own transport, in a child process like the copy.
Contender copyFloor(Bench& bench, const Group& group, unsigned rowsPerStatement)
{
    // The id carries the table of the group that was chosen, so it changes when the copy falls
    // back to the sample.
    auto& m = bench.add({"copy_floor_" + group.table,
                         "3 floor: client library, " + std::to_string(rowsPerStatement) + " row" +
                             (rowsPerStatement == 1 ? "" : "s") + "/statement, engine transport, " + group.table,
                         "rows", group.rows});
    // Append is passed for the preparation alone, an empty destination; the library mode string is
    // what makes the child send the rows through the client library.
    return {&m, copyRun(bench, m, group, RowCopy::Mode::Append, "library-" + std::to_string(rowsPerStatement))};
}

}  // namespace

// The table name is appended to both id and title, so callers pass prefixes, such as
// baseline_dump_ for baseline_dump_produto.
Contender dumpPipe(Bench& bench, const std::string& table, const std::string& id, const std::string& title)
{
    const testsupport::MariaDbServer& origin = bench.origin();
    auto& m = bench.add({id + table, title + table, "rows", bench.options().rows});
    // Without create statements the dump holds only rows, so the destination's table must exist
    // already; the run empties it but does not make it. The where clause keeps the dump to group
    // 1, the rows that the row copy carries.
    const std::vector<std::string> dump = {"mariadb-dump",
                                           "--no-defaults",
                                           "--protocol=TCP",
                                           "--host=" + origin.host(),
                                           "--port=" + std::to_string(origin.port()),
                                           "--user=root",
                                           "--skip-ssl",
                                           "--default-character-set=utf8mb4",
                                           "--no-create-info",
                                           "--skip-triggers",
                                           "--where=grupo=1",
                                           kDatabase,
                                           table};
    // The command is put together once, outside the timed part, and captured by value because the
    // run happens after this function returns.
    const std::string pipeline = shellCommand(dump) + " | " + shellCommand(bench.destinationClient(kDatabase));
    return {&m,
            {[&bench, table] { bench.emptyDestination(kDatabase, table); }, Bench::wallClock([pipeline] {
                 // With pipefail a dump that breaks off fails the whole pipeline. Without it bash
                 // would report the status of the last command alone, and a client that loaded
                 // half a dump without complaint would pass as a success. The pipeline is given
                 // ten minutes.
                 Bench::mustSucceed(
                     testsupport::runProcess({"bash", "-o", "pipefail", "-c", pipeline}, {}, std::chrono::minutes(10)),
                     "mariadb-dump | mariadb");
             }),
             [&bench, &m, table] { bench.verify(m, kDatabase, table); }}};
}

// ---- 1, 2 and 3: the server's tools and the row copy, taking turns ----

void transferCases(Bench& bench)
{
    const bool dump = bench.options().wanted('1');
    const bool loadData = bench.options().wanted('2');
    const bool rowCopy = bench.options().wanted('3');
    // The contenders are gathered per table and run before the next table is begun, so those
    // compared with one another take turns over the same rows.
    for (const char* table : {kProdutoCurto, kProduto}) {
        std::vector<Contender> contenders;
        if (dump)
            contenders.push_back(dumpPipe(bench, table, "baseline_dump_", "1 baseline A: mariadb-dump | mariadb, "));
        if (loadData)
            contenders.push_back(loadDataBaseline(bench, table));
        // copyCase has to come first: it fills the group that copyFloor then reads. The statement
        // shape is chosen from the original table name, not the sample's: one row a statement for
        // a table with a TEXT column, 100 otherwise.
        if (rowCopy) {
            Group group;
            contenders.push_back(copyCase(bench, RowCopy::Mode::Append, table, &group));
            contenders.push_back(copyFloor(bench, group, hasText(table) ? 1 : 100));
        }
        bench.interleaved(contenders);
    }
    // Removing a file that does not exist is no error for std::filesystem, so this also holds when
    // case 2 was not asked for.
    std::filesystem::remove(bench.outfile());

    // Measurements are looked up by id here and below, so these strings must stay equal to the ids
    // built above from a prefix and the table name.
    bench.ratio("3 produto_curto append rows/s vs baseline A (mariadb-dump | mariadb)", "copy_append_produto_curto",
                "baseline_dump_produto_curto", 1.4, false, false);
    bench.ratio("3 produto append rows/s vs baseline A (mariadb-dump | mariadb)", "copy_append_produto",
                "baseline_dump_produto", 1.6, false, false);
    bench.ratio("3 produto_curto append rows/s vs LOAD DATA (the single-stream limit, no goal)",
                "copy_append_produto_curto", "baseline_load_data_produto_curto", 0.0, false, false);
    bench.ratio("3 produto append rows/s vs LOAD DATA (the single-stream limit, no goal)", "copy_append_produto",
                "baseline_load_data_produto", 0.0, false, false);
    bench.rate("3 produto (TEXT column) append rows/s", "copy_append_produto", 40000);
}

// ---- 4. the row copy's update of an out-of-date copy ----

void updateCases(Bench& bench)
{
    // No floor follows, so the chosen group is not asked for, and each table's update runs as the
    // only contender.
    for (const char* table : {kProdutoCurto, kProduto})
        bench.interleaved({copyCase(bench, RowCopy::Mode::Update, table)});
    bench.rate("4 produto (TEXT column) update rows/s", "copy_update_produto", 20000);
    bench.rate("4 produto_curto update rows/s", "copy_update_produto_curto", 30000);
}

// ---- D. what the transport and the statement shape cost, through the client library ----

void transportCases(Bench& bench)
{
    // The sessions taken below only point into these connections, so sides has to stay alive until
    // the last interleaved call of this function.
    const Sides sides = bench.openSides(kDatabase);
    struct Transport {
        std::string name;
        std::string key;
        Session origin;
        Session destination;
    };
    // The closures below keep references to these elements, so the vector must neither grow nor go
    // away before they have run. Being const, it cannot be resized by mistake.
    const std::vector<Transport> transports = {
        {"engine transport", "engine", sessionOf(*sides.origem), sessionOf(*sides.destino)},
        {"plain TCP", "plain", sides.plainOrigin->session(), sides.plainDestination->session()}};
    const unsigned trips = 2000;
    std::vector<Contender> roundTripRuns;
    for (const Transport& t : transports) {
        auto& m = bench.add({"round_trip_" + t.key, "D round trip (DO 1), " + t.name, "round trips", trips});
        // There is nothing to prepare and no data to compare. A statement that fails throws out of
        // roundTrips, so reaching the check already means that each trip was answered.
        roundTripRuns.push_back({&m, {{}, Bench::wallClock([&t, trips] { roundTrips(t.destination, trips); }), [&m] {
                                          Bench::pass(m, "answered");
                                      }}});
    }
    bench.interleaved(roundTripRuns);

    const Group sample{kDatabase, kProdutoAmostra, bench.options().sampleRows};
    std::vector<Contender> copies;
    // Two shapes over two transports make four measurements, direct_copy_1_engine to
    // direct_copy_100_plain, and all four take turns in one interleaved call.
    for (unsigned rowsPerStatement : {1u, 100u}) {
        for (const Transport& t : transports) {
            auto& m = bench.add({"direct_copy_" + std::to_string(rowsPerStatement) + "_" + t.key,
                                 "D client library, " + sample.table + ", " + std::to_string(rowsPerStatement) +
                                     (rowsPerStatement == 1 ? " row" : " rows") + "/statement, " + t.name,
                                 "rows", sample.rows});
            // Carries the count from the timed work to the check. It adds up affected rows, so a
            // row that INSERT IGNORE skipped shows up as a shortfall.
            auto written = std::make_shared<unsigned long long>(0);
            copies.push_back({&m,
                              {[&bench, sample] { bench.emptyDestination(sample.database, sample.table); },
                               Bench::wallClock([&t, sample, rowsPerStatement, written] {
                                   *written = directCopy(t.origin, t.destination, sample.table, rowsPerStatement);
                               }),
                               [&bench, &m, sample, written] {
                                   if (*written != sample.rows)
                                       Bench::fail(m, std::to_string(*written) + " rows written");
                                   bench.verify(m, sample.database, sample.table);
                               }}});
        }
    }
    bench.interleaved(copies);

    // The row copy once more, with glibc keeping freed memory instead of handing it back:
    // each compressed packet takes zlib's state afresh from the allocator.
    const std::string kept = "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456";
    auto& asIs = bench.add(
        {"copy_malloc_as_is", "D RowCopy append, " + sample.table + ", glibc malloc as it comes", "rows", sample.rows});
    // glibc reads GLIBC_TUNABLES when a program starts, so the setting has to be in the child's
    // environment; setting it in this process would not change an allocator already running. The
    // threshold of 268435456 bytes is 256 x 1024 x 1024.
    auto& tuned =
        bench.add({"copy_malloc_kept", "D RowCopy append, " + sample.table + ", malloc trim threshold 256 MiB", "rows",
                   sample.rows});
    tuned.note = tuned.title + ": the same program run with " + kept;
    // The tuned run names append outright only to reach the environment parameter behind it. Both
    // children therefore run the same mode and differ in that one variable.
    bench.interleaved({{&asIs, copyRun(bench, asIs, sample, RowCopy::Mode::Append)},
                       {&tuned, copyRun(bench, tuned, sample, RowCopy::Mode::Append, "append", kept)}});
}

// ---- 7. peak memory of the row copy ----

void memoryCases(Bench& bench)
{
    const Options& options = bench.options();
    bench.setting("peak RSS from", haveTime() ? "/usr/bin/time -v of the child process that runs the copy"
                                              : "VmHWM of the child process that runs the copy");
    // The memory of a child that copies nothing is the base line: the estimate and the target
    // below both subtract it, so it is measured before the tables.
    auto& idle = bench.add({"memory_connect_only", "7 memory: child that only connects", "rows", 0});
    bench.interleaved({{&idle,
                        {{},
                         [&bench, &idle] {
                             const ChildResult child = bench.runChild({kDatabase, kProduto, 0}, "connect");
                             idle.peakRssKiB.push_back(child.peakRssKiB);
                             return child.seconds;
                         },
                         [&idle] { Bench::pass(idle, "connected"); }}}});
    // The large schema is made at most once, and only when a table fits the budget, so a run that
    // skips both tables leaves the servers without it.
    bool largeSchema = false;
    for (const char* table : {kProdutoCurto, kProduto}) {
        const Group large{kLargeDatabase, table, options.largeRows};
        const std::string id = "memory_copy_" + std::string(table) + "_" + std::to_string(large.rows);
        const std::string title =
            "7 memory: RowCopy append, " + std::string(table) + ", " + grouped(large.rows) + " rows";
        // The speed of case 3, on the whole group or on its sample.
        const Measurement* copy = bench.find(std::string("copy_append_") + table);
        // Without a speed from case 3 there is no telling whether the large copy fits the budget,
        // so it is entered as skipped with the reason.
        if (!copy) {
            auto& m = bench.add({id, title, "rows", large.rows});
            m.skipped = true;
            m.note = title + ": needs case 3 for its speed";
            continue;
        }
        // At 40 000 rows/s, 1 000 000 rows take 25 s a run; three repeats and the fixed 30 s ask
        // the budget for 105 s.
        const double perRun = large.rows / copy->itemsPerSecond();
        if (!bench.affordable(perRun * options.repeats + 30, options.memoryBudget)) {
            auto& m = bench.add({id, title, "rows", large.rows});
            m.skipped = true;
            // Spreads the growth over case 3's rows and scales it up. If the idle child peaks at
            // 10 MiB and a copy of 100 000 rows at 74 MiB, the growth is 65 536 KiB, or about 671
            // bytes a row, and 1 000 000 rows would make 10 + 640 = 650 MiB. An item count of zero
            // gives no growth instead of a division by zero.
            const double grewKiB = copy->medianPeakRssMiB() * 1024 - idle.medianPeakRssMiB() * 1024;
            const double perRowKiB = copy->items ? grewKiB / static_cast<double>(copy->items) : 0;
            m.note = title + ": not run, it would take about " + number(perRun) + " s a run at case 3's " +
                     number(copy->itemsPerSecond()) + " rows/s, over the budget; case 3 grew " +
                     number(perRowKiB * 1024) + " bytes per row over the child that only connects, " +
                     "which would make about " + number(idle.medianPeakRssMiB() + perRowKiB * large.rows / 1024) +
                     " MiB (an estimate, not a measurement)";
            continue;
        }
        if (!largeSchema) {
            createSchema(bench.origin(), kLargeDatabase);
            createSchema(bench.destination(), kLargeDatabase);
            largeSchema = true;
        }
        progress("filling the origin: " + grouped(large.rows) + " rows in " + kLargeDatabase + "." + table);
        // The origin is filled once per table and before the interleaved call, so the repeats
        // share the rows and the filling is not timed.
        bench.fillOriginTable(large.database, large.table, large.rows);
        auto& m = bench.add({id, title, "rows", large.rows});
        bench.interleaved({{&m, copyRun(bench, m, large, RowCopy::Mode::Append)}});
    }
    // The id ends in the row count, so the target is set only when largeRows is exactly 1 000 000
    // and the copy was not skipped. A run of another size reports its peaks without being held to
    // the 64 MiB.
    if (const auto* connected = bench.find("memory_connect_only"))
        if (const auto* big = bench.find("memory_copy_produto_1000000"); big && !big->skipped)
            bench.target({"7 peak RSS of the 1 000 000-row produto copy over the idle child",
                          big->medianPeakRssMiB() - connected->medianPeakRssMiB(), 64, true, "MiB"});
}

}  // namespace bench
