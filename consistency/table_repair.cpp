#include "consistency/table_repair.h"

#include "consistency/chunk_transaction.h"
#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "db/statement.h"

namespace replication {
namespace {

constexpr std::size_t kKeysPerStatement = 500;
// Past this many written keys they are not held for the check afterwards: the table is
// verified whole again instead, and memory stays bounded.
constexpr std::size_t kKeptKeys = 100000;

template <typename Step>
void inParts(const std::vector<KeyValues>& keys, Step step)
{
    for (std::size_t from = 0; from < keys.size(); from += kKeysPerStatement)
        step(std::vector<KeyValues>(
            keys.begin() + static_cast<std::ptrdiff_t>(from),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), from + kKeysPerStatement))));
}

}  // namespace

TableRepair::TableRepair(db::Connection& origem, db::Connection& destino, VerifyOptions options,
                         std::function<void()> confirmRole, ReadingSessions reading)
    : origem_(origem),
      destino_(destino),
      options_(options),
      confirmRole_(std::move(confirmRole)),
      reading_(std::move(reading)),
      rowCopy_(origem, destino)
{}

TableReport TableRepair::repair(const std::string& table)
{
    written_.clear();
    GatedDestination destination(destino_, confirmRole_, fence_);
    TableVerifier verifier(origem_, destino_, options_, reading_);
    const TableReport first =
        verifier.verify(table, [&](const TableKey& key, const RowDifferences& differences, TableReport& report) {
            fix(destination, table, key, differences, report);
        });
    // The cycle waits for the role this repair holds, so there is nothing to wait for: keys
    // whose change is still in the log are reported as pending.
    VerifyOptions after = options_;
    after.settle = std::chrono::milliseconds(0);
    TableVerifier checker(origem_, destino_, after, reading_);
    if (written_.size() > kKeptKeys || (!written_.empty() && referencesItself(table))) {
        TableReport report = checker.verify(table);
        report.inserted = first.inserted;
        report.updated = first.updated;
        report.deleted = first.deleted;
        return report;
    }
    TableReport report = checker.recheck(table, written_);
    report.rows = first.rows;
    report.destinationRows = first.destinationRows + first.inserted - std::min(first.deleted, first.destinationRows);
    report.chunks = first.chunks;
    report.inserted = first.inserted;
    report.updated = first.updated;
    report.deleted = first.deleted;
    return report;
}

bool TableRepair::referencesItself(const std::string& table)
{
    // Both servers keep foreign keys in this catalogue table, with these columns.
    db::Statement query(destino_, "qryReparo");
    query.setText(
        "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE()"
        " AND TABLE_NAME = :tabela AND REFERENCED_TABLE_NAME = :tabela");
    query.setParam("tabela", db::Value::text(table));
    query.open();
    return query.value(0).plainText() != "0";
}

void TableRepair::fix(GatedDestination& destination, const std::string& table, const TableKey& key,
                      const RowDifferences& differences, TableReport& report)
{
    // The chunk's deletes and writes land together or not at all: a repair whose role lapsed
    // in the middle must not leave the deletes behind.
    ChunkTransaction transaction(destination);
    const RowCopy::WritingIn writingIn(rowCopy_, transaction.transaction());
    // Extra rows go first: under a case-insensitive key, 'ABC' on the destination must be gone
    // before the origin's 'abc' can be inserted.
    inParts(differences.extra, [&](const std::vector<KeyValues>& keys) {
        db::Statement remove(destino_, "qryReparo");
        remove.setText("DELETE FROM " + db::quoteIdentifier(table) + " WHERE " + keyListCondition(key, keys));
        report.deleted += remove.execute();
    });
    auto copy = [&](const std::vector<KeyValues>& keys, RowCopy::Mode mode) {
        const std::string sql = "SELECT * FROM " + db::quoteIdentifier(table) + " WHERE " + keyListCondition(key, keys);
        return rowCopy_.run({table, sql, {}, std::nullopt}, table, mode).rowsWritten;
    };
    for (auto list : {&RowDifferences::extra, &RowDifferences::missing, &RowDifferences::different}) {
        if (written_.size() <= kKeptKeys)
            written_.insert(written_.end(), (differences.*list).begin(), (differences.*list).end());
    }
    inParts(differences.missing,
            [&](const std::vector<KeyValues>& keys) { report.inserted += copy(keys, RowCopy::Mode::Append); });
    inParts(differences.different,
            [&](const std::vector<KeyValues>& keys) { report.updated += copy(keys, RowCopy::Mode::Update); });
    transaction.commit();
}

}  // namespace replication
