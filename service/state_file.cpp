#include "service/state_file.h"

#include "service/atomic_file.h"
#include "settings/regular_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <string_view>

namespace service {
namespace {

constexpr std::size_t kLargestStateFile = 16 * 1024 * 1024;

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
    // Opened without waiting, and read only when it is a regular file of a bounded size: a
    // FIFO or a device at the path must not hold `--status` forever.
    const settings::RegularFileReading reading = settings::readRegularFile(path, kLargestStateFile);
    if (!reading.content)
        throw std::runtime_error("Unable to read the state file " + path.string() + ": " +
                                 (reading.missing ? std::generic_category().message(ENOENT) : reading.refusal));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reading.content->data(), static_cast<qsizetype>(reading.content->size())), &error);
    if (!document.isObject())
        throw std::runtime_error("The state file " + path.string() +
                                 " holds no state: " + error.errorString().toStdString());
    return replication::stateFromJson(document.object());
}

}  // namespace service
