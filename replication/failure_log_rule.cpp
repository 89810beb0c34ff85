/*
 * Picks the failure counts at which a failure is logged again.
 */
#include "replication/failure_log_rule.h"

namespace replication {

bool FailureLogRule::writesAt(int failedCycles)
{
    if (failedCycles < 1)
        return false;
    if (failedCycles >= kLongestGap)
        return failedCycles % kLongestGap == 0;
    // 8 & 7 is 0, so 8 writes; 6 & 5 is 4, so 6 does not.
    return (failedCycles & (failedCycles - 1)) == 0;  // a power of two
}

}  // namespace replication
