#pragma once

#include "db/connection.h"
#include "consistency/key_chunks.h"
#include "consistency/row_comparison.h"
#include "consistency/session_pair.h"
#include "apply/table_key.h"
#include "consistency/verify_report.h"

#include <chrono>
#include <functional>
#include <string>

namespace replication {

struct VerifyOptions {
    ChunkSizing sizing;
    // How long keys that differ while a change for them waits in the change log may take to be
    // carried by the cycle before they are reported as pending; zero: no waiting.
    std::chrono::milliseconds settle{60000};
    std::chrono::milliseconds pollEvery{200};
    std::size_t shownKeys = 5;
    // Called with the keys about to be compared a second time, right after the change log
    // was read for them: the place where a change must not go unseen (tests make one land).
    std::function<void(const std::vector<KeyValues>&)> beforeSecondComparison;
    // Told once per table, right before the verification starts waiting for the cycle to carry
    // the change-log records of keys that differ: how many keys wait and the longest it waits.
    std::function<void(const std::string& table, std::size_t keys, std::chrono::milliseconds upTo)> beforeWaiting;
};

// Compares one table of the origin with the destination's: chunk by chunk in primary-key
// order, each chunk's sums computed on both servers at once; only a chunk whose sums differ,
// or that follows one that differed, is compared row by row. With further session pairs, as
// many chunks as pairs are compared at once, one on each. Holds no more than those chunks'
// keys, the first keys of each kind and the keys still waiting for the cycle.
//
// While changes flow, a key can differ only because its change has not been carried yet. A
// key is reported as different only when it differed in two comparisons and the change log
// named it neither right before nor right after the second one; a key the log names is
// compared again once the cycle carried those records (until `settle` ends; then it counts
// as pending, not as a difference).
class TableVerifier {
public:
    // Given each chunk's differences as found, for a repair that fixes them at once.
    using ChunkHandler = std::function<void(const TableKey&, const RowDifferences&, TableReport&)>;

    // `reading`: sessions for chunks beside the ones `origem` and `destino` compare, and for
    // the next chunks' boundaries (without a walker, `origem` reads them between chunks); the
    // change log, the keys found and everything else go through those two.
    TableVerifier(db::Connection& origem, db::Connection& destino, VerifyOptions options,
                  const ReadingSessions& reading = {});

    TableReport verify(const std::string& table);
    // Hands every chunk's differences to `handler` instead of reporting them, each compared
    // once more key by key (by equality, not by the chunk's range) right before.
    TableReport verify(const std::string& table, const ChunkHandler& handler);
    // Compares only `keys` of the table, as a verification finds a difference: a key that
    // differs twice and that the change log does not name. The report holds no rows or chunks.
    TableReport recheck(const std::string& table, const std::vector<KeyValues>& keys);

private:
    struct Work;
    Work start(const std::string& table);
    TableReport run(const std::string& table, const ChunkHandler* handler);
    std::vector<std::string> nextConditions(KeyChunks& chunks, const TableKey& key);
    std::vector<RowDifferences> compareChunks(Work& work, const std::vector<std::string>& conditions, bool rowByRow);
    void sortOut(Work& work, const RowDifferences& differences);
    void settle(Work& work);
    RowDifferences compareKeys(Work& work, const std::vector<KeyValues>& keys);
    void confirm(Work& work, const RowDifferences& again, std::vector<KeyValues>& stillNamed);

    db::Connection& origem_;
    db::Connection& destino_;
    VerifyOptions options_;
    SessionPairs pairs_;
    db::Connection* walker_;
};

}  // namespace replication
