/*
 * Works out which records of a window may change places, and puts them in an order that gathers
 * records of one group into fewer calls. Each record is reduced to a footprint, the primary keys
 * it writes or the key condition it deletes by, and two records of a table may swap when their
 * footprints share no row. `groupedOrder` walks the records once in log order, looks up the
 * earlier ones that conflict in per-table indexes, and gives each record a phase from theirs. A
 * record without a footprint conflicts with every other record of its table, so doubt costs
 * grouping and not correctness.
 */
#include "replication/window_order.h"

#include "text/names.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

namespace replication {
namespace {

// A whole number as the server reads it from text and compares it: digits with no leading
// zero, an optional minus, and few enough that a comparison in double precision (text
// against an integer column) is still exact.
std::optional<std::string> exactInteger(std::string_view text)
{
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    const std::string_view digits = text.substr(sign);
    constexpr std::size_t kExactDigits = 15;
    // "0", "42" and "-7" pass; "", "-", "007" and "-0" do not, because each key must have a single
    // spelling for text comparison to stand for equality. Fifteen digits stay below 2^53, up to
    // which a double holds every whole number.
    if (digits.empty() || digits.size() > kExactDigits || (digits.front() == '0' && (digits.size() > 1 || sign)))
        return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(text);
}

// The character after the name must end it: "int", "int(11)" and "bigint unsigned" pass, while
// "integer" fails because an "e" follows "int". The match is in lower case only.
bool integerColumn(const std::string& type)
{
    for (std::string_view name : {"tinyint", "smallint", "mediumint", "int", "bigint"})
        if (type.starts_with(name) &&
            (type.size() == name.size() || type[name.size()] == '(' || type[name.size()] == ' '))
            return true;
    return false;
}

std::optional<std::size_t> keyPosition(const TableStructure& destination, const QString& column)
{
    const std::string name = column.toStdString();
    for (std::size_t i = 0; i < destination.primaryKey.size(); ++i)
        if (text::sameName(destination.primaryKey[i], name))
            return i;
    return std::nullopt;
}

// `key` must have at least as many parts as `pattern`; both follow the order of the primary key. A
// position without a value accepts anything, so {5, none} matches {5, 9} but not {6, 9}.
bool matches(const std::vector<std::optional<std::string>>& pattern, const std::vector<std::string>& key)
{
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] && *pattern[i] != key[i])
            return false;
    return true;
}

}  // namespace

bool disjoint(const KeyFootprint& earlier, const KeyFootprint& later)
{
    if (earlier.isDelete && later.isDelete)
        return true;  // what two deletes leave does not depend on their order
    if (earlier.isDelete || later.isDelete) {
        const KeyFootprint& deletion = earlier.isDelete ? earlier : later;
        const KeyFootprint& writes = earlier.isDelete ? later : earlier;
        return deletion.matchesNothing || std::none_of(writes.keys.begin(), writes.keys.end(),
                                                       [&](const auto& key) { return matches(deletion.pattern, key); });
    }
    for (const auto& key : later.keys)
        if (std::find(earlier.keys.begin(), earlier.keys.end(), key) != earlier.keys.end())
            return false;
    return true;
}

// `sources` holds, in primary-key order, where each key column sits in a row. With key (a, b) and
// fields (b, c, a) it is {2, 0}, and the row (7, x, 3) gives the key {"3", "7"}. That order makes
// keys comparable with one another and with delete patterns. One missing column or unsuitable
// value discards the footprint of the whole record, since a partial one would hide a conflict.
std::optional<KeyFootprint> rowsFootprint(const TableStructure& destination, const std::vector<db::FieldInfo>& fields,
                                          const std::vector<const std::vector<db::Value>*>& rows)
{
    std::vector<std::size_t> sources;
    for (const std::string& key : destination.primaryKey) {
        const auto at = std::find_if(fields.begin(), fields.end(),
                                     [&](const db::FieldInfo& field) { return text::sameName(field.name, key); });
        if (at == fields.end())
            return std::nullopt;
        sources.push_back(static_cast<std::size_t>(at - fields.begin()));
    }
    KeyFootprint footprint;
    for (const std::vector<db::Value>* row : rows) {
        std::vector<std::string>& key = footprint.keys.emplace_back();
        for (std::size_t source : sources) {
            std::optional<std::string> value = exactInteger((*row)[source].plainText());
            if (!value)
                return std::nullopt;
            key.push_back(std::move(*value));
        }
    }
    return footprint;
}

