#include "replication/change_log.h"

#include "replication/field_text.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace replication {
namespace {

constexpr const char* kReadQueue = "select * from replicacaodb order by id asc;";
constexpr const char* kRemoveRecord = "delete from replicacaodb where id=:id";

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

}  // namespace

ChangeLog::ChangeLog(db::Connection& origem) : qryEu_(origem, "qryEu"), qryDelete_(origem, "qryDelete") {}

std::vector<ChangeRecord> ChangeLog::read()
{
    qryEu_.setText(kReadQueue);
    qryEu_.open();
    std::vector<ChangeRecord> records;
    if (qryEu_.eof())
        return records;
    // The columns are looked up once the first row is there, in the order the cycle reads them.
    const std::array<size_t, 7> column{
        qryEu_.fieldIndex("tipo"),   qryEu_.fieldIndex("dados"),  qryEu_.fieldIndex("id"),
        qryEu_.fieldIndex("campo2"), qryEu_.fieldIndex("dados2"), qryEu_.fieldIndex("campo"),
        qryEu_.fieldIndex("tabela"),
    };
    auto text = [this](size_t index) { return fieldText(qryEu_.fields()[index], qryEu_.value(index)); };
    for (; !qryEu_.eof(); qryEu_.next()) {
        ChangeRecord record;
        record.acao = text(column[0]);
        record.dado = text(column[1]);
        record.id = text(column[2]);
        record.campo2 = text(column[3]);
        record.dado2 = text(column[4]);
        record.dadoBytes = bytesWithoutText(qryEu_.value(column[1]));
        record.dado2Bytes = bytesWithoutText(qryEu_.value(column[4]));
        record.campo = text(column[5]);
        record.tabela = text(column[6]);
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

}  // namespace replication
