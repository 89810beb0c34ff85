#pragma once

namespace replication {

// When a record that keeps failing has its two lines written again. A record that fails
// cycle after cycle would otherwise fill the log with the same lines for ever; written at
// doubling intervals they still say it is stuck, and how long for. The lines are written
// in the 1st, 2nd, 4th, 8th … 1024th cycle in a row in which the record failed, then every
// 1024th (at the default interval of 20 s about every 6 hours), and whenever the failure's
// text changes.
class FailureLogRule {
public:
    static constexpr int kLongestGap = 1024;

    // `failedCycles`: cycles in a row in which the record failed, this one included.
    static bool writesAt(int failedCycles);
};

}  // namespace replication
