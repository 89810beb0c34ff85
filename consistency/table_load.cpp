#include "consistency/table_load.h"

#include "db/sql_text.h"
#include "consistency/chunk_transaction.h"
#include "consistency/gated_destination.h"
#include "consistency/load_position.h"
#include "apply/table_key.h"
#include "apply/table_structure.h"
#include "view/side_text.h"

#include <algorithm>

namespace replication {
namespace {

constexpr const char* kLoadTag = "[Replicador][Load]";

}  // namespace

TableLoad::TableLoad(db::Connection& origem, db::Connection& destino, ChunkSizing sizing,
                     std::function<void()> confirmRole)
    : origem_(origem),
      destino_(destino),
      sizing_(sizing),
      confirmRole_(std::move(confirmRole)),
      rowCopy_(origem, destino)
{}

TableReport TableLoad::load(const std::string& table)
{
    // The origin's table missing or without a key is the origin's failure.
    const TableKey key = onOrigin([&] { return tableKey(table, readTableStructure(origem_, table)); });
    GatedDestination destination(destino_, confirmRole_, fence_);
    LoadPosition position(destino_);
    position.prepare();
    std::optional<LoadProgress> progress = position.read(table);
    // A position without its table (dropped since) describes rows that are gone: start over.
    if (progress && !tableDefinitionText(destino_, table))
        progress.reset();
    TableReport report;
    report.table = table;
    LoadProgress done = progress.value_or(LoadProgress{});
    report.resumedAfter = done.rows;
    report.resumed = progress.has_value();
    KeyChunks chunks(origem_, table, key, sizing_, progress ? std::optional<KeyValues>(progress->after) : std::nullopt);
    const std::string columns = keyColumnList(key);
    while (const auto range = chunks.next()) {
        const auto started = std::chrono::steady_clock::now();
        destination.confirm();
        const std::string sql = "SELECT * FROM " + db::quoteIdentifier(table) + " WHERE " +
                                keyRangeCondition(key, range->after, range->upTo) + " ORDER BY " + columns;
        // The first chunk may create the table, which commits the transaction: the row copy
        // opens it (and its fence) again before the rows.
        ChunkTransaction transaction(destination);
        const std::uint64_t session = destino_.session();
        const RowCopy::WritingIn writingIn(rowCopy_, transaction.transaction());
        const RowCopy::Result copied = rowCopy_.run({table, sql, {}, std::nullopt}, table, RowCopy::Mode::Append);
        // A session opened anew in the middle lost the transaction's rows with the old one:
        // the position must not claim them.
        if (destino_.session() != session)
            throw db::DbError(std::string(kLoadTag) + " The destination's session was lost during a chunk of " + table);
        // Of the rows read, those the destination took are copied; the others were there and kept.
        const std::uint64_t written = std::min(copied.rowsRead, copied.rowsWritten);
        done.rows += copied.rowsRead;
        report.copied += written;
        report.kept += copied.rowsRead - written;
        ++report.chunks;
        if (range->upTo) {
            done.after = *range->upTo;
            position.save(table, done);
        } else {
            position.clear(table);
        }
        transaction.commit();
        chunks.took(std::chrono::steady_clock::now() - started);
    }
    return report;
}

}  // namespace replication
