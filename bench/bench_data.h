#pragma once

// The benchmark's tables and data: `produto` (with a TEXT column, so the engine sends it one
// row per statement) and `produto_curto` (without it, so groups of 100), every row in `grupo` 1.

#include "support/test_servers.h"

#include <chrono>
#include <string>

namespace bench {

inline constexpr const char* kDatabase = "beleza";          // the whole group: 200 000 rows
inline constexpr const char* kLargeDatabase = "beleza_1m";  // 1 000 000 rows, for the memory case
inline constexpr const char* kProduto = "produto";
inline constexpr const char* kProdutoCurto = "produto_curto";
// The first rows of each, as their own tables: a sample for what is too slow to run on the
// whole group three times, and the rows of the per-change case.
inline constexpr const char* kProdutoAmostra = "produto_amostra";
inline constexpr const char* kProdutoCurtoAmostra = "produto_curto_amostra";
inline constexpr const char* kProdutoMil = "produto_mil";
// The first rows of each again, for the copy over the slow link.
inline constexpr const char* kProdutoLink = "produto_link";
inline constexpr const char* kProdutoCurtoLink = "produto_curto_link";

// Runs SQL through the `mariadb` client on `server`, with a timeout fit for bulk work.
std::string runSql(const testsupport::MariaDbServer& server, const std::string& sql, const std::string& database = {},
                   std::chrono::seconds timeout = std::chrono::seconds(900));

bool hasText(const std::string& table);
// The sample table of produto or produto_curto.
std::string sampleOf(const std::string& table);
// CREATE TABLE for one of the tables above (the TEXT column only in the produto* ones).
std::string tableDefinition(const std::string& table);

// The database made afresh with every table empty, and the change log `replicacaodb`.
void createSchema(const testsupport::MariaDbServer& server, const std::string& database);
// `rows` rows in `table` (produto or produto_curto), ids 1..rows: both tables hold the same rows.
void fillTable(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
               unsigned rows);
// The first rows of produto and produto_curto in their sample tables, and in produto_mil.
void fillSamples(const testsupport::MariaDbServer& origin, const std::string& database, unsigned sampleRows,
                 unsigned changeRows);
// The first `rows` rows of produto and produto_curto in their link tables.
void fillLinkTables(const testsupport::MariaDbServer& origin, const std::string& database, unsigned rows);
// `records` insert records for `table`, keys 1..records, in the change log (emptied first).
void fillChangeLog(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
                   unsigned records);

// Rows and CHECKSUM TABLE of a table.
struct TableSum {
    unsigned long long rows = 0;
    std::string checksum;
    bool operator==(const TableSum&) const = default;
};
TableSum tableSum(const testsupport::MariaDbServer& server, const std::string& database, const std::string& table);

// Insert records 1..`records` for `table` in the change log, their keys going round 1..`keys`;
// records already there stay (so the same call puts back those a drain removed).
void fillBacklog(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
                 unsigned records, unsigned keys);

// Bigger buffers than the test servers start with, the same on both servers, so that
// neither side's disk flushing decides the numbers.
void tuneServer(const testsupport::MariaDbServer& server);

}  // namespace bench
