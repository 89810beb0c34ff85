/*
 * Turns measured runs into medians and rates, and writes them as an aligned text table and as
 * indented JSON. Both outputs take the same measurements, targets and settings and derive their
 * figures through the same Measurement and Target methods, so they agree apart from rounding.
 * Nothing is stored between calls. Cases that were not run appear in both outputs, marked as such.
 */
#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace bench {
namespace {

// The pattern must consume exactly one double. Text beyond 63 characters would be cut off.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string padded(const std::string& text, size_t width, bool right = false)
{
    // Width in characters, not bytes: titles hold "µ" and "×".
    size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "µs/item" is 8 bytes
    // but 7 characters, so a width of 10 adds 3 spaces.
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    // Longer text is returned whole rather than cut, which pushes the rest of its line to the
    // right.
    if (characters >= width)
        return text;
    const std::string fill(width - characters, ' ');
    return right ? fill + text : text + fill;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Takes a copy because sorting reorders the values. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives 2.5;
// an empty list gives 0, which is what a case without runs shows.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Measurement::itemsPerSecond() const
{
    const double time = medianSeconds();
    // 2000 items in a median of 0.5 s give 4000 per second. Zero time gives 0 instead of a
    // division by zero.
    return time > 0 ? static_cast<double>(items) / time : 0;
}

// The inverse view: the same 2000 items in 0.5 s are 250 µs each, and zero items give 0.
double Measurement::microsPerItem() const { return items ? medianSeconds() * 1e6 / static_cast<double>(items) : 0; }

void printTable(std::ostream& out, const std::vector<Measurement>& measurements, const std::vector<Target>& targets,
                const std::map<std::string, std::string>& setting)
{
    out << "\n";
    for (const auto& [name, value] : setting)
        out << "  " << name << ": " << value << "\n";
    out << "\n";
    const size_t titleWidth = 72;
    out << padded("case", titleWidth) << padded("runs", 5, true) << padded("median s", 11, true)
        << padded("items/s", 11, true) << padded("µs/item", 10, true) << padded("peak RSS", 10, true) << "  check\n";
    // 47 is the sum of the five numeric columns (5 + 11 + 11 + 10 + 10), and 8 more carry the rule
    // under the check column. Changing a column width means changing this too.
    out << std::string(titleWidth + 47 + 8, '-') << "\n";
    std::vector<std::string> notes;
    for (const Measurement& m : measurements) {
        std::string mark;
        if (!m.note.empty()) {
            // Stored before the mark is built, so the list's size is the note's number, starting
            // at 1. This happens ahead of the skipped test so that cases not run keep their note
            // as well.
            notes.push_back(m.note);
            mark = " [" + std::to_string(notes.size()) + "]";
        }
        if (m.skipped) {
            out << padded(m.title + mark, titleWidth) << "  not run\n";
            continue;
        }
        // The check text is printed only for a failed case; the JSON carries it either way. Peak
        // memory stays blank when it was not measured, rather than showing 0.
        out << padded(m.title + mark, titleWidth) << padded(std::to_string(m.seconds.size()), 5, true)
            << padded(format("%.3f", m.medianSeconds()), 11, true)
            << padded(format("%.0f", m.itemsPerSecond()), 11, true)
            << padded(format(m.microsPerItem() < 100 ? "%.2f" : "%.0f", m.microsPerItem()), 10, true)
            << padded(m.peakRssKiB.empty() ? "" : format("%.0f MiB", m.medianPeakRssMiB()), 10, true) << "  "
            << (m.verified ? "ok" : "FAILED: " + m.check) << "\n";
    }
    for (size_t i = 0; i < notes.size(); ++i)
        out << "  [" << i + 1 << "] " << notes[i] << "\n";
    out << "\n" << padded("target", 62) << padded("value", 12, true) << padded("goal", 12, true) << "\n";
    out << std::string(62 + 24 + 8, '-') << "\n";
    for (const Target& t : targets) {
        // Ratios, MiB and seconds keep two decimals because their values can be small; other units
        // are rounded to whole numbers. Value and goal share the pattern so that they compare at a
        // glance.
        const char* pattern = t.unit == "x" ? "%.2f×" : t.unit == "MiB" || t.unit == "s" ? "%.2f" : "%.0f";
        out << padded(t.name, 62) << padded(format(pattern, t.value), 12, true)
            << padded((t.atMost ? "≤ " : "≥ ") + format(pattern, t.goal), 12, true) << "  "
            << (t.met() ? "met" : "MISSED") << "\n";
    }
    out << std::flush;
}

void writeJson(const std::string& path, const std::vector<Measurement>& measurements,
               const std::vector<Target>& targets, const std::map<std::string, std::string>& setting)
{
    QJsonObject settings;
    for (const auto& [name, value] : setting)
        settings[q(name)] = q(value);
    QJsonArray cases;
    for (const Measurement& m : measurements) {
        QJsonArray seconds, rss;
        for (double s : m.seconds)
            seconds.append(s);
        for (double k : m.peakRssKiB)
            rss.append(k);
        // The count is stored as a double, JSON's usual number form, which is exact up to 2^53.
        QJsonObject entry{{"id", q(m.id)},
                          {"title", q(m.title)},
                          {"unit", q(m.unit)},
                          {"items_per_run", static_cast<double>(m.items)},
                          {"runs_s", seconds},
                          {"median_s", m.medianSeconds()},
                          {"items_per_s", m.itemsPerSecond()},
                          {"us_per_item", m.microsPerItem()},
                          {"verified", m.verified},
                          {"check", q(m.check)},
                          {"skipped", m.skipped},
                          {"note", q(m.note)}};
        // The memory keys are left out when nothing was measured, so a reader must treat them as
        // optional.
        if (!m.peakRssKiB.empty()) {
            entry["peak_rss_kib_runs"] = rss;
            entry["peak_rss_mib_median"] = m.medianPeakRssMiB();
        }
        cases.append(entry);
    }
    QJsonArray goals;
    for (const Target& t : targets)
        goals.append(QJsonObject{{"name", q(t.name)},
                                 {"value", t.value},
                                 {"goal", t.goal},
                                 {"comparison", t.atMost ? "<=" : ">="},
                                 {"unit", q(t.unit)},
                                 {"met", t.met()}});
    QFile file(q(path));
    // Truncate replaces an earlier report at the same path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path);
    file.write(QJsonDocument(QJsonObject{{"settings", settings}, {"cases", cases}, {"targets", goals}})
                   .toJson(QJsonDocument::Indented));
}

}  // namespace bench
