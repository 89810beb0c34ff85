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

ChangeLog::ChangeLog(db::Connection& origem) : qryEu_(origem, "qryEu"), qryDelete_(origem, "qryDelete") {}

std::vector<ChangeRecord> ChangeLog::read()
{
    qryEu_.setText(kReadQueue);
    qryEu_.open();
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

}  // namespace replication
