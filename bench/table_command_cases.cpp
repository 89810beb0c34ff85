// The table commands of replicadord, the program itself in its own process (start,
// connections and all): case V's verify of a clean table beside the same chunk queries alone
// and CHECKSUM TABLE, case R's repair of scattered differences, case C's load into an empty
// table beside the dump pipe.

#include "cases.h"
#include "direct_client.h"
#include "printing.h"

#include "consistency/chunk_checksum.h"
#include "consistency/key_chunks.h"
#include "consistency/row_hash.h"
#include "consistency/session_pair.h"
#include "apply/table_key.h"
#include "apply/table_structure.h"
#include "support/connections.h"

#include <algorithm>
#include <memory>

namespace bench {
namespace {

// The statements of the verify's chunks (consistency/key_chunks, chunk_checksum) on `table`.
ChunkQueries verifyChunkQueries(db::Connection& origem, db::Connection& destino, const std::string& table)
{
    const replication::TableStructure structure = replication::readTableStructure(origem, table);
    const replication::TableKey key = replication::tableKey(table, structure);
    // The hash expression is built from the structures of both servers, and its one text then goes
    // into every chunk's sum query.
    const std::string rowHash =
        replication::rowHashExpression(structure, replication::readTableStructure(destino, table));
    const std::string columns = replication::keyColumnList(key);
    // Wraps one text as a key of one value, so these queries fit a table whose key is a single
    // column. No value stays nullopt, which leaves that end of the range open.
    auto keyOf = [](const std::optional<std::string>& value) {
        return value ? std::optional<replication::KeyValues>(replication::KeyValues{*value}) : std::nullopt;
    };
    // The first query finds where a chunk ends: OFFSET chunk - 1 picks the chunk-th key of the
    // range, so a chunk of 1000 skips 999 rows. With fewer rows left it returns none. The
    // subtraction is unsigned, so chunk must be at least 1. Both lambdas capture by copy because
    // they outlive this function's locals.
    return {[=](const std::optional<std::string>& after, unsigned chunk) {
                return "SELECT " + columns + " FROM `" + table + "` WHERE " +
                       replication::keyRangeCondition(key, keyOf(after), std::nullopt) + " ORDER BY " + columns +
                       " LIMIT 1 OFFSET " + std::to_string(chunk - 1);
            },
            [=](const std::optional<std::string>& after, const std::optional<std::string>& upTo) {
                return replication::chunkSumQuery(table, rowHash,
                                                  replication::keyRangeCondition(key, keyOf(after), keyOf(upTo)));
            }};
}

}  // namespace

// ---- V. verify of a clean table ----

void verifyCases(Bench& bench)
{
    // Times three ways of comparing the same table: the command in its own process, its chunk
    // queries sent directly, and CHECKSUM TABLE. The table has to be on both servers before
    // verifyChunkQueries reads its structure from each.
    bench.prepareVerifyTable(true);
    auto& origin = bench.origin();
    auto& destination = bench.destination();
    const std::string database = kLargeDatabase;
    const std::string table = kProduto;
    const unsigned rows = bench.options().verifyRows;
    auto origem = testsupport::connectionTo(origin, database, "Origem");
    auto destino = testsupport::connectionTo(destination, database, "Destino");
    origem->open();
    destino->open();
    const ChunkQueries queries = verifyChunkQueries(*origem, *destino, table);
    // Taken from the default ChunkSizing rather than written here, so the floor's chunks follow a
    // change of that limit.
    const unsigned chunkRows = static_cast<unsigned>(replication::ChunkSizing{}.maxRows);
    // As many session pairs as the command uses by default, each with a chunk of its own.
    std::vector<std::unique_ptr<db::Connection>> more;
    // The first pair uses the connections opened above, so the loop below opens one pair fewer
    // than kDefaultSessionPairs.
    std::vector<std::pair<Session, Session>> floorPairs{{sessionOf(*origem), sessionOf(*destino)}};
    while (floorPairs.size() < replication::kDefaultSessionPairs) {
        auto pairOrigin = testsupport::connectionTo(origin, database, "Origem");
        auto pairDestination = testsupport::connectionTo(destination, database, "Destino");
        pairOrigin->open();
        pairDestination->open();
        // The sessions are taken before the pointers move into `more`, as a moved-from unique_ptr
        // is null. `more` then keeps these connections open while the floor's runs use their
        // sessions.
        floorPairs.push_back({sessionOf(*pairOrigin), sessionOf(*pairDestination)});
        more.push_back(std::move(pairOrigin));
        more.push_back(std::move(pairDestination));
    }

    // The lambdas below use this reference after further cases are added, so bench.add must return
    // references that later additions leave valid.
    auto& verify = bench.add(
        {"verify_clean_produto", "V replicadord --verify, produto, " + grouped(rows) + " rows, clean", "rows", rows});
    auto& floor = bench.add({"verify_floor_produto",
                             "V floor: the same chunk queries, client library alone (" + grouped(chunkRows) +
                                 "-row chunks, " + std::to_string(floorPairs.size()) + " session pairs open)",
                             "rows", rows});
    auto& checksum =
        bench.add({"verify_checksum_table_produto", "V CHECKSUM TABLE produto on both servers at once", "rows", rows});
    auto bothServers = [&] { return Bench::serverBytes(origin) + Bench::serverBytes(destination); };
    std::vector<double> bytes;
    unsigned long long before = 0;
    // What reading the counters itself adds to them.
    const unsigned long long reading = [&] {
        // Two readings with nothing between them: their difference is what one reading of both
        // servers adds to the counters. It is taken once, before the runs, and subtracted from
        // each run's delta.
        const unsigned long long first = bothServers();
        return bothServers() - first;
    }();
    ServiceRun run;
    unsigned long long counted = 0;
    std::pair<std::string, std::string> sums;
    // Each contender is a measurement with three steps: preparation, the timed run that gives its
    // seconds, and the check of its result. The steps share the variables declared above, so the
    // counters are read and the results checked outside the timed step.
    bench.interleaved({{&verify,
                        {[&] { before = bothServers(); },
                         [&] {
                             run = bench.runService({"--verify", table}, database);
                             return run.seconds;
                         },
                         [&] {
                             const unsigned long long after = bothServers();
                             // min keeps the unsigned subtraction from wrapping: a delta of 900
                             // 000 with a reading of 2 000 gives 898 000, and a delta smaller than
                             // the reading gives 0.
                             bytes.push_back(static_cast<double>(after - before - std::min(reading, after - before)));
                             Bench::expectService(verify, run, 0, table + ": equal, " + std::to_string(rows) + " rows");
                             Bench::pass(verify, "exit 0: " + run.out);
                         }}},
                       {&floor,
                        {{},
                         Bench::wallClock([&] { counted = directChunkSums(floorPairs, queries, chunkRows); }),
                         [&] {
                             // Sums that agree over only a part of the table would prove little,
                             // so the rows counted must also come to the whole table.
                             if (counted != rows)
                                 Bench::fail(floor, "counted " + std::to_string(counted) + " rows");
                             Bench::pass(floor, "every chunk's sums equal, " + grouped(counted) + " rows");
                         }}},
                       {&checksum,
                        {{},
                         Bench::wallClock([&] {
                             sums =
                                 bothAtOnce(sessionOf(*origem), sessionOf(*destino), "CHECKSUM TABLE `" + table + "`");
                         }),
                         [&] {
                             if (sums.first != sums.second)
                                 Bench::fail(checksum, "CHECKSUM TABLE differs: " + sums.first + " and " + sums.second);
                             Bench::pass(checksum, "equal on both: " + sums.first);
                         }}}});
    const double verifyBytes = median(bytes);
    verify.note = verify.title + ": " + number(verifyBytes) +
                  " bytes received and sent by both servers together (the median of the runs' deltas of "
                  "Bytes_received and Bytes_sent), connecting included";

    bench.ratio("V --verify vs the same chunk queries alone (client library)", "verify_clean_produto",
                "verify_floor_produto", 1.5, true, true);
    // Any ratio is at least 0.0, so this one is shown without being held to a goal.
    bench.ratio("V --verify time vs CHECKSUM TABLE on both servers at once (no goal)", "verify_clean_produto",
                "verify_checksum_table_produto", 0.0, false, true);
    bench.rate("V --verify rows/s, clean produto", "verify_clean_produto", 500000);
    // The byte target is added only when the verify was measured. The division turns bytes into
    // MiB, so 524 288 bytes count as 0.5 against the limit of 1.0.
    if (bench.find("verify_clean_produto"))
        bench.target({"V bytes over the wire, clean produto (both servers, sent + received)", verifyBytes / 1048576,
                      1.0, true, "MiB"});
}

// ---- R. repair of scattered differences ----

void repairCases(Bench& bench)
{
    // Times finding the differences and repairing them as two cases over the same drift, made on
    // the destination alone.
    bench.prepareVerifyTable(true);
    const std::string database = kLargeDatabase;
    const std::string table = kProduto;
    const unsigned rows = bench.options().verifyRows;
    // 1 000 differing rows in a 1 000 000-row table, one in every thousand: half changed,
    // half deleted on the destination. Made again before every run: on a table still
    // drifted (after the verify) it makes the same differences.
    const unsigned every = 2 * rows / 1000;
    // With 1 000 000 rows `every` is 2000: ids 1, 2001, 4001 and so on are changed, and ids 1001,
    // 3001 and so on are deleted. The two remainders differ, so no row is both. rows must be at
    // least 500, or `every` becomes 0 and the divisions below fail.
    const std::string drift = "UPDATE `" + table + "` SET preco = preco + 1 WHERE id % " + std::to_string(every) +
                              " = 1; DELETE FROM `" + table + "` WHERE id % " + std::to_string(every) + " = " +
                              std::to_string(every / 2 + 1);
    // The count of one kind, not of both: 1 000 000 / 2000 is 500 changed and 500 deleted. The
    // quick run's 100 000 rows give `every` 200 and again 500 of each.
    const std::string differing = std::to_string(rows / every);
    const std::string differences = grouped(2 * rows / every) + " scattered differences";
    auto& finding =
        bench.add({"verify_drifted_produto",
                   "R replicadord --verify, produto, " + grouped(rows) + " rows, " + differences, "rows", rows});
    auto& repair =
        bench.add({"repair_scattered_produto",
                   "R replicadord --repair, produto, " + grouped(rows) + " rows, " + differences, "rows", rows});
    ServiceRun run;
    // Serves as the preparation of both contenders, so the time spent making the differences stays
    // out of their measurements.
    auto drifted = [&bench, drift, database] { runSql(bench.destination(), drift, database); };
    bench.interleaved({{&finding,
                        {drifted,
                         [&] {
                             run = bench.runService({"--verify", table}, database);
                             return run.seconds;
                         },
                         [&] {
                             // Exit code 1 is the expected result here, as the tables differ. The
                             // rows deleted on the destination are the ones reported missing.
                             Bench::expectService(finding, run, 1, differing + " missing");
                             Bench::pass(finding, "exit 1: " + run.out);
                         }}},
                       {&repair,
                        {drifted,
                         [&] {
                             run = bench.runService({"--repair", table}, database);
                             return run.seconds;
                         },
                         [&] {
                             // The deleted rows come back as inserts and the changed ones as
                             // updates. Nothing is to be deleted, as the drift adds no row to the
                             // destination.
                             Bench::expectService(
                                 repair, run, 0,
                                 "repaired: " + differing + " inserted, " + differing + " updated, 0 deleted");
                             // Compares the tables themselves after the timed step, so the pass
                             // does not rest on the command's own report.
                             bench.verify(repair, database, table);
                             Bench::pass(repair, "exit 0: " + run.out);
                         }}}});
    if (const auto* m = bench.find("repair_scattered_produto"))
        bench.target({"R --repair of 1 000 scattered differing rows in produto", m->medianSeconds(), 2.0, true, "s"});
}

// ---- C. load into an empty destination, beside the dump pipe ----

void loadCases(Bench& bench)
{
    // For each table, runs the load against a dump piped into the client, then compares their
    // rates once both tables are done.
    for (const char* table : {kProdutoCurto, kProduto}) {
        auto& m = bench.add({std::string("load_") + table,
                             std::string("C replicadord --load, ") + table + ", " + grouped(bench.options().rows) +
                                 " rows, into an empty table",
                             "rows", bench.options().rows});
        // The timed step fills this result and the check reads it. Both lambdas hold the shared
        // pointer by value, so they see the same object.
        auto run = std::make_shared<ServiceRun>();
        const std::string name = table;
        Contender dump = dumpPipe(bench, table, "load_dump_", "C mariadb-dump | mariadb, ");
        bench.interleaved({dump,
                           {&m,
                            {[&bench, name] {
                                 // Each load must begin with an empty table, also after a run that
                                 // filled it. The table replicador_carga is dropped too, so none
                                 // left by an earlier run is there when the load starts.
                                 bench.emptyDestination(kDatabase, name);
                                 runSql(bench.destination(), "DROP TABLE IF EXISTS replicador_carga", kDatabase);
                             },
                             [&bench, name, run] {
                                 *run = bench.runService({"--load", name}, kDatabase);
                                 return run->seconds;
                             },
                             [&bench, &m, name, run] {
                                 Bench::expectService(m, *run, 0, name + ": loaded");
                                 bench.verify(m, kDatabase, name);
                                 Bench::pass(m, "exit 0: " + run->out);
                             }}}});
    }
    // These ids must match the ones made in the loop from a prefix and the table's name, such as
    // load_ and load_dump_ before produto_curto. The ratio is of rows per second, so the goal is a
    // lower bound: 1.4 asks for 140 rows loaded in the time the dump pipe takes for 100.
    bench.ratio("C --load produto_curto rows/s vs mariadb-dump | mariadb", "load_produto_curto",
                "load_dump_produto_curto", 1.4, false, false);
    bench.ratio("C --load produto rows/s vs mariadb-dump | mariadb", "load_produto", "load_dump_produto", 1.6, false,
                false);
}

}  // namespace bench
