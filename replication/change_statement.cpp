/*
 * Builds the parameterised statements that carry a change record. Table and column names go into
 * the text as quoted identifiers, since a marker cannot stand for a name, while key values travel
 * as parameters.
 */
#include "replication/change_statement.h"

#include "db/db_error.h"
#include "db/sql_text.h"

namespace replication {
namespace {

std::string identifier(const QString& name) { return db::quoteIdentifier(name.toStdString()); }

}  // namespace

// The bytes win whenever they are present, as the text form of such a key would match nothing.
db::Value keyValue(const QString& text, const std::optional<std::string>& bytes)
{
    return bytes ? db::Value::bytes(*bytes, MYSQL_TYPE_BLOB) : db::Value::text(text.toStdString());
}

std::string ChangeStatement::shown() const { return db::withValuesShown(text, parameters); }

ChangeStatement sourceQuery(const ChangeRecord& record)
{
    return {"select * from " + identifier(record.tabela) + " where " + identifier(record.campo) + " = ?",
            {keyValue(record.dado, record.dadoBytes)}};
}

ChangeStatement deleteStatement(const ChangeRecord& record)
{
    // The parameters follow the order of the markers: campo's value, then campo2's.
    return {"delete from " + identifier(record.tabela) + " where " + identifier(record.campo) + " = ? and " +
                identifier(record.campo2) + " = ?",
            {keyValue(record.dado, record.dadoBytes), keyValue(record.dado2, record.dado2Bytes)}};
}

bool isDeleteRecord(const ChangeRecord& record) { return record.acao == QLatin1String("D"); }

bool endsCycle(const std::exception& error)
{
    // The cast gives null for any other exception type, which therefore does not end the cycle.
    const auto* dbError = dynamic_cast<const db::DbError*>(&error);
    return dbError && dbError->endsWork();
}

}  // namespace replication
