/*
 * Rewrites the key texts of a change record into UTC where the key column is a TIMESTAMP, and
 * leaves other texts alone. Each of the record's two column and value pairs is handled separately:
 * the origin's catalogue tells the column's type, which is remembered per table and column, and
 * the origin itself converts the text.
 */
#include "replication/timestamp_key_texts.h"

#include "apply/logged_timestamp.h"
#include "db/prepared_statement.h"
#include "view/side_text.h"

#include <string>
#include <vector>

namespace replication {

ChangeRecord TimestampKeyTexts::inSessionZone(const ChangeRecord& record)
{
    return onOrigin([&] {
        ChangeRecord converted = record;
        // The catalogue is asked last, so a value flagged as bytes or a pair without a column name
        // costs no query.
        if (!record.dadoBytes && !record.campo.isEmpty() && isTimestamp(record.tabela, record.campo))
            converted.dado = inUtc(record.dado);
        if (!record.dado2Bytes && !record.campo2.isEmpty() && isTimestamp(record.tabela, record.campo2))
            converted.dado2 = inUtc(record.dado2);
        return converted;
    });
}

bool TimestampKeyTexts::isTimestamp(const QString& table, const QString& column)
{
    const auto key = std::make_pair(table, column);
    if (const auto found = timestamp_.find(key); found != timestamp_.end())
        return found->second;
    // Catalogue columns that MariaDB and MySQL both have.
    static const std::string query =
        "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"
        " AND COLUMN_NAME = ? AND DATA_TYPE = 'timestamp'";
    std::shared_ptr<db::PreparedStatement> statement = origem_.prepared(query);
    statement->execute({db::Value::text(table.toStdString()), db::Value::text(column.toStdString())});
    std::vector<db::Value> row;
    // A column the catalogue does not list counts 0, and that answer is cached like any other
    // until `forget`.
    const bool timestamp = statement->fetch(row) && row.at(0).plainText() != "0";
    statement->freeResult();
    timestamp_[key] = timestamp;
    return timestamp;
}

QString TimestampKeyTexts::inUtc(const QString& text)
{
    // A text that is no time stays as it was and matches what it matches.
    static const std::string query = "SELECT " + loggedTimestampInUtc("?");
    std::shared_ptr<db::PreparedStatement> statement = origem_.prepared(query);
    statement->execute({db::Value::text(text.toStdString())});
    std::vector<db::Value> row;
    const bool converted = statement->fetch(row) && !row.at(0).isNull();
    // The text is copied out before the result is freed.
    const QString result = converted ? QString::fromStdString(row.at(0).plainText()) : text;
    statement->freeResult();
    return result;
}

}  // namespace replication
