/*
 * Converts a replication state to a JSON object and back. Both directions rest on small paired
 * helpers for moments, counts, flags, roles and failing records, so a key or form changed in one
 * must change in its partner. Values that are not known are written as null and read back as
 * unset. Reading reports no error: a field that is missing or of the wrong type gets a default,
 * and the state is returned all the same.
 */
#include "health/replication_state.h"

#include "text/visible_line.h"

#include <QJsonArray>
#include <QJsonValue>

namespace replication {
namespace {

// Moments travel in UTC with milliseconds, so that any reader compares them alike.
QJsonValue moment(const QDateTime& at)
{
    // An invalid time becomes null. For example, 12:00:00.250 at three hours behind UTC is written
    // as 15:00:00.250 with a Z.
    return at.isValid() ? QJsonValue(at.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

QDateTime momentFrom(const QJsonValue& value)
{
    // Null, a missing key and text that is not a date all end as an invalid QDateTime, which the
    // health checks test with isValid().
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

// A text a server or a record gave, in the form every output shows it, before it is
// encoded: a reader of the JSON gets no control, separator or invisible character back
// from it, and one forged text stays within the bound.
QString shown(const QString& text) { return text::visibleLine(text); }
// Converted to a QString only after cleaning. The change is one way: reading back gives the
// cleaned text, not the original.
QString shown(const std::string& text) { return QString::fromStdString(text::visibleLine(text)); }

QJsonValue count(std::uint64_t value) { return QJsonValue(static_cast<qint64>(value)); }

std::uint64_t countFrom(const QJsonValue& value)
{
    // toInteger falls back to 0 for anything but a whole number, and a negative one is also turned
    // into 0, since the cast to unsigned would make it huge: -1 would become 18446744073709551615.
    const qint64 number = value.toInteger(0);
    return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

QJsonObject roleJson(const RoleHolder& role)
{
    // The remaining time is stored as a plain number of seconds, measured when the role was read,
    // and does not shrink as the file ages.
    return {{"host", shown(role.host)},
            {"program", shown(role.program)},
            {"pid", static_cast<qint64>(role.pid)},
            {"since", moment(role.since)},
            {"mine", role.mine},
            {"expires_in_seconds", static_cast<qint64>(role.expiresIn.count())}};
}

// Three states are kept apart: true, false, and null for not known. Writing false for an unset
// flag would claim something nobody found out.
QJsonValue flag(const std::optional<bool>& value) { return value ? QJsonValue(*value) : QJsonValue(); }

std::optional<bool> flagFrom(const QJsonValue& value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

RoleHolder roleFrom(const QJsonObject& json)
{
    // Filled by position, so the order must follow the members of RoleHolder. The last member is
    // not carried in the JSON and starts empty. A missing host reads as an empty one, which
    // judgeRole takes as no holder.
    return {json.value("host").toString().toStdString(),
            json.value("program").toString().toStdString(),
            json.value("pid").toInteger(0),
            momentFrom(json.value("since")),
            json.value("mine").toBool(),
            std::chrono::seconds(json.value("expires_in_seconds").toInteger(0)),
            {}};
}

QJsonObject failingJson(const FailingRecord& record)
{
    return {{"id", shown(record.id)},
            {"table", shown(record.tabela)},
            {"error", shown(record.error)},
            {"cycles", record.cycles},
            {"first_failure", moment(record.firstFailure)}};
}

FailingRecord failingFrom(const QJsonObject& json)
{
    FailingRecord record;
    record.id = json.value("id").toString();
    record.tabela = json.value("table").toString();
    record.error = json.value("error").toString();
    // A count that is missing or not a number reads as 0.
    record.cycles = json.value("cycles").toInt();
    record.firstFailure = momentFrom(json.value("first_failure"));
    return record;
}

}  // namespace

QJsonObject toJson(const ReplicationState& state)
{
    // Built first, in the order of the state's records; with none failing the key still appears,
    // with an empty array.
    QJsonArray failing;
    for (const FailingRecord& record : state.failing)
        failing.append(failingJson(record));
    return {
        {"started_at", moment(state.startedAt)},
        {"taken_at", moment(state.takenAt)},
        {"pid", static_cast<qint64>(state.pid)},
        {"interval_ms", static_cast<qint64>(state.intervalMs)},
        {"backlog_records", state.backlog ? QJsonValue(static_cast<qint64>(*state.backlog)) : QJsonValue()},
        {"oldest_pending_seconds", state.oldestPendingSeconds ? QJsonValue(*state.oldestPendingSeconds) : QJsonValue()},
        {"backlog_counted_at", moment(state.backlogCountedAt)},
        {"cycle_running", state.cycleRunning},
        {"last_cycle_started", moment(state.lastCycleStarted)},
        {"last_cycle_ended", moment(state.lastCycleEnded)},
        {"last_cycle_seconds", state.lastCycleSeconds},
        {"last_success", moment(state.lastSuccess)},
        {"last_cycle_failure", shown(state.lastCycleFailure)},
        {"last_carried", moment(state.lastCarried)},
        {"changes_carried", count(state.carried)},
        {"changes_failed", count(state.failures)},
        {"role", state.role ? QJsonValue(roleJson(*state.role)) : QJsonValue()},
        {"origin_plain_text", flag(state.originPlainText)},
        {"destination_plain_text", flag(state.destinationPlainText)},
        {"failing_records", failing},
    };
}

ReplicationState stateFromJson(const QJsonObject& json)
{
    // An empty object gives a state without start, success or interval, which judgeHealth then
    // calls failing, as it finds no good moment.
    ReplicationState state;
    state.startedAt = momentFrom(json.value("started_at"));
    state.takenAt = momentFrom(json.value("taken_at"));
    state.pid = json.value("pid").toInteger(0);
    state.intervalMs = json.value("interval_ms").toInteger(0);
    // Tested for a number first, so that null leaves the value unset; a plain toInteger would give
    // 0 and report an empty backlog that was never counted.
    if (json.value("backlog_records").isDouble())
        state.backlog = json.value("backlog_records").toInteger();
    if (json.value("oldest_pending_seconds").isDouble())
        state.oldestPendingSeconds = json.value("oldest_pending_seconds").toDouble();
    state.backlogCountedAt = momentFrom(json.value("backlog_counted_at"));
    state.cycleRunning = json.value("cycle_running").toBool();
    state.lastCycleStarted = momentFrom(json.value("last_cycle_started"));
    state.lastCycleEnded = momentFrom(json.value("last_cycle_ended"));
    state.lastCycleSeconds = json.value("last_cycle_seconds").toDouble();
    state.lastSuccess = momentFrom(json.value("last_success"));
    state.lastCycleFailure = json.value("last_cycle_failure").toString();
    state.lastCarried = momentFrom(json.value("last_carried"));
    state.carried = countFrom(json.value("changes_carried"));
    state.failures = countFrom(json.value("changes_failed"));
    // Null or any other non-object leaves the role unset, and the role check is then skipped.
    if (json.value("role").isObject())
        state.role = roleFrom(json.value("role").toObject());
    state.originPlainText = flagFrom(json.value("origin_plain_text"));
    state.destinationPlainText = flagFrom(json.value("destination_plain_text"));
    // A value that is not an array loops zero times; an element that is not an object still adds a
    // record, with empty fields.
    for (const QJsonValue& record : json.value("failing_records").toArray())
        state.failing.push_back(failingFrom(record.toObject()));
    return state;
}

}  // namespace replication
