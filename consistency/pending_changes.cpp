#include "consistency/pending_changes.h"

#include "db/statement.h"
#include "text/names.h"

#include <thread>

namespace replication {

PendingChanges::PendingChanges(db::Connection& origem, std::string table, TableKey key)
    : origem_(origem), table_(std::move(table)), key_(std::move(key))
{}

void PendingChanges::read()
{
    db::Statement query(origem_, "qryPendentes");
    query.setText("SELECT id, campo, dados FROM replicacaodb WHERE tabela = :tabela");
    query.setParam("tabela", db::Value::text(table_));
    records_.clear();
    for (query.open(); !query.eof(); query.next()) {
        Record record{std::stoull(query.value(0).plainText()), std::nullopt, query.value(2).plainText()};
        const std::string campo = query.value(1).plainText();
        for (std::size_t i = 0; i < key_.columns.size(); ++i)
            if (text::sameName(key_.columns[i], campo))
                record.keyColumn = i;
        records_.push_back(std::move(record));
    }
}

bool PendingChanges::names(const KeyValues& key) const { return lastNaming({key}).has_value(); }

std::optional<std::uint64_t> PendingChanges::lastNaming(const std::vector<KeyValues>& keys) const
{
    std::optional<std::uint64_t> last;
    for (const Record& record : records_) {
        for (const KeyValues& key : keys) {
            if (!record.keyColumn || key.at(*record.keyColumn) == record.dados) {
                last = std::max(last.value_or(0), record.id);
                break;
            }
        }
    }
    return last;
}

bool PendingChanges::awaitCarried(std::uint64_t lastId, std::chrono::steady_clock::time_point deadline,
                                  std::chrono::milliseconds every) const
{
    db::Statement query(origem_, "qryPendentes");
    query.setText("SELECT COUNT(*) FROM replicacaodb WHERE tabela = :tabela AND id <= :id");
    query.setParam("tabela", db::Value::text(table_));
    query.setParam("id", db::Value::unsignedInteger(lastId));
    for (;;) {
        query.open();
        const bool carried = query.value(0).plainText() == "0";
        query.close();
        if (carried)
            return true;
        if (std::chrono::steady_clock::now() + every > deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace replication
