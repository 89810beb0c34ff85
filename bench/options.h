#pragma once

// What a run of the bench measures, and how much of it: its command line.

#include <optional>
#include <string>

namespace bench {

struct Options {
    int repeats = 3;
    std::string out = "results.json";
    unsigned rows = 200000;        // the whole group
    unsigned sampleRows = 5000;    // the sample of what is too slow for the whole group
    unsigned largeRows = 1000000;  // the memory case's large group
    unsigned changes = 10000;
    unsigned queue = 100000;
    unsigned linkRows = 20000;       // of each table, copied over the slow link
    unsigned backlog = 1000000;      // records in the change log of cases B and H
    unsigned linkChanges = 200;      // records drained over the slow link, a sample of case 5's
    unsigned windowUpdates = 10000;  // case W: updates alone, one record each
    unsigned windowMixed = 2000;     // case W: writes of the mixed history (a record or two each)
    // Seconds that runs on the whole (or the large) group may take, past which a case runs on
    // its sample (or, for the memory case, not at all): per case, and for all of them together.
    double copyBudget = 60;
    double memoryBudget = 160;
    double sharedBudget = 270;
    unsigned verifyRows = 1000000;  // the table of the verify, repair and slow-link verify cases
    std::string cases = "1234567BHDVRCLW";
    std::string source;  // which sources were built, as the caller tells
    bool hold = false;

    bool wanted(char letter) const { return cases.find(letter) != std::string::npos; }
};

inline constexpr const char* kUsage =
    "usage: replicador_bench [--repeats N] [--cases 1234567BHDVRCLW] [--out results.json] [--quick]"
    " [--source TEXT] [--hold]\n";

// The options of this command line; none when it is not one the bench takes.
std::optional<Options> parseOptions(int argc, char** argv);

}  // namespace bench
