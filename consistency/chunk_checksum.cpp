#include "consistency/chunk_checksum.h"

#include "db/pending_query.h"
#include "db/sql_text.h"

#include <memory>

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
    // Each row's fingerprint folded to 32 bits by CRC32 (the fingerprint is already a hash,
    // so this adds no pattern: a CRC32 of the rows' own text would, and the XOR of two rows
    // changed alike, a letter's case in the same place, would cancel out). BIT_XOR of whole
    // numbers is cheaper than anything that takes the hex digits apart, gives 0 for no rows,
    // and within one side no two rows have the same fingerprint (the key is in it).
    return "SELECT COUNT(*), BIT_XOR(CRC32(" + rowHash + ")) FROM " + db::quoteIdentifier(table) + " WHERE " +
           condition;
}

std::vector<ChunkSums> chunkSums(const SessionPairs& pairs, const std::vector<std::string>& sqls)
{
    std::vector<std::unique_ptr<db::PendingQuery>> sent;
    for (std::size_t i = 0; i < sqls.size(); ++i) {
        sent.push_back(std::make_unique<db::PendingQuery>(*pairs.at(i).origem, sqls[i]));
        sent.push_back(std::make_unique<db::PendingQuery>(*pairs.at(i).destino, sqls[i]));
    }
    std::vector<ChunkSums> sums(sqls.size());
    for (std::size_t i = 0; i < sqls.size(); ++i) {
        sums[i].origin = sumOf(*sent[2 * i]);
        sums[i].destination = sumOf(*sent[2 * i + 1]);
    }
    return sums;
}

}  // namespace replication
