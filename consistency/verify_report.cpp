/*
 * Renders a TableReport as one line of text or as a JSON object, and folds a verification's result
 * into a load's report first where there is one. Both renderings take the same path: an error ends
 * the report early, a load adds its copy figures and shows a comparison only once `verified` is
 * set, and a repair appends what it wrote. The key lists carry a full count beside a few sample
 * keys, so totals must come from the count and not from the list's length.
 */
#include "consistency/verify_report.h"

#include "text/visible_line.h"

#include <QJsonArray>

namespace replication {
namespace {

// A report's line holds several texts of a server (a table's name, keys, an error), each
// shown and cut on its own, so the line has the longer bound.
std::string shownLine(const std::string& line) { return text::visibleLine(line, text::kLongestShownLine); }

// Each text of a JSON report in the form a line shows it, before it is encoded.
QString shown(const std::string& text) { return QString::fromStdString(text::visibleLine(text)); }

// With a count of 7 and five keys kept, "7 missing (1, 2, 3, 4, 5, ...)"; with 2 and both kept, "2
// missing (1, 2)"; with no key kept, the count alone, whatever it is.
std::string listed(const char* what, const KeyList& keys)
{
    std::string text = std::to_string(keys.count) + " " + what;
    if (keys.first.empty())
        return text;
    text += " (";
    for (std::size_t i = 0; i < keys.first.size(); ++i)
        text += (i ? ", " : "") + keys.first[i];
    return text + (keys.count > keys.first.size() ? ", ...)" : ")");
}

// "; columns only on the destination: x, y", or nothing when there are none.
std::string columnsOnly(const char* side, const std::vector<std::string>& columns)
{
    std::string text;
    // The text is still empty only at the first column, which therefore brings the heading; later
    // ones bring just a comma.
    for (const std::string& column : columns)
        text += (text.empty() ? "; columns only on the " + std::string(side) + ": " : ", ") + column;
    return text;
}

QJsonArray namesJson(const std::vector<std::string>& names)
{
    QJsonArray array;
    for (const std::string& name : names)
        array.append(shown(name));
    return array;
}

// `count` may exceed the length of `first`: a reader learns from the two together that keys were
// left out.
QJsonObject keysJson(const KeyList& keys)
{
    QJsonArray first;
    for (const std::string& key : keys.first)
        first.append(shown(key));
    return {{QStringLiteral("count"), static_cast<qint64>(keys.count)}, {QStringLiteral("first"), first}};
}

// An error outranks whatever was compared. A load is never "equal": it is "loaded" unless the
// report differs, and then "different".
std::string status(const TableReport& report, ReportKind kind)
{
    if (report.error)
        return "error";
    if (kind == ReportKind::Load && !report.differs())
        return "loaded";
    return report.differs() ? "different" : "equal";
}

}  // namespace

// Counts every key but keeps only the first `kept`, so a badly differing table does not fill the
// memory: seven calls with `kept` 5 leave a count of 7 and five keys. With 0 it only counts.
void KeyList::add(std::string shown, std::size_t kept)
{
    ++count;
    if (first.size() < kept)
        first.push_back(std::move(shown));
}

// Replaces the load's comparison fields instead of adding to them. `chunks`, `copied`, `kept` and
// the resume fields stay the load's own, and `verified` makes both renderings show the comparison.
void addVerification(TableReport& load, const TableReport& verification)
{
    load.verified = true;
    load.rows = verification.rows;
    load.destinationRows = verification.destinationRows;
    load.missing = verification.missing;
    load.extra = verification.extra;
    load.different = verification.different;
    load.pending = verification.pending;
    load.originOnlyColumns = verification.originOnlyColumns;
    load.destinationOnlyColumns = verification.destinationOnlyColumns;
}

std::string reportLine(const TableReport& report, ReportKind kind)
{
    std::string line = text::visibleLine(report.table) + ": ";
    if (report.error)
        return shownLine(line + "ERROR " + text::visibleLine(*report.error));
    if (kind == ReportKind::Load) {
        line += "loaded, " + std::to_string(report.copied) + " rows copied in " + std::to_string(report.chunks) +
                " chunks, " + std::to_string(report.kept) + " already there kept";
        if (report.resumed)
            line += ", resumed after " + std::to_string(report.resumedAfter) + " rows";
        // Ends before the comparison text, which would otherwise call rows equal that nobody
        // compared.
        if (!report.verified)
            return shownLine(line);
        // Falls through to the text shared with the other kinds. The chunks named there are the
        // load's once more, since addVerification leaves them alone.
        line += "; verified after resuming: ";
    }
    line += std::string(report.differs() ? "different" : "equal") + ", " + std::to_string(report.rows) +
            " rows (destination " + std::to_string(report.destinationRows) + "), " + std::to_string(report.chunks) +
            " chunks, " + listed("missing", report.missing) + ", " + listed("extra", report.extra) + ", " +
            listed("different", report.different) + ", " + listed("pending", report.pending);
    line += columnsOnly("origin", report.originOnlyColumns) + columnsOnly("destination", report.destinationOnlyColumns);
    if (kind == ReportKind::Repair)
        line += "; repaired: " + std::to_string(report.inserted) + " inserted, " + std::to_string(report.updated) +
                " updated, " + std::to_string(report.deleted) + " deleted";
    return shownLine(line);
}

QJsonObject reportJson(const TableReport& report, ReportKind kind)
{
    QJsonObject json{{QStringLiteral("table"), shown(report.table)},
                     {QStringLiteral("status"), QString::fromStdString(status(report, kind))}};
    // A failed table gives only its name, status and error, so no partial figures can be taken for
    // a result.
    if (report.error) {
        json.insert(QStringLiteral("error"), shown(*report.error));
        return json;
    }
    json.insert(QStringLiteral("chunks"), static_cast<qint64>(report.chunks));
    if (kind == ReportKind::Load) {
        json.insert(QStringLiteral("copied"), static_cast<qint64>(report.copied));
        json.insert(QStringLiteral("kept"), static_cast<qint64>(report.kept));
        json.insert(QStringLiteral("resumedAfter"), static_cast<qint64>(report.resumedAfter));
        // The comparison is nested here, not put at the top level as for the other kinds; a
        // missing "verified" object means that none was made.
        if (report.verified)
            json.insert(QStringLiteral("verified"),
                        QJsonObject{{QStringLiteral("rows"), static_cast<qint64>(report.rows)},
                                    {QStringLiteral("destinationRows"), static_cast<qint64>(report.destinationRows)},
                                    {QStringLiteral("missing"), keysJson(report.missing)},
                                    {QStringLiteral("extra"), keysJson(report.extra)},
                                    {QStringLiteral("different"), keysJson(report.different)},
                                    {QStringLiteral("pending"), keysJson(report.pending)}});
        return json;
    }
    json.insert(QStringLiteral("rows"), static_cast<qint64>(report.rows));
    json.insert(QStringLiteral("destinationRows"), static_cast<qint64>(report.destinationRows));
    json.insert(QStringLiteral("missing"), keysJson(report.missing));
    json.insert(QStringLiteral("extra"), keysJson(report.extra));
    json.insert(QStringLiteral("different"), keysJson(report.different));
    json.insert(QStringLiteral("pending"), keysJson(report.pending));
    // Left out when empty: a reader must take an absent list as no such columns.
    if (!report.originOnlyColumns.empty())
        json.insert(QStringLiteral("originOnlyColumns"), namesJson(report.originOnlyColumns));
    if (!report.destinationOnlyColumns.empty())
        json.insert(QStringLiteral("destinationOnlyColumns"), namesJson(report.destinationOnlyColumns));
    if (kind == ReportKind::Repair)
        json.insert(QStringLiteral("repaired"),
                    QJsonObject{{QStringLiteral("inserted"), static_cast<qint64>(report.inserted)},
                                {QStringLiteral("updated"), static_cast<qint64>(report.updated)},
                                {QStringLiteral("deleted"), static_cast<qint64>(report.deleted)}});
    return json;
}

}  // namespace replication