std::optional<KeyFootprint> deleteFootprint(const TableStructure& destination, const ChangeRecord& record)
{
    KeyFootprint footprint;
    footprint.isDelete = true;
    footprint.pattern.resize(destination.primaryKey.size());
    const std::pair<const QString*, const QString*> named[] = {{&record.campo, &record.dado},
                                                               {&record.campo2, &record.dado2}};
    if (record.dadoBytes || record.dado2Bytes)
        return std::nullopt;
    for (const auto& [column, data] : named) {
        const std::optional<std::size_t> position = keyPosition(destination, *column);
        std::optional<std::string> value = exactInteger(data->toStdString());
        if (!position || !value)
            return std::nullopt;
        // Both pairs may name the same column. Equal values fix it once, while 5 and then 7 can
        // match no row, so `matchesNothing` is set and the pattern no longer matters.
        std::optional<std::string>& wanted = footprint.pattern[*position];
        if (wanted && *wanted != *value)
            footprint.matchesNothing = true;
        wanted = std::move(value);
    }
    return footprint;
}

// Searches the definition as plain text, so "UNIQUE KEY" found anywhere in it is enough to refuse.
bool keysDecideAlone(const std::string& definition, const TableStructure& destination)
{
    if (destination.primaryKey.empty() || definition.find("UNIQUE KEY") != std::string::npos)
        return false;
    for (const std::string& key : destination.primaryKey) {
        const auto column =
            std::find_if(destination.columns.begin(), destination.columns.end(),
                         [&](const ColumnDefinition& candidate) { return text::sameName(candidate.name, key); });
        if (column == destination.columns.end() || !integerColumn(column->type))
            return false;
    }
    return true;
}

bool linksTables(const std::string& definition) { return definition.find("FOREIGN KEY") != std::string::npos; }

namespace {

// What a table's earlier records of a window touch, indexed so that a record finds the ones
// it is not disjoint from without comparing itself with every one.
struct TableSoFar {
    std::map<std::vector<std::string>, std::vector<std::size_t>> writes;   // inserts and updates by key
    std::map<std::vector<std::string>, std::vector<std::size_t>> deletes;  // deletes naming the whole key
    std::vector<std::size_t> partialDeletes;                               // deletes naming part of it
    std::vector<std::size_t> unknown;                                      // without a footprint
    // Lets a record without a footprint be placed after all earlier ones by looking at one number
    // per group.
    std::map<std::string, std::size_t> latestOfGroup;                      // per group, its latest phase
};

bool wholeKey(const KeyFootprint& deletion)
{
    return std::all_of(deletion.pattern.begin(), deletion.pattern.end(), [](const auto& value) { return value; });
}

// Call only when `wholeKey` holds, because every value is dereferenced.
std::vector<std::string> keyOf(const KeyFootprint& deletion)
{
    std::vector<std::string> key;
    for (const auto& value : deletion.pattern)
        key.push_back(*value);
    return key;
}

// The positions of the table's earlier records that `write` is not disjoint from, when it
// has a footprint.
std::vector<std::size_t> notDisjoint(const std::vector<OrderedWrite>& writes, const TableSoFar& table,
                                     const KeyFootprint& footprint)
{
    // Records without a footprint might touch any row, so they conflict with every later record.
    // The result may repeat a position, which does no harm since the caller only takes a maximum.
    std::vector<std::size_t> found = table.unknown;
    auto add = [&](const std::map<std::vector<std::string>, std::vector<std::size_t>>& index,
                   const std::vector<std::string>& key) {
        if (const auto at = index.find(key); at != index.end())
            found.insert(found.end(), at->second.begin(), at->second.end());
    };
    if (!footprint.isDelete) {
        for (const auto& key : footprint.keys) {
            add(table.writes, key);
            add(table.deletes, key);
        }
        // These deletes leave some key column open and cannot be found by key, so each is tested
        // in turn.
        for (std::size_t before : table.partialDeletes)
            if (!disjoint(*writes[before].footprint, footprint))
                found.push_back(before);
    } else if (!footprint.matchesNothing && wholeKey(footprint)) {
        // Deletes are looked up among writes only, as two deletes do not conflict.
        add(table.writes, keyOf(footprint));
    } else if (!footprint.matchesNothing) {
        // A partial condition can match many keys, so all the written keys are scanned.
        for (const auto& [key, positions] : table.writes)
            if (matches(footprint.pattern, key))
                found.insert(found.end(), positions.begin(), positions.end());
    }
    return found;
}

// Files a record under the index `notDisjoint` will search for it. A write of several rows is
// filed under each of its keys.
void remember(TableSoFar& table, const OrderedWrite& write, std::size_t at)
{
    if (!write.footprint)
        table.unknown.push_back(at);
    else if (!write.footprint->isDelete)
        for (const auto& key : write.footprint->keys)
            table.writes[key].push_back(at);
    else if (write.footprint->matchesNothing)
        ;  // touches no row
    else if (wholeKey(*write.footprint))
        table.deletes[keyOf(*write.footprint)].push_back(at);
    else
        table.partialDeletes.push_back(at);
}

}  // namespace

