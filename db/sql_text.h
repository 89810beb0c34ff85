#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

// A MySQL identifier in backticks, inner backticks doubled.
std::string quoteIdentifier(std::string_view name);

// A statement text with named parameters (":id") turned into the client library's "?"
// markers. Colons inside quotes, backticks and comments are left alone.
struct ParsedSql {
    std::string text;                     // with "?" markers
    std::vector<std::string> parameters;  // names, in marker order (a name may repeat)
};
ParsedSql parseNamedParameters(std::string_view sql);

class Value;

// A statement text with "?" markers shown with values[i] as an SQL literal where the i-th
// marker stands: the form the message log shows of a statement that failed.
std::string withValuesShown(std::string_view sql, const std::vector<Value>& values);

}  // namespace db
