#pragma once

#include <QString>

#include <optional>
#include <string>

namespace replication {

// One row of the change log `replicacaodb`, every column read as text.
struct ChangeRecord {
    QString tabela;  // table the change belongs to
    QString campo;   // first key column
    QString acao;    // column `tipo`: "D" delete, "U" update, anything else insert
    QString dado;    // column `dados`: value of `campo`
    QString id;      // identifies the record; removed by it after applying
    QString campo2;  // second column (deletes only)
    QString dado2;   // column `dados2`: value of `campo2`
    // The exact bytes of `dados` / `dados2` when they are not text (a binary key): their
    // text form would match nothing, so the bytes travel as they are. Empty for text.
    std::optional<std::string> dadoBytes;
    std::optional<std::string> dado2Bytes;
};

}  // namespace replication
