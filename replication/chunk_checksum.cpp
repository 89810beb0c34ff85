#include "replication/chunk_checksum.h"

#include "db/pending_query.h"
#include "db/sql_text.h"

namespace replication {
namespace {

ChunkSum sumOf(db::PendingQuery& query)
{
    const auto row = query.firstRow();
    ChunkSum sum;
    if (!row || row->size() < 2)
        return sum;
    sum.rows = std::stoull(row->at(0).value_or("0"));
    sum.sum = row->at(1).value_or("0");
    return sum;
}

}  // namespace

std::string chunkSumQuery(const std::string& table, const std::string& rowHash, const std::string& condition)
{
    // CONV gives the 64 bits as decimal digits, CAST makes them a number, and SUM over
    // unsigned whole numbers is exact (a DECIMAL), however many rows there are.
    return "SELECT COUNT(*), COALESCE(SUM(CAST(CONV(SUBSTRING(" + rowHash +
           ", 1, 16), 16, 10) AS UNSIGNED)), 0) FROM " + db::quoteIdentifier(table) + " WHERE " + condition;
}

ChunkSums chunkSums(db::Connection& origem, db::Connection& destino, const std::string& sql)
{
    db::PendingQuery onOrigin(origem, sql);
    db::PendingQuery onDestination(destino, sql);
    ChunkSums sums;
    sums.origin = sumOf(onOrigin);
    sums.destination = sumOf(onDestination);
    return sums;
}

}  // namespace replication
