/*
 * Runs timed cases against an origin and a destination database server, checks what arrived and
 * gathers the figures for a report. prepare comes first, since it creates and fills the tables;
 * cases then add measurements, time them through interleaved and settle their outcome with verify,
 * fail and pass. ratio and rate turn finished measurements into targets, and finish prints and
 * writes everything. Origin checksums are kept between checks, so a refilled origin table has to
 * drop its entry.
 */
#include "bench.h"

#include "printing.h"

#include "db/statement.h"
#include "support/connections.h"

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sched.h>
#include <stdlib.h>

namespace bench {
namespace {

namespace fs = std::filesystem;

int usableCores()
{
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has; the machine's count stands in when the mask cannot be read.
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                         : static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

// Members are initialised in the order of their declaration, so servers_ must be declared before
// origin_ and destination_, and options_ before flexLeft_.
Bench::Bench(Options options)
    : options_(std::move(options)),
      servers_(testsupport::TestServers::instance()),
      origin_(servers_.origin()),
      destination_(servers_.destination()),
      flexLeft_(options_.sharedBudget)
{}

const std::filesystem::path& Bench::folder() const { return servers_.folder(); }

void Bench::prepare()
{
    // Taken before the tables are filled, so that the bench's own work does not count in it.
    setting_["load average at start"] = loadAverage();
    if (!options_.source.empty())
        setting_["sources"] = options_.source;
    progress("servers up (origin port " + std::to_string(origin_.port()) + ", destination port " +
             std::to_string(destination_.port()) + ")");
    tuneServer(origin_);
    tuneServer(destination_);
    createSchema(origin_, kDatabase);
    createSchema(destination_, kDatabase);
    progress("filling the origin: " + grouped(options_.rows) + " rows in produto and in produto_curto");
    fillTable(origin_, kDatabase, kProduto, options_.rows);
    fillTable(origin_, kDatabase, kProdutoCurto, options_.rows);
    fillSamples(origin_, kDatabase, options_.sampleRows, options_.changes);
    progress("data ready");

    setting_["rows"] = grouped(options_.rows) + " per table in one grupo (sample tables " +
                       grouped(options_.sampleRows) + ", memory case " + grouped(options_.largeRows) + ")";
    setting_["runs per case"] = std::to_string(options_.repeats);
    setting_["server"] = trimmed(runSql(origin_, "SELECT VERSION()"));
    // Fixed text, not read back from the servers: it has to be kept in step with what they are
    // really set to.
    setting_["server settings"] =
        "innodb_buffer_pool_size 1G, innodb_log_file_size 512M, "
        "innodb_flush_log_at_trx_commit 2, no binary log (both servers)";
    setting_["cores"] =
        std::to_string(usableCores()) + " usable of " + std::to_string(std::thread::hardware_concurrency());
    // What the engine's own connection settled on with the server.
    auto probe = testsupport::connectionTo(origin_, kDatabase, "Origem");
    probe->open();
    setting_["engine transport"] = transportOf(*probe);
    setting_["tool transport"] = "mariadb / mariadb-dump over TCP, neither TLS nor compression";
    setting_["client library"] = REPLICADOR_TEST_MYSQL_LIBRARY;
}

void Bench::finish()
{
    setting_["load average at end"] = loadAverage();
    setting_["wall time of the bench"] = number(benchSeconds()) + " s";
    // Skipped measurements go into the report too, although find passes over them.
    const std::vector<Measurement> all(measurements_.begin(), measurements_.end());
    printTable(std::cout, all, targets_, setting_);
    writeJson(options_.out, all, targets_, setting_);
    std::cout << "\nwritten: " << options_.out << std::endl;
}

// ---- measuring ----

Measurement& Bench::add(Measurement m)
{
    // Cases keep the returned reference while they add more measurements, so the container must
    // not move its elements as it grows.
    measurements_.push_back(std::move(m));
    return measurements_.back();
}

// A skipped measurement counts as absent, so a target that depends on it is left out instead of
// being computed from no runs.
const Measurement* Bench::find(const std::string& id) const
{
    for (const auto& m : measurements_)
        if (m.id == id && !m.skipped)
            return &m;
    return nullptr;
}

// The work is moved into the returned function, but whatever it captured by reference must still
// be alive when interleaved calls it.
std::function<double()> Bench::wallClock(std::function<void()> work)
{
    return [work = std::move(work)] {
        const auto start = Clock::now();
        work();
        return secondsSince(start);
    };
}

// Each round runs every contender once, so with two contenders and three repeats the order is A B
// A B A B, and a slow drift in the machine's load falls on both alike.
void Bench::interleaved(const std::vector<Contender>& contenders)
{
    for (int run = 0; run < options_.repeats; ++run) {
        for (const Contender& c : contenders) {
            if (c.run.before)
                c.run.before();
            // The figure stored is the one the work returns, not a time taken here, so a case may
            // report only a part of its run; before and after stay out of it.
            c.m->seconds.push_back(c.run.work());
            if (c.run.after)
                c.run.after();
        }
    }
    for (const Contender& c : contenders)
        progress("  " + c.m->title + ": median " + number(c.m->medianSeconds(), "%.3f") + " s");
}

// Tells whether an optional piece of work expected to take `seconds` may run, under its own cap
// and what is left of the budget shared by all callers. Only accepted work is charged: from a
// budget of 60, asking for 50 under a cap of 100 leaves 10, then 20 is refused at no cost, and 10
// still fits.
bool Bench::affordable(double seconds, double cap)
{
    if (seconds > cap || seconds > flexLeft_)
        return false;
    flexLeft_ -= seconds;
    return true;
}

// ---- checking ----

void Bench::verify(Measurement& m, const std::string& database, const std::string& table,
                   const testsupport::MariaDbServer* at)
{
    // The origin's sum may come from the cache, while the destination is summed afresh at each
    // check.
    const TableSum expected = originSum(database, table);
    const TableSum got = tableSum(at ? *at : destination_, database, table);
    if (got == expected) {
        // An earlier text stays: verify runs after each repeat, and a good repeat must not hide a
        // failed one.
        if (m.check.empty()) {
            m.verified = true;
            m.check = grouped(got.rows) + " rows, CHECKSUM TABLE " + got.checksum + " as origin";
        }
    } else {
        fail(m, "destination " + std::to_string(got.rows) + " rows, checksum " + got.checksum + "; origin " +
                    std::to_string(expected.rows) + " rows, checksum " + expected.checksum);
    }
}

// Overwrites any earlier text, a success included, so one bad repeat marks the whole measurement;
// of several failures the last is the one reported.
void Bench::fail(Measurement& m, const std::string& why)
{
    m.verified = false;
    m.check = why;
    progress("  check failed: " + why);
}

void Bench::pass(Measurement& m, const std::string& how)
{
    // Does nothing once a check has left its text, so it can be called unconditionally after
    // checks that may have failed.
    if (m.check.empty()) {
        m.verified = true;
        m.check = how;
    }
}

void Bench::mustSucceed(const testsupport::ProcessResult& result, const std::string& what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err + result.out);
}

// Fails the measurement unless both the exit code and the expected piece of output match. A match
// records nothing, so success still has to come from verify or pass.
void Bench::expectService(Measurement& m, const ServiceRun& run, int exitCode, const std::string& part)
{
    if (run.exitCode != exitCode || run.out.find(part) == std::string::npos)
        fail(m, "replicadord ended with " + std::to_string(run.exitCode) + ": " + run.out);
}

// ---- targets ----

void Bench::ratio(const std::string& name, const std::string& x, const std::string& y, double goal, bool atMost,
                  bool perItem)
{
    const auto* a = find(x);
    const auto* b = find(y);
    if (!a || !b)
        return;
    // x's figure over y's: 300 items a second against 100 gives 3. With perItem the costs per item
    // are divided instead, so there a smaller value favours x.
    const double value = perItem ? a->microsPerItem() / b->microsPerItem() : a->itemsPerSecond() / b->itemsPerSecond();
    targets_.push_back({name, value, goal, atMost, "x"});
}

void Bench::rate(const std::string& name, const std::string& id, double goal)
{
    // The false makes the goal a minimum: the rate has to reach it.
    if (const auto* m = find(id))
        targets_.push_back({name, m->itemsPerSecond(), goal, false, "rows/s"});
}

// ---- the data and the programs the cases use ----

const TableSum& Bench::originSum(const std::string& database, const std::string& table)
{
    const std::string key = database + "." + table;
    auto found = originSums_.find(key);
    // The table is summed on first use only. The sum stays right while the origin's rows stay as
    // they were, and the returned reference holds until fillOriginTable erases the entry.
    if (found == originSums_.end())
        found = originSums_.emplace(key, tableSum(origin_, database, table)).first;
    return found->second;
}

void Bench::emptyDestination(const std::string& database, const std::string& table)
{
    runSql(destination_, "TRUNCATE TABLE `" + table + "`", database);
}

// Refilling an origin table with fillTable alone, once it has been summed, would leave verify
// comparing against the old rows.
void Bench::fillOriginTable(const std::string& database, const std::string& table, unsigned rows)
{
    fillTable(origin_, database, table, rows);
    // The sum noted for its earlier rows no longer holds.
    originSums_.erase(database + "." + table);
}

std::string Bench::originChangeRecords(const std::string& database)
{
    return trimmed(runSql(origin_, "SELECT COUNT(*) FROM replicacaodb", database));
}

std::string Bench::outfile() const { return (servers_.folder() / "baseline.tsv").string(); }

void Bench::outfileAndLoad(const Group& group)
{
    const std::string file = outfile();
    // INTO OUTFILE refuses to write over an existing file, so the one from the previous run has to
    // go first.
    fs::remove(file);
    runSql(origin_,
           "SELECT * FROM `" + group.table + "` WHERE grupo = 1 INTO OUTFILE '" + file + "' CHARACTER SET utf8mb4",
           group.database);
    // The origin server writes the file and the client program reads it, so both must see the same
    // file system. Both statements name utf8mb4, so the text is read back in the character set it
    // was written in.
    auto load = destinationClient(group.database);
    load.push_back("--local-infile=1");
    mustSucceed(
        testsupport::runProcess(
            load, "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE `" + group.table + "` CHARACTER SET utf8mb4",
            std::chrono::minutes(10)),
        "LOAD DATA LOCAL INFILE");
}

void Bench::ensureCopy(const Group& group)
{
    // Equal sums mean the copy is already there, and the reload is spared.
    if (tableSum(destination_, group.database, group.table) == originSum(group.database, group.table))
        return;
    // LOAD DATA LOCAL skips rows whose unique key is already present, so stale rows would survive
    // a load into a table that was not emptied.
    emptyDestination(group.database, group.table);
    outfileAndLoad(group);
}

std::vector<std::string> Bench::destinationClient(const std::string& database) const
{
    auto command = destination_.clientCommand();
    command.push_back("--password=" + destination_.rootPassword());
    command.push_back("--database=" + database);
    return command;
}

// verifyTableOn_ records how far the filling has got: below 1 nothing, 1 the origin only, 2 both
// servers. A later call adds only what is lacking, and one that asks for no more than is there
// does nothing.
void Bench::prepareVerifyTable(bool destinationToo)
{
    if (verifyTableOn_ < 1) {
        progress("filling " + grouped(options_.verifyRows) + " rows of " + kLargeDatabase + "." + kProduto +
                 " on the origin" + (destinationToo ? " and on the destination" : ""));
        auto fill = [this](const testsupport::MariaDbServer& server) {
            createSchema(server, kLargeDatabase);
            fillTable(server, kLargeDatabase, kProduto, options_.verifyRows);
        };
        // Both servers fill at the same time. Should the origin's fill throw, the future's
        // destructor still waits for the other thread, which uses local variables by reference.
        auto onDestination = std::async(std::launch::async, [&] {
            if (destinationToo)
                fill(destination_);
        });
        fill(origin_);
        // Rethrows a failure of the destination's fill, so the mark below is set only when both
        // have succeeded.
        onDestination.get();
        verifyTableOn_ = destinationToo ? 2 : 1;
    } else if (verifyTableOn_ < 2 && destinationToo) {
        createSchema(destination_, kLargeDatabase);
        fillTable(destination_, kLargeDatabase, kProduto, options_.verifyRows);
        verifyTableOn_ = 2;
    }
}

Sides Bench::openSides(const std::string& database)
{
    Sides sides;
    sides.origem = testsupport::connectionTo(origin_, database, "Origem");
    sides.destino = testsupport::connectionTo(destination_, database, "Destino");
    sides.origem->open();
    sides.destino->open();
    // Both plain sessions, the destination's too, go through the client library of the origem
    // connection.
    const db::ClientApi& api = sides.origem->api();
    sides.plainOrigin = std::make_unique<RawSession>(api, origin_.host(), origin_.port(), database, "root",
                                                     origin_.rootPassword(), false, false);
    sides.plainDestination = std::make_unique<RawSession>(api, destination_.host(), destination_.port(), database,
                                                          "root", destination_.rootPassword(), false, false);
    return sides;
}

Endpoint Bench::destinationEndpoint() const
{
    return {destination_.host(), destination_.port(), destination_.rootPassword()};
}

// Without `to` the child writes straight to the destination server; a caller passes another
// endpoint to put something in between.
ChildResult Bench::runChild(const Group& group, const std::string& mode, const std::string& environment,
                            std::optional<Endpoint> to)
{
    return copyInChild(origin_.port(), to ? *to : destinationEndpoint(), group.database, group.table, mode,
                       environment);
}

Endpoint Bench::originEndpoint() const { return {"127.0.0.1", origin_.port(), origin_.rootPassword()}; }

DrainResult Bench::runDrain(const std::string& database, std::size_t window, unsigned long long changes,
                            std::optional<Endpoint> to, std::optional<Endpoint> from, bool warm)
{
    return drainInChild(from ? *from : originEndpoint(), to ? *to : destinationEndpoint(), database, window, changes,
                        warm);
}

// Writes a fresh settings file, runs the service program to its end and returns its exit code,
// output and time. A bad exit code is not an error here: the caller judges it, as with
// expectService.
ServiceRun Bench::runService(const std::vector<std::string>& arguments, const std::string& database,
                             std::optional<Endpoint> to)
{
    const Endpoint target = to ? *to : destinationEndpoint();
    const fs::path folder = servers_.folder() / "service";
    fs::create_directories(folder / "data");
    // The key of stored passwords would live here; the bench's passwords are plain.
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    const fs::path settings = folder / "Replica.ini";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program starts.
    std::ofstream(settings) << "[Origem]\nEndereco=" << origin_.host() << "\nPorta=" << origin_.port()
                            << "\nBanco=" << database << "\nUsuario=root\nSenha=" << origin_.rootPassword()
                            << "\n[Destino]\nEndereco=" << target.host << "\nPorta=" << target.port
                            << "\nBanco=" << database << "\nUsuario=root\nSenha=" << target.password
                            << "\n[Tempo]\nTempo=15\n";
    std::vector<std::string> command = {REPLICADOR_BENCH_SERVICE, "--settings", settings.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The clock starts after the settings are written, so only the program's own run is timed.
    const auto start = Clock::now();
    const auto result = testsupport::runProcess(command, {}, std::chrono::minutes(10));
    return {result.exitCode, trimmed(result.out + result.err), secondsSince(start)};
}

std::string Bench::transportOf(db::Connection& connection)
{
    db::Statement compression(connection, "qryCompressao");
    compression.setText("SHOW SESSION STATUS LIKE 'Compression'");
    compression.open();
    // The answer is one row of name and value, so column 1 holds ON or OFF; no row counts as not
    // compressed.
    const bool compressed = !compression.eof() && compression.value(1).bytesValue() == "ON";
    const std::string cipher = connection.sslCipher();
    return std::string(compressed ? "compressed" : "not compressed") + ", TLS " + (cipher.empty() ? "off" : cipher);
}

// The counters cover all of the server's connections and keep growing, so the traffic of one case
// is the difference between two calls, this query's own bytes included.
unsigned long long Bench::serverBytes(const testsupport::MariaDbServer& server)
{
    std::istringstream lines(
        runSql(server, "SHOW GLOBAL STATUS WHERE Variable_name IN ('Bytes_received', 'Bytes_sent')"));
    unsigned long long total = 0;
    std::string name;
    unsigned long long value = 0;
    // Takes name and value in pairs until the text ends: 1200 received and 3400 sent give 4600.
    while (lines >> name >> value)
        total += value;
    return total;
}

}  // namespace bench
