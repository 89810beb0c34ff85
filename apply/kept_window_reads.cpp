#include "apply/kept_window_reads.h"

#include "db/db_error.h"

#include <algorithm>

namespace replication {
namespace {

// Statements kept per table and key column: a window's keys take one or two sizes as a log
// drains (full windows, then the last one), so a few cover it; the server holds each one.
constexpr std::size_t kStatementsPerTable = 4;
// Tables whose reads are kept; a cycle seldom carries many, and the set starts afresh beyond.
constexpr std::size_t kKeptTables = 64;

}  // namespace

std::shared_ptr<db::PreparedStatement> KeptWindowReads::run(
    const Shape& shape, const std::vector<db::Value>& parameters,
    const std::function<std::string(const std::vector<std::string>&)>& sqlOf)
{
    retired_.clear();
    auto found = described_.find({shape.table, shape.keyColumn});
    if (found == described_.end())
        return nullptr;
    Described& described = found->second;
    Kept& kept = described.statements[{shape.keys, shape.wholeNumbers}];
    kept.lastUse = ++uses_;
    try {
        if (kept.statement && kept.statement->belongsTo(origem_)) {
            kept.statement->executeStreaming(parameters);
        } else {
            // A statement of an earlier session is never used: it is prepared on this one.
            if (kept.statement)
                retired_.push_back(std::move(kept.statement));
            kept.statement = std::make_shared<db::PreparedStatement>(origem_, sqlOf(described.columns), parameters,
                                                                     db::PreparedStatement::StreamNow{});
            bound(described);
        }
        return kept.statement;
    } catch (const db::DbError& error) {
        if (error.endsWork() || !origem_.connected())
            throw;
        // The table changed under the read (a column it names is gone, the table is gone, its
        // columns are others): a read of every column tells what there is now.
        forget(shape.table, shape.keyColumn);
        return nullptr;
    }
}

bool KeptWindowReads::settle(const std::string& table, const std::string& keyColumn,
                             const std::vector<db::FieldInfo>& fields, bool byKept, bool coversDestination)
{
    if (byKept) {
        if (!coversDestination)
            forget(table, keyColumn);
        return coversDestination;
    }
    // A destination column the origin lacks would leave every kept read short of it: such a
    // table is read with every column at each window.
    if (coversDestination)
        keep(table, keyColumn, fields);
    else
        forget(table, keyColumn);
    return true;
}

void KeptWindowReads::keep(const std::string& table, const std::string& keyColumn,
                           const std::vector<db::FieldInfo>& fields)
{
    std::vector<std::string> columns;
    for (const db::FieldInfo& field : fields)
        columns.push_back(field.name);
    if (described_.size() >= kKeptTables && !described_.count({table, keyColumn})) {
        for (auto& entry : described_)
            retire(entry.second);
        described_.clear();
    }
    Described& described = described_[{table, keyColumn}];
    if (described.columns != columns) {
        retire(described);
        described.columns = std::move(columns);
    }
}

void KeptWindowReads::forget(const std::string& table, const std::string& keyColumn)
{
    auto found = described_.find({table, keyColumn});
    if (found == described_.end())
        return;
    retire(found->second);
    described_.erase(found);
}

void KeptWindowReads::retire(Described& described)
{
    for (auto& entry : described.statements)
        if (entry.second.statement)
            retired_.push_back(std::move(entry.second.statement));
    described.statements.clear();
}

void KeptWindowReads::bound(Described& described)
{
    while (described.statements.size() > kStatementsPerTable) {
        auto oldest =
            std::min_element(described.statements.begin(), described.statements.end(),
                             [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        if (oldest->second.statement)
            retired_.push_back(std::move(oldest->second.statement));
        described.statements.erase(oldest);
    }
}

}  // namespace replication
