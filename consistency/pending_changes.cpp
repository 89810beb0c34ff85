/*
 * Tells which keys of one table still have changes waiting in `replicacaodb`, and waits for those
 * changes to go. The constructor works out which key columns are timestamps, read() loads the
 * table's records into memory, and names() and lastNaming() match keys against that copy without
 * asking the server. awaitCarried() queries the origin directly and leaves the copy alone, so
 * read() must run again before the matching reflects what was carried.
 */
#include "consistency/pending_changes.h"

#include "apply/logged_timestamp.h"
#include "db/statement.h"
#include "text/names.h"

#include <regex>
#include <thread>

namespace replication {
namespace {

// The digits after the seconds of a TIMESTAMP column ("timestamp(3)": 3); nothing for a
// column of any other type.
std::optional<int> timestampDigits(const std::string& declaredType)
{
    // Anchored at the start only, so anything after the type is ignored: "timestamp(3)" gives 3, a
    // bare "timestamp" gives 0, "datetime(3)" gives nothing.
    static const std::regex timestamp("^timestamp(\\(([0-6])\\))?", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(declaredType, match, timestamp))
        return std::nullopt;
    return match[2].matched ? std::stoi(match[2].str()) : 0;
}

}  // namespace

PendingChanges::PendingChanges(db::Connection& origem, std::string table, TableKey key, const TableStructure& origin)
    : origem_(origem), table_(std::move(table)), key_(std::move(key))
{
    // One entry per key column, in key order, even for a column that is not found: read() relies
    // on the positions.
    for (const std::string& name : key_.columns) {
        std::optional<int> digits;
        for (const ColumnDefinition& column : origin.columns)
            if (text::sameName(column.name, name))
                digits = timestampDigits(column.type);
        timestampDigits_.push_back(digits);
    }
}

void PendingChanges::read()
{
    // Each record's `dados` also as the instant it names in UTC, once per key column: with
    // that column's fraction digits for a TIMESTAMP, NULL for any other.
    std::string converted;
    // The NULL keeps the place of a column that needs no conversion, so key column i is at result
    // column 3 + i.
    for (const std::optional<int>& digits : timestampDigits_)
        converted += ", " + (digits ? loggedTimestampInUtc("dados", *digits) : std::string("NULL"));
    db::Statement query(origem_, "qryPendentes");
    query.setText("SELECT id, campo, dados" + converted + " FROM replicacaodb WHERE tabela = :tabela");
    query.setParam("tabela", db::Value::text(table_));
    records_.clear();
    for (query.open(); !query.eof(); query.next()) {
        Record record{std::stoull(query.value(0).plainText()), std::nullopt, query.value(2).plainText()};
        const std::string campo = query.value(1).plainText();
        for (std::size_t i = 0; i < key_.columns.size(); ++i)
            if (text::sameName(key_.columns[i], campo))
                record.keyColumn = i;
        if (record.keyColumn) {
            // A text that is no time stays as logged and matches what it matches.
            const db::Value inUtc = query.value(3 + *record.keyColumn);
            if (!inUtc.isNull())
                record.dados = inUtc.plainText();
        }
        records_.push_back(std::move(record));
    }
}

bool PendingChanges::names(const KeyValues& key) const { return lastNaming({key}).has_value(); }

std::optional<std::uint64_t> PendingChanges::lastNaming(const std::vector<KeyValues>& keys) const
{
    std::optional<std::uint64_t> last;
    for (const Record& record : records_) {
        for (const KeyValues& key : keys) {
            // One named key is enough for a record to count, and with no keys given nothing is
            // named.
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
        // Gives up once the next check would fall past the deadline, so false can come up to one
        // `every` early: with 300 ms left and an interval of 500 ms it returns without sleeping.
        // The count still runs at least once.
        if (std::chrono::steady_clock::now() + every > deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace replication
