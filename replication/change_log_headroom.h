#pragma once

#include "db/connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace replication {

// The change log's ids come from its AUTO_INCREMENT counter. Once the counter reaches the
// largest value of the column's type, no record can be added: the triggers' insert fails,
// and with it every write of the application on a replicated table (ERROR 1467), until the
// counter is set back. So the program warns, once, when the next id is within 1 % of that end.
class ChangeLogHeadroom {
public:
    // The counter is read at most once per `every` (catalogue reads are not free; 1 % of a
    // counter's range is not used up in minutes).
    explicit ChangeLogHeadroom(std::chrono::steady_clock::duration every = std::chrono::minutes(10)) : every_(every) {}

    // The warning, the first time the counter is found near its end; nothing otherwise (again
    // nothing while it stays there, and a new warning after it was set back and came near again).
    std::optional<std::string> check(db::Connection& origem);

private:
    std::chrono::steady_clock::duration every_;
    std::optional<std::chrono::steady_clock::time_point> lastRead_;
    bool warned_ = false;
};

// The largest value of an integer column of this COLUMN_TYPE ("bigint(20) unsigned",
// "int"), or nothing for a type that is not an integer.
std::optional<std::uint64_t> largestValue(std::string_view columnType);

// Whether `next` is within 1 % of `largest`.
bool nearTheEnd(std::uint64_t next, std::uint64_t largest);

}  // namespace replication