// Example in one table: insert key 1 (group I), delete key 1 (group D), insert key 2 (group I).
// The phases are 0, 1 and 0, because the delete must follow the first insert and the last record
// conflicts with neither. The calls are then {0, 2} and {1}, and the order is 0, 2, 1.
std::vector<std::size_t> groupedOrder(const std::vector<OrderedWrite>& writes)
{
    // Each record's phase: one past that of every earlier record of its table it is not
    // disjoint from, or the same phase when that record is of its own group (a call keeps
    // its records in the log's order). A phase's calls go in the order they were opened.
    std::vector<std::size_t> phase(writes.size(), 0);
    std::map<std::pair<std::size_t, std::string>, std::vector<std::size_t>> calls;
    std::map<std::pair<std::size_t, std::string>, std::size_t> opened;
    std::map<std::string, TableSoFar> tables;
    for (std::size_t at = 0; at < writes.size(); ++at) {
        const OrderedWrite& write = writes[at];
        TableSoFar& table = tables[write.table];
        auto after = [&](std::size_t latest, const std::string& group) {
            phase[at] = std::max(phase[at], latest + (group == write.group ? 0 : 1));
        };
        if (!write.footprint) {
            // The latest phase of each group gives the same maximum as visiting every earlier
            // record.
            for (const auto& [group, latest] : table.latestOfGroup)
                after(latest, group);
        } else {
            for (std::size_t before : notDisjoint(writes, table, *write.footprint))
                after(phase[before], writes[before].group);
        }
        remember(table, write, at);
        std::size_t& latest = table.latestOfGroup[write.group];
        // A group's newer record may land in an earlier phase than an older one, so the highest is
        // kept.
        latest = std::max(latest, phase[at]);
        const std::pair<std::size_t, std::string> call{phase[at], write.group};
        // Keeps the position of the call's first record; later members do not change it.
        opened.try_emplace(call, at);
        calls[call].push_back(at);
    }
    // `calls` iterates by phase and group name, so it is sorted again by phase and opening
    // position. Each position opens one call at most, which rules out ties. The pointers stay
    // valid because `calls` no longer changes.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, const std::vector<std::size_t>*>> sequence;
    for (const auto& [call, members] : calls)
        sequence.push_back({{call.first, opened.at(call)}, &members});
    std::sort(sequence.begin(), sequence.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order;
    for (const auto& entry : sequence)
        order.insert(order.end(), entry.second->begin(), entry.second->end());
    return order;
}

}  // namespace replication
