#include "replication/change_log.h"

#include "apply/field_text.h"
#include "db/prepared_statement.h"
#include "db/statement_packet.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace replication {
namespace {

constexpr const char* kReadQueue = "select * from replicacaodb order by id asc;";
constexpr const char* kRemoveRecord = "delete from replicacaodb where id=:id";

// A window ends at the highest of the next ids, so records that share an `id` stay
// together and a record removed meanwhile only makes the window shorter. The first also
// notes the highest `id` of the log, where the walk ends. Each window's end is kept in one of
// two variables in turn, so that no statement reads a variable it assigns: the server takes a
// variable assigned by an earlier statement as a constant and reads only the window's own
// stretch of the index, where one assigned in the same statement would make it read the index
// from its start at every window. A window's bounds and its records go in one text, as two
// statements, so this holds there too.
std::string endOf(std::size_t window) { return "@replicador_fim" + std::to_string(window % 2); }

std::string firstBounds(std::size_t records)
{
    return "set @replicador_ate = (select max(id) from replicacaodb), " + endOf(0) +
           " = (select max(id) from (select id from replicacaodb order by id asc limit " + std::to_string(records) +
           ") as janela)";
}

std::string nextBounds(std::size_t window, std::size_t records)
{
    return "set " + endOf(window) + " = (select max(id) from (select id from replicacaodb where id > " +
           endOf(window - 1) + " and id <= @replicador_ate order by id asc limit " + std::to_string(records) +
           ") as janela)";
}

std::string windowRecords(std::size_t window)
{
    const std::string after = window == 0 ? std::string() : "id > " + endOf(window - 1) + " and ";
    return "select * from replicacaodb where " + after + "id <= " + endOf(window) + " order by id asc;";
}

// The delete of exactly these records with their ids in its text, when every id is written in
// ASCII digits alone: each goes as a quoted literal, which the server compares with the column
// as it does the text parameter of the bound delete, whatever the column's type. Any other id
// goes bound, as no outside text may travel in a statement's text.
std::optional<std::string> removalText(const std::vector<QString>& ids)
{
    std::string sql = "delete from replicacaodb where id in (";
    for (const QString& id : ids) {
        if (id.isEmpty() || !std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        sql += (sql.back() == '(' ? "'" : ", '") + id.toStdString() + "'";
    }
    return sql + ")";
}

// The value's bytes when they are not valid UTF-8, and so have no text form.
std::optional<std::string> bytesWithoutText(const db::Value& value)
{
    if (value.isNull())
        return std::nullopt;
    const std::string& bytes = value.bytesValue();
    const QByteArray again = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    if (again.size() == static_cast<qsizetype>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), again.begin()))
        return std::nullopt;
    return bytes;
}

// The seven columns the program reads, in the order it reads them, and where each goes.
struct Column {
    const char* name;
    QString ChangeRecord::*text;
    std::optional<std::string> ChangeRecord::*bytes;  // a key value's bytes without text form
};
constexpr std::array<Column, 7> kColumns{{
    {"tipo", &ChangeRecord::acao, nullptr},
    {"dados", &ChangeRecord::dado, &ChangeRecord::dadoBytes},
    {"id", &ChangeRecord::id, nullptr},
    {"campo2", &ChangeRecord::campo2, nullptr},
    {"dados2", &ChangeRecord::dado2, &ChangeRecord::dado2Bytes},
    {"campo", &ChangeRecord::campo, nullptr},
    {"tabela", &ChangeRecord::tabela, nullptr},
}};

}  // namespace

ChangeLog::ChangeLog(db::Connection& origem) : origem_(origem), qryEu_(origem, "qryEu"), qryDelete_(origem, "qryDelete")
{}

std::vector<ChangeRecord> ChangeLog::read()
{
    qryEu_.setText(kReadQueue);
    qryEu_.open();
    return readRecords();
}

ChangeLogWindows ChangeLog::windows() { return ChangeLogWindows(*this); }

std::vector<ChangeRecord> ChangeLog::readWindow(std::size_t window)
{
    const std::size_t records = std::max<std::size_t>(windowSize_, 1);
    // The previous window's carried records go first: they all lie before this window's bounds.
    std::vector<std::string> before = takeRemoval();
    before.push_back(window == 0 ? firstBounds(records) : nextBounds(window, records));
    qryEu_.setText(windowRecords(window));
    qryEu_.openAfter(before);
    return readRecords();
}

std::vector<ChangeRecord> ChangeLog::readRecords()
{
    std::vector<ChangeRecord> records;
    if (qryEu_.eof())
        return records;
    // The columns are looked up once the first row is there, in the order the cycle reads them.
    std::array<size_t, kColumns.size()> index{};
    for (size_t i = 0; i < kColumns.size(); ++i)
        index[i] = qryEu_.fieldIndex(kColumns[i].name);
    for (; !qryEu_.eof(); qryEu_.next()) {
        ChangeRecord record;
        for (size_t i = 0; i < kColumns.size(); ++i) {
            const db::Value& value = qryEu_.value(index[i]);
            record.*kColumns[i].text = fieldText(qryEu_.fields()[index[i]], value);
            if (kColumns[i].bytes)
                record.*kColumns[i].bytes = bytesWithoutText(value);
        }
        records.push_back(std::move(record));
    }
    qryEu_.close();
    return records;
}

void ChangeLog::remove(const QString& id)
{
    qryDelete_.setText(kRemoveRecord);
    qryDelete_.setParam("id", db::Value::text(id.toStdString()));
    qryDelete_.execute();
}

void ChangeLog::remove(const std::vector<QString>& ids)
{
    if (ids.empty())
        return;
    std::string sql = "delete from replicacaodb where id in (";
    std::vector<db::Value> parameters;
    for (const QString& id : ids) {
        sql += parameters.empty() ? "?" : ", ?";
        parameters.push_back(db::Value::text(id.toStdString()));
    }
    // Prepared and run in one round trip where the server takes that.
    db::PreparedStatement(origem_, sql + ")", parameters, db::PreparedStatement::StreamNow{});
}

void ChangeLog::removeWithNextRead(const std::vector<QString>& ids)
{
    if (carried_.empty())
        carriedFrom_ = origem_.configuration();
    carried_.insert(carried_.end(), ids.begin(), ids.end());
}

std::vector<std::string> ChangeLog::takeRemoval()
{
    // Taken before it is sent: a delete that fails ends the walk, and its records stay in the
    // log, to be carried again.
    const std::vector<QString> ids = std::exchange(carried_, {});
    if (ids.empty() || origem_.configuration() != carriedFrom_)
        return {};
    if (std::optional<std::string> text = removalText(ids))
        return {std::move(*text)};
    remove(ids);
    return {};
}

void ChangeLog::removeCarriedNow() { db::runStatements(origem_, takeRemoval()); }

std::vector<ChangeRecord> ChangeLogWindows::next()
{
    if (ended_)
        return {};
    std::vector<ChangeRecord> window = log_.readWindow(windows_++);
    // A window shorter than the size was the last one of the noted log: the ids after it
    // came later (or were removed meanwhile) and wait for the next cycle.
    ended_ = window.size() < std::max<std::size_t>(log_.windowSize_, 1);
    return window;
}

}  // namespace replication
