/*
 * Warns when the change log's id counter nears the limit of its column type. check() reads the
 * counter and the type in one catalogue query, gets the limit from largestValue() and compares the
 * two with nearTheEnd(). The time of the last read and the warning already given live in the
 * object, so the same one must be kept between calls.
 */
#include "replication/change_log_headroom.h"

#include "db/statement.h"

#include <array>
#include <cctype>

namespace replication {
namespace {

struct IntegerType {
    std::string_view name;
    std::uint64_t largestSigned;
    std::uint64_t largestUnsigned;
};

constexpr std::array<IntegerType, 5> kIntegerTypes = {{
    {"tinyint", 127u, 255u},
    {"smallint", 32767u, 65535u},
    {"mediumint", 8388607u, 16777215u},
    {"int", 2147483647u, 4294967295u},
    {"bigint", 9223372036854775807u, 18446744073709551615u},
}};

std::string lowered(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The counter and the column's type, as the catalogue of both MariaDB and MySQL shows them
// (on MySQL 8 TABLES.AUTO_INCREMENT may lag behind by up to information_schema_stats_expiry,
// a day by default: well within 1 % of any counter's range at the rates a change log sees).
constexpr const char* kCounterQuery =
    "SELECT t.AUTO_INCREMENT, c.COLUMN_TYPE FROM information_schema.TABLES t"
    " JOIN information_schema.COLUMNS c ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = t.TABLE_NAME"
    " WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = 'replicacaodb' AND c.COLUMN_NAME = 'id'";

}  // namespace

std::optional<std::uint64_t> largestValue(std::string_view columnType)
{
    const std::string type = lowered(columnType);
    const bool isUnsigned = type.find("unsigned") != std::string::npos;
    for (const IntegerType& integer : kIntegerTypes) {
        if (!type.starts_with(integer.name))
            continue;
        const std::string_view rest = std::string_view(type).substr(integer.name.size());
        // The name must end here, at "(", a space or the end of the text, so that a longer word
        // with the same beginning does not match.
        if (!rest.empty() && rest.front() != '(' && rest.front() != ' ')
            continue;
        return isUnsigned ? integer.largestUnsigned : integer.largestSigned;
    }
    return std::nullopt;
}

// Dividing first keeps the sum within 64 bits, where largest * 99 would overflow for bigint. For
// 127 the margin is 127 / 100 = 1, so the answer is true from 126 on.
bool nearTheEnd(std::uint64_t next, std::uint64_t largest) { return next >= largest - largest / 100; }

std::optional<std::string> ChangeLogHeadroom::check(db::Connection& origem)
{
    const auto now = std::chrono::steady_clock::now();
    if (lastRead_ && now - *lastRead_ < every_)
        return std::nullopt;
    // Noted before the query runs, so a read that throws also waits out every_ before the next
    // one.
    lastRead_ = now;
    db::Statement query(origem, "qryContador");
    query.setText(kCounterQuery);
    query.open();
    // Without a row or a counter there is nothing to judge, and warned_ keeps its value.
    if (query.eof() || query.value(0).isNull())
        return std::nullopt;
    const std::string type = query.value(1).plainText();
    const std::optional<std::uint64_t> largest = largestValue(type);
    const std::uint64_t next = std::stoull(query.value(0).plainText());
    // A type that is not an integer also lands here and rearms the warning.
    if (!largest || !nearTheEnd(next, *largest)) {
        warned_ = false;
        return std::nullopt;
    }
    if (warned_)
        return std::nullopt;
    warned_ = true;
    return "the change log's next id is " + std::to_string(next) + ", within 1 % of the largest its column id (" +
           type + ") holds, " + std::to_string(*largest) +
           ": once it is reached no change can be logged and every write on a replicated table fails; while"
           " replicacaodb is empty, set the counter back with ALTER TABLE replicacaodb AUTO_INCREMENT = 1";
}

}  // namespace replication
