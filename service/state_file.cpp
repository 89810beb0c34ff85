/*
 * Saves the replication state as indented JSON and reads it back, leaving the conversion of the
 * fields to toJson and stateFromJson.
 */
#include "service/state_file.h"

#include "service/atomic_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace service {
namespace {
// Bounds the memory a reader spends on the file: 16777216 bytes. A longer file is cut there, and
// JSON cut short does not parse, so readStateFile throws.
constexpr qint64 kLargestStateFile = 16 * 1024 * 1024;
}  // namespace

void writeStateFile(const std::filesystem::path& path, const replication::ReplicationState& state)
{
    writeFileAtomically(path, QJsonDocument(replication::toJson(state)).toJson(QJsonDocument::Indented), 0640);
}

replication::ReplicationState readStateFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to read the state file " + path.string() + ": " +
                                 file.errorString().toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kLargestStateFile), &error);
    // Covers both text that does not parse and valid JSON whose top level is not an object, such
    // as an array.
    if (!document.isObject())
        throw std::runtime_error("The state file " + path.string() +
                                 " holds no state: " + error.errorString().toStdString());
    return replication::stateFromJson(document.object());
}

}  // namespace service
