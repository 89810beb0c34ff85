#include "settings/ini_file.h"

#include "settings/regular_file.h"
#include "text/names.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace settings {
namespace {

namespace fs = std::filesystem;
constexpr auto npos = std::string_view::npos;
constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
#ifdef _WIN32
constexpr std::string_view kNewFileLineEnding = "\r\n";
#else
constexpr std::string_view kNewFileLineEnding = "\n";
#endif

struct Line {
    std::string text;  // without its line ending
    std::string eol;   // "\n", "\r\n", or empty on a last line without one
};

enum class Kind { Blank, Comment, Section, Entry, Other };

// One line taken apart; the views point into the line's text.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name{};
    std::string_view value{};
    std::size_t valueStart = 0;  // offset of the value in the line, to replace it in place
};

struct SectionSpan {
    std::size_t header;  // index of the "[name]" line
    std::size_t end;     // index of the next section's header, or the line count
};

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Cuts after maxChars UTF-8 characters, never inside one.
std::string_view truncateChars(std::string_view value, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool startsChar = (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
        if (startsChar && chars++ == maxChars)
            return value.substr(0, i);
    }
    return value;
}

// Quotes a value that reading would otherwise change (outer blanks, enclosing quotes).
std::string storedForm(std::string_view value)
{
    const bool padded = !value.empty() && (kBlanks.find(value.front()) != npos || kBlanks.find(value.back()) != npos);
    if (padded || unquote(value).size() != value.size())
        return '"' + std::string(value) + '"';
    return std::string(value);
}

Parsed parseLine(std::string_view line)
{
    const auto start = line.find_first_not_of(kBlanks);
    if (start == npos)
        return {Kind::Blank};
    const std::string_view rest = line.substr(start);
    if (rest.front() == ';')
        return {Kind::Comment};
    if (rest.front() == '[') {
        // Without a closing bracket the line is no section header; read as an entry line,
        // it leaves the keys below it in the section above.
        if (const auto close = rest.rfind(']'); close != npos)
            return {Kind::Section, trim(rest.substr(1, close - 1))};
    }
    const auto equals = line.find('=', start);
    if (equals == npos)
        return {Kind::Other};
    const std::string_view value = trim(line.substr(equals + 1));
    const std::size_t valueStart = value.empty() ? equals + 1 : static_cast<std::size_t>(value.data() - line.data());
    return {Kind::Entry, trim(line.substr(start, equals - start)), value, valueStart};
}

std::vector<Line> splitLines(std::string_view content)
{
    std::vector<Line> lines;
    while (!content.empty()) {
        const auto newline = content.find('\n');
        std::string_view text = content.substr(0, newline);
        std::string_view eol = newline == npos ? "" : "\n";
        if (newline != npos && text.ends_with('\r')) {
            text.remove_suffix(1);
            eol = "\r\n";
        }
        lines.push_back({std::string(text), std::string(eol)});
        content.remove_prefix(newline == npos ? content.size() : newline + 1);
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines)
{
    std::string content;
    for (const Line& line : lines)
        content += line.text + line.eol;
    return content;
}

// New lines follow the file's own convention.
std::string lineEnding(const std::vector<Line>& lines)
{
    for (const Line& line : lines)
        if (!line.eol.empty())
            return line.eol;
    return std::string(kNewFileLineEnding);
}

// Only the first section of a name counts, for reading and writing alike.
std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::string_view name)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed header = parseLine(lines[i].text);
        if (header.kind != Kind::Section || !text::sameName(header.name, name))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && parseLine(lines[end].text).kind != Kind::Section)
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<Line>& lines, SectionSpan section, std::string_view key)
{
    for (std::size_t i = section.header + 1; i < section.end; ++i) {
        const Parsed entry = parseLine(lines[i].text);
        if (entry.kind == Kind::Entry && text::sameName(entry.name, key))
            return i;
    }
    return std::nullopt;
}

// The last line with content in the section, so that a new key goes before trailing
// blank lines and comments that introduce the next section.
std::size_t lastContentLine(const std::vector<Line>& lines, SectionSpan section)
{
    for (std::size_t i = section.end; i > section.header + 1; --i) {
        const Kind kind = parseLine(lines[i - 1].text).kind;
        if (kind == Kind::Entry || kind == Kind::Other)
            return i - 1;
    }
    return section.header;
}

void insertLine(std::vector<Line>& lines, std::size_t at, std::string text, const std::string& eol)
{
    if (at > 0 && lines[at - 1].eol.empty())
        lines[at - 1].eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

std::string_view withoutBom(std::string_view content)
{
    if (content.starts_with(kUtf8Bom))
        content.remove_prefix(kUtf8Bom.size());
    return content;
}

// The file's content with one value set; only the line of that value changes, or one
// or two lines are added.
std::string withValue(std::string_view content, std::string_view section, std::string_view key, std::string_view value)
{
    const std::string_view body = withoutBom(content);
    std::vector<Line> lines = splitLines(body);
    const std::string eol = lineEnding(lines);
    const std::string stored = storedForm(value);
    const std::string entry = std::string(key) + '=' + stored;

    if (const auto span = findSection(lines, section)) {
        if (const auto index = findKey(lines, *span, key)) {
            std::string& text = lines[*index].text;
            text = text.substr(0, parseLine(text).valueStart) + stored;
        } else {
            insertLine(lines, lastContentLine(lines, *span) + 1, entry, eol);
        }
    } else {
        insertLine(lines, lines.size(), '[' + std::string(section) + ']', eol);
        insertLine(lines, lines.size(), entry, eol);
    }
    return std::string(content.substr(0, content.size() - body.size())) + joinLines(lines);
}

void checkStorable(std::string_view section, std::string_view key, std::string_view value)
{
    const auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != npos; };
    if (hasBreak(section) || hasBreak(value))
        throw std::invalid_argument("A settings value or section name cannot hold a line break");
    if (hasBreak(key) || key.find('=') != npos || key.starts_with(';'))
        throw std::invalid_argument("Invalid settings key name");
}

std::string fullPath(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).string();
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path))
{
    RegularFileReading reading = readRegularFile(path_, kMaxFileBytes);
    content_ = std::move(reading.content).value_or(std::string());
    missing_ = reading.missing;
    if (!reading.refusal.empty())
        refusal_ = "Unable to read the settings file " + fullPath(path_) + ": " + reading.refusal;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const std::vector<Line> lines = splitLines(withoutBom(content_));
    const auto span = findSection(lines, trim(section));
    const auto index = span ? findKey(lines, *span, trim(key)) : std::nullopt;
    if (!index)
        return std::string(defaultValue);
    const std::string_view value = unquote(parseLine(lines[*index].text).value);
    return std::string(truncateChars(value, kMaxValueLength));
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    section = trim(section);
    key = trim(key);
    checkStorable(section, key, value);
    std::string content = withValue(content_, section, key, value);
    save(content);
    content_ = std::move(content);
}

void IniFile::checkWritable() const
{
    try {
        checkReplaceable(path_);
    } catch (const std::exception& error) {
        throw std::runtime_error("Unable to write to " + fullPath(path_) + ": " + error.what());
    }
}

// A crash never leaves half a file, and the file is replaced, never written through a
// link or into a FIFO that someone else left at the path.
void IniFile::save(const std::string& content) const
{
    try {
        replaceRegularFile(path_, content);
    } catch (const RefusedPath& refused) {
        throw std::runtime_error("Unable to write to " + fullPath(path_) + ": " + refused.what());
    } catch (const std::exception&) {
        throw std::runtime_error("Unable to write to " + fullPath(path_));
    }
}

}  // namespace settings
