#pragma once

// Medians, the results table and results.json.

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

double median(std::vector<double> values);

// One measured case: every run's time (and peak memory, where measured).
struct Measurement {
    Measurement(std::string id_, std::string title_, std::string unit_, unsigned long long items_)
        : id(std::move(id_)), title(std::move(title_)), unit(std::move(unit_)), items(items_)
    {}

    std::string id;                // short and stable, e.g. "copy_append_produto_curto"
    std::string title;             // what a reader of the table sees
    std::string unit;              // what `items` counts: "rows", "changes", "records"
    unsigned long long items = 0;  // per run
    std::vector<double> seconds;
    std::vector<double> peakRssKiB;
    bool verified = false;
    std::string check;  // how it was verified, or why it failed
    bool skipped = false;
    std::string note;  // what the reader must know to read the numbers (a sample, an estimate)

    double medianSeconds() const { return median(seconds); }
    double itemsPerSecond() const;
    double microsPerItem() const;
    double medianPeakRssMiB() const { return peakRssKiB.empty() ? 0 : median(peakRssKiB) / 1024.0; }
};

// A ratio between two measurements and the goal it is held against.
struct Target {
    std::string name;
    double value = 0;
    double goal = 0;
    bool atMost = false;  // value <= goal (else value >= goal)
    std::string unit;     // "x" or "rows/s"
    bool met() const { return atMost ? value <= goal : value >= goal; }
};

void printTable(std::ostream& out, const std::vector<Measurement>& measurements, const std::vector<Target>& targets,
                const std::map<std::string, std::string>& setting);
void writeJson(const std::string& path, const std::vector<Measurement>& measurements,
               const std::vector<Target>& targets, const std::map<std::string, std::string>& setting);

}  // namespace bench
