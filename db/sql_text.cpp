/*
 * Scans SQL text from left to right so that parameter markers are told apart from the same
 * characters inside quotes and comments. parseNamedParameters and markerPositions share one loop
 * shape: copyQuotedOrComment is asked first at each offset, and only when it returns that same
 * offset is the character looked at as a possible marker. Parsing replaces names by "?", and
 * withValuesShown later puts literals where such markers stand.
 */
#include "db/sql_text.h"

#include "db/value.h"

#include <cctype>

namespace db {
namespace {

// The cast matters: isalnum is undefined for a negative argument, which a plain char holding a
// byte above 0x7F can be.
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
        // A backslash takes the next character with it, so the inner quote of 'it\'s' does not end
        // the run. In backticks a backslash is an ordinary character.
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
    // Without an end mark the run reaches the end of the text. Otherwise the mark is part of it:
    // in "# a\n:id" the newline is at 3 and scanning resumes at 4.
    stop = stop == std::string_view::npos ? sql.size() : stop + end.size();
    out.append(sql.substr(i, stop - i));
    return stop;
}

// Copies a quoted run or a comment starting at `i` and returns the index after it; `i`
// itself when none starts there. Markers inside them are text, not markers.
size_t copyQuotedOrComment(std::string_view sql, size_t i, std::string& out)
{
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`')
        return copyQuoted(sql, i, out);
    if (sql.substr(i, 2) == "/*")
        return copyUntil(sql, i, "*/", out);
    if (sql.substr(i, 2) == "--" || c == '#')
        return copyUntil(sql, i, "\n", out);
    return i;
}

// Offsets of the "?" markers of a statement text.
std::vector<size_t> markerPositions(std::string_view sql)
{
    std::vector<size_t> markers;
    // Only the returned index matters here; the copied text is thrown away. In "select '?', ?" the
    // quoted run is jumped over and the one marker is at 12.
    std::string skipped;
    size_t i = 0;
    while (i < sql.size()) {
        const size_t after = copyQuotedOrComment(sql, i, skipped);
        if (after != i) {
            i = after;
            continue;
        }
        if (sql[i] == '?')
            markers.push_back(i);
        ++i;
    }
    return markers;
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
        const size_t after = copyQuotedOrComment(sql, i, parsed.text);
        if (after != i) {
            i = after;
            continue;
        }
        const char c = sql[i];
        // A colon starts a parameter only before a name character and not after another colon, so
        // ":=" and "::x" are copied unchanged, while "id = :id" becomes "id = ?" with the name
        // "id".
        if (c == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1]) && (i == 0 || sql[i - 1] != ':')) {
            size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            parsed.parameters.emplace_back(sql.substr(i + 1, end - i - 1));
            parsed.text += '?';
            i = end;
        } else {
            parsed.text += c;
            ++i;
        }
    }
    return parsed;
}

std::string withValuesShown(std::string_view sql, const std::vector<Value>& values)
{
    const std::vector<size_t> markers = markerPositions(sql);
    std::string out;
    size_t copied = 0;
    // Stops at the shorter of the two lists: markers without a value stay as "?", and surplus
    // values are ignored.
    for (size_t i = 0; i < markers.size() && i < values.size(); ++i) {
        out.append(sql.substr(copied, markers[i] - copied));
        out += values[i].literal();
        copied = markers[i] + 1;
    }
    out.append(sql.substr(copied));
    return out;
}

}  // namespace db
