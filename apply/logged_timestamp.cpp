/*
 * Builds an SQL expression that converts logged text from the server's global time zone to UTC;
 * fractionDigits 3 casts through DATETIME(3).
 */
#include "apply/logged_timestamp.h"

namespace replication {

std::string loggedTimestampInUtc(const std::string& loggedText, std::optional<int> fractionDigits)
{
    const std::string inUtc = "CONVERT_TZ(" + loggedText + ", @@GLOBAL.time_zone, '+00:00')";
    if (!fractionDigits)
        return "CAST(" + inUtc + " AS CHAR)";
    return "CAST(CAST(" + inUtc + " AS DATETIME(" + std::to_string(*fractionDigits) + ")) AS CHAR)";
}

}  // namespace replication
