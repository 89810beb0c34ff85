#include "db/sql_text.h"

#include <cctype>

namespace db {
namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Copies a quoted run starting at `i` (the opening quote) and returns the index after it.
size_t copyQuoted(std::string_view sql, size_t i, std::string& out)
{
    const char quote = sql[i];
    out += sql[i++];
    while (i < sql.size()) {
        char c = sql[i];
        out += c;
        ++i;
        if (c == '\\' && quote != '`' && i < sql.size()) {
            out += sql[i++];
        } else if (c == quote) {
            if (i < sql.size() && sql[i] == quote) {
                out += sql[i++];  // doubled quote stays inside
            } else {
                break;
            }
        }
    }
    return i;
}

size_t copyUntil(std::string_view sql, size_t i, std::string_view end, std::string& out)
{
    size_t stop = sql.find(end, i);
    stop = stop == std::string_view::npos ? sql.size() : stop + end.size();
    out.append(sql.substr(i, stop - i));
    return stop;
}

}  // namespace

std::string quoteIdentifier(std::string_view name)
{
    std::string quoted = "`";
    for (char c : name) {
        if (c == '`')
            quoted += '`';
        quoted += c;
    }
    return quoted + "`";
}

ParsedSql parseNamedParameters(std::string_view sql)
{
    ParsedSql parsed;
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = copyQuoted(sql, i, parsed.text);
        } else if (sql.substr(i, 2) == "/*") {
            i = copyUntil(sql, i, "*/", parsed.text);
        } else if (sql.substr(i, 2) == "--" || c == '#') {
            i = copyUntil(sql, i, "\n", parsed.text);
        } else if (c == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1]) &&
                   (i == 0 || sql[i - 1] != ':')) {
            size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            parsed.parameters.emplace_back(sql.substr(i + 1, end - i - 1));
            parsed.markers.push_back(parsed.text.size());
            parsed.text += '?';
            i = end;
        } else {
            parsed.text += c;
            ++i;
        }
    }
    return parsed;
}

std::string withLiterals(const ParsedSql& parsed, const std::vector<std::string>& literals)
{
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < parsed.markers.size() && i < literals.size(); ++i) {
        out.append(parsed.text, copied, parsed.markers[i] - copied);
        out += literals[i];
        copied = parsed.markers[i] + 1;
    }
    out.append(parsed.text, copied);
    return out;
}

}  // namespace db
