#include "service/state_file.h"

#include "service/atomic_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <stdexcept>
#include <string_view>

namespace service {
namespace {

constexpr qint64 kLargestStateFile = 16 * 1024 * 1024;

// A state file written by this program: a JSON object with the keys every state has.
bool isStateText(std::string_view content)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    return document.isObject() && document.object().contains("taken_at") &&
           document.object().contains("changes_carried");
}

}  // namespace

void writeStateFile(const std::filesystem::path& path, const replication::ReplicationState& state)
{
    writeFileAtomically(path, QJsonDocument(replication::toJson(state)).toJson(QJsonDocument::Indented),
                        {"the state file", 0640, isStateText});
}

replication::ReplicationState readStateFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to read the state file " + path.string() + ": " +
                                 file.errorString().toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kLargestStateFile), &error);
    if (!document.isObject())
        throw std::runtime_error("The state file " + path.string() +
                                 " holds no state: " + error.errorString().toStdString());
    return replication::stateFromJson(document.object());
}

}  // namespace service
