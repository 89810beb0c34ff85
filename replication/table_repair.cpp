#include "replication/table_repair.h"

#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "db/statement.h"

namespace replication {
namespace {

constexpr std::size_t kKeysPerStatement = 500;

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
                         std::function<void()> confirmRole)
    : origem_(origem),
      destino_(destino),
      options_(options),
      confirmRole_(std::move(confirmRole)),
      rowCopy_(origem, destino)
{}

TableReport TableRepair::repair(const std::string& table)
{
    TableVerifier verifier(origem_, destino_, options_);
    TableReport written = verifier.verify(table, [&](const TableKey& key, const RowDifferences& differences,
                                                     TableReport& report) { fix(table, key, differences, report); });
    // The cycle waits for the role this repair holds, so there is nothing to wait for: keys
    // whose change is still in the log are reported as pending.
    VerifyOptions after = options_;
    after.settle = std::chrono::milliseconds(0);
    TableReport report = TableVerifier(origem_, destino_, after).verify(table);
    report.inserted = written.inserted;
    report.updated = written.updated;
    report.deleted = written.deleted;
    return report;
}

void TableRepair::fix(const std::string& table, const TableKey& key, const RowDifferences& differences,
                      TableReport& report)
{
    confirmRole_();
    // Extra rows go first: under a case-insensitive key, 'ABC' on the destination must be gone
    // before the origin's 'abc' can be inserted.
    inParts(differences.extra, [&](const std::vector<KeyValues>& keys) {
        db::Statement remove(destino_, "qryReparo");
        remove.setText("DELETE FROM " + db::quoteIdentifier(table) + " WHERE " + keyListCondition(key, keys));
        report.deleted += remove.execute();
    });
    auto copy = [&](const std::vector<KeyValues>& keys, RowCopy::Mode mode) {
        const std::string sql = "SELECT * FROM " + db::quoteIdentifier(table) + " WHERE " + keyListCondition(key, keys);
        return rowCopy_.run({table, sql, {}}, table, mode).rowsWritten;
    };
    inParts(differences.missing,
            [&](const std::vector<KeyValues>& keys) { report.inserted += copy(keys, RowCopy::Mode::Append); });
    inParts(differences.different,
            [&](const std::vector<KeyValues>& keys) { report.updated += copy(keys, RowCopy::Mode::Update); });
}

}  // namespace replication
