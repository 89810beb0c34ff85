#pragma once

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// Keys of one kind: how many, and the first few as the output shows them.
struct KeyList {
    std::uint64_t count = 0;
    std::vector<std::string> first;

    void add(std::string shown, std::size_t kept);
};

// What a verification (or a repair, or a load) found in one table.
struct TableReport {
    std::string table;
    std::uint64_t rows = 0;             // on the origin
    std::uint64_t destinationRows = 0;  // on the destination
    std::uint64_t chunks = 0;
    KeyList missing;    // on the origin only
    KeyList extra;      // on the destination only
    KeyList different;  // on both, with other values
    KeyList pending;    // differing while a change for them still waits in the change log
    // Columns of one side only, which no copy writes and no verification compares.
    std::vector<std::string> originOnlyColumns, destinationOnlyColumns;
    // Repair: the rows it wrote. Load: rows copied and rows that were there already.
    std::uint64_t inserted = 0, updated = 0, deleted = 0;
    std::uint64_t copied = 0, kept = 0, resumedAfter = 0;
    // Load: it resumed after a position found in replicador_carga; then the whole table was
    // verified at its end (the counts and keys above are that verification's).
    bool resumed = false, verified = false;
    std::optional<std::string> error;

    bool differs() const { return missing.count + extra.count + different.count > 0; }
};

enum class ReportKind { Verify, Repair, Load };

// A load that resumed, with the verification of the whole table made at its end: what the
// verification found joins the load's report, so that rows a position made it skip count
// as missing.
void addVerification(TableReport& load, const TableReport& verification);

// One line: "produto: 6 rows (destination 3), 1 chunk, 3 missing (codigo=4, ...), 0 extra, ...".
std::string reportLine(const TableReport& report, ReportKind kind);
QJsonObject reportJson(const TableReport& report, ReportKind kind);

}  // namespace replication
