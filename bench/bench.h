#pragma once

// The one way every case is timed, checked and reported. A case adds its measurements, gives
// each a Run (what it needs first, the timed work, the check of what the work left), hands
// them to interleaved(), and adds its targets: the rest (the servers, the budget of time, the
// table and results.json) is the Bench's.

#include "bench_data.h"
#include "child_runs.h"
#include "direct_client.h"
#include "options.h"
#include "report.h"

#include "db/connection.h"
#include "support/test_servers.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One table to copy: where it is and how many rows it holds.
struct Group {
    std::string database;
    std::string table;
    unsigned rows = 0;
};

// One run of a case: what it needs first, the timed work (returning its seconds), its check.
struct Run {
    std::function<void()> before;
    std::function<double()> work;
    std::function<void()> after;
};

struct Contender {
    Measurement* m;
    Run run;
};

// What a run of replicadord said, and how long it took from start to end.
struct ServiceRun {
    int exitCode = -1;
    std::string out;
    double seconds = 0;
};

// The engine's two connections in `database`, open, and beside each a session of the client
// library over plain TCP (neither TLS nor compression) to the same server.
struct Sides {
    std::unique_ptr<db::Connection> origem;
    std::unique_ptr<db::Connection> destino;
    // After the connections, so that they close first: they use origem's client library.
    std::unique_ptr<RawSession> plainOrigin;
    std::unique_ptr<RawSession> plainDestination;
};

class Bench {
public:
    explicit Bench(Options options);

    // Servers tuned, the group's tables filled, the settings of the machine noted.
    void prepare();
    // The table on stdout and results.json.
    void finish();

    const Options& options() const { return options_; }
    testsupport::MariaDbServer& origin() { return origin_; }
    testsupport::MariaDbServer& destination() { return destination_; }
    // The bench's own folder, beside the servers'.
    const std::filesystem::path& folder() const;
    // A line of the settings the table and results.json show.
    void setting(const std::string& name, const std::string& value) { setting_[name] = value; }

    // ---- measuring ----

    // A case's measurement; the reference stays valid for the whole bench.
    Measurement& add(Measurement m);
    // A measurement that ran, by id.
    const Measurement* find(const std::string& id) const;
    // The work's wall-clock time.
    static std::function<double()> wallClock(std::function<void()> work);
    // The contenders' runs taken in turn, so that a change in the machine's load falls on
    // all of them alike.
    void interleaved(const std::vector<Contender>& contenders);
    // Whether work estimated at `seconds` for all its runs fits its own cap and what is left
    // of the time shared by every whole-group run; takes the time when it does.
    bool affordable(double seconds, double cap);

    // ---- checking ----

    // The destination table (on `at`, the destination when not given) must now equal the
    // origin's, row for row.
    void verify(Measurement& m, const std::string& database, const std::string& table,
                const testsupport::MariaDbServer* at = nullptr);
    static void fail(Measurement& m, const std::string& why);
    // Verified, unless a check failed before.
    static void pass(Measurement& m, const std::string& how);
    static void mustSucceed(const testsupport::ProcessResult& result, const std::string& what);
    static void expectService(Measurement& m, const ServiceRun& run, int exitCode, const std::string& part);

    // ---- targets ----

    // x / y of two measurements that ran: items per second, or µs per item when `perItem`.
    void ratio(const std::string& name, const std::string& x, const std::string& y, double goal, bool atMost,
               bool perItem);
    // A measurement's rows per second against its goal.
    void rate(const std::string& name, const std::string& id, double goal);
    void target(Target t) { targets_.push_back(std::move(t)); }

    // ---- the data and the programs the cases use ----

    void emptyDestination(const std::string& database, const std::string& table);
    // `rows` rows of `table` on the origin, made afresh.
    void fillOriginTable(const std::string& database, const std::string& table, unsigned rows);
    // The origin's change log as `replicacaodb` in `database`: how many records it holds.
    std::string originChangeRecords(const std::string& database);
    // The group written to a file by the origin and loaded into the destination.
    void outfileAndLoad(const Group& group);
    std::string outfile() const;
    // The destination holds an exact copy of the group (loaded by the server's tools when not).
    void ensureCopy(const Group& group);
    // The `mariadb` client on the destination, in `database`.
    std::vector<std::string> destinationClient(const std::string& database) const;
    // The 1 000 000-row produto of the verify cases, on the origin and (unless only the
    // origin is asked for) the same rows on the destination.
    void prepareVerifyTable(bool destinationToo);

    Sides openSides(const std::string& database);
    Endpoint destinationEndpoint() const;
    // A child copy of `group` (see copyInChild) to `to`, the destination when not given.
    ChildResult runChild(const Group& group, const std::string& mode, const std::string& environment = {},
                         std::optional<Endpoint> to = {});
    // One runCycle in a child process over the change log of `database` on the origin (or on
    // `from`), to the destination (or to `to`).
    DrainResult runDrain(const std::string& database, std::size_t window, unsigned long long changes,
                         std::optional<Endpoint> to = {}, std::optional<Endpoint> from = {}, bool warm = false);
    Endpoint originEndpoint() const;
    // replicadord --settings FILE ARGUMENTS..., its origin the origin server and its
    // destination `to`, both in `database`.
    ServiceRun runService(const std::vector<std::string>& arguments, const std::string& database,
                          std::optional<Endpoint> to = {});

    // "compressed, TLS <cipher>": what an open engine connection settled on with its server.
    static std::string transportOf(db::Connection& connection);
    // Bytes the server received and sent, all sessions together, since it started.
    static unsigned long long serverBytes(const testsupport::MariaDbServer& server);

private:
    const TableSum& originSum(const std::string& database, const std::string& table);

    Options options_;
    testsupport::TestServers& servers_;
    testsupport::MariaDbServer& origin_;
    testsupport::MariaDbServer& destination_;
    std::map<std::string, TableSum> originSums_;
    std::deque<Measurement> measurements_;  // references to entries stay valid
    std::vector<Target> targets_;
    std::map<std::string, std::string> setting_;
    double flexLeft_;
    int verifyTableOn_ = 0;  // the verify cases' table: 1 on the origin, 2 on both servers
};

}  // namespace bench
