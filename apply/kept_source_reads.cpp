#include "apply/kept_source_reads.h"

#include "db/db_error.h"
#include "db/sql_text.h"

namespace replication {
namespace {

// SELECT of the columns `fields` names from `table`, by `keyColumn`.
std::string namedColumnsRead(const std::string& table, const std::string& keyColumn,
                             const std::vector<db::FieldInfo>& fields)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + db::quoteIdentifier(fields[i].name);
    return sql + " FROM " + db::quoteIdentifier(table) + " WHERE " + db::quoteIdentifier(keyColumn) + " = ?";
}

}  // namespace

std::shared_ptr<db::PreparedStatement> KeptSourceReads::prepared(Kept& kept)
{
    if (!kept.statement || !kept.statement->belongsTo(origem_))
        kept.statement = std::make_shared<db::PreparedStatement>(origem_, kept.sql);
    return kept.statement;
}

std::shared_ptr<db::PreparedStatement> KeptSourceReads::run(const std::string& table, const std::string& keyColumn,
                                                            const db::Value& key)
{
    retired_.clear();
    auto found = kept_.find({table, keyColumn});
    if (found == kept_.end())
        return nullptr;
    try {
        std::shared_ptr<db::PreparedStatement> statement = prepared(found->second);
        statement->executeStreaming({key});
        return statement;
    } catch (const db::DbError& error) {
        if (error.endsWork() || !origem_.connected())
            throw;
        // The table changed under the read (a column it names is gone, the table is gone):
        // a read of every column tells what there is now, or the error the change gets.
        kept_.erase(found);
        return nullptr;
    }
}

void KeptSourceReads::retire(Kept& kept)
{
    if (kept.statement)
        retired_.push_back(std::move(kept.statement));
}

void KeptSourceReads::keep(const std::string& table, const std::string& keyColumn,
                           const std::vector<db::FieldInfo>& fields)
{
    constexpr size_t kKeptTables = 64;
    if (kept_.size() >= kKeptTables && !kept_.count({table, keyColumn})) {
        for (auto& entry : kept_)  // a cycle seldom carries many tables; start the set afresh
            retire(entry.second);
        kept_.clear();
    }
    const std::string sql = namedColumnsRead(table, keyColumn, fields);
    Kept& kept = kept_[{table, keyColumn}];
    if (kept.sql != sql) {
        retire(kept);
        kept.sql = sql;
    }
}

void KeptSourceReads::forget(const std::string& table, const std::string& keyColumn)
{
    auto found = kept_.find({table, keyColumn});
    if (found == kept_.end())
        return;
    retire(found->second);
    kept_.erase(found);
}

}  // namespace replication
