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
    std::string text;                       // with "?" markers
    std::vector<std::string> parameters;    // names, in marker order (a name may repeat)
    std::vector<size_t> markers;            // offset of each "?" marker in text
};
ParsedSql parseNamedParameters(std::string_view sql);

// The parsed text with literals[i] written where the i-th marker stands.
std::string withLiterals(const ParsedSql& parsed, const std::vector<std::string>& literals);

}  // namespace db
