/*
 * Drains a change log from one session to another, window by window, building each side's
 * statements as text and sending them in one call. windowFloor alternates between the sides: it
 * reads a window's records and rows from the origin, writes the rows to the destination in one
 * transaction, and deletes the records with the next origin read. Values pass through as optional
 * strings, which literal quotes again for the write.
 */
#include "window_floor.h"

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace bench {
namespace {

using Row = std::vector<std::optional<std::string>>;

// Sends `sql` (several statements) and reads every result it makes, in order: the rows of
// those that have rows, nothing for the others.
std::vector<std::vector<Row>> oneTrip(Session session, const std::string& sql)
{
    const db::ClientApi& api = *session.api;
    if (api.mysql_real_query(session.mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(std::string("floor: ") + api.mysql_error(session.mysql));
    std::vector<std::vector<Row>> results;
    for (;;) {
        // A null result means either a statement that has no rows, such as SET or DELETE, or a
        // failed read; the field count below tells the two apart.
        if (MYSQL_RES* result = api.mysql_store_result(session.mysql)) {
            std::vector<Row>& rows = results.emplace_back();
            const unsigned width = api.mysql_num_fields(result);
            while (MYSQL_ROW row = api.mysql_fetch_row(result)) {
                const unsigned long* lengths = api.mysql_fetch_lengths(result);
                Row& copy = rows.emplace_back();
                // Copied by length, since a value may hold zero bytes; a null pointer is SQL NULL,
                // kept apart from empty text.
                for (unsigned i = 0; i < width; ++i)
                    copy.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
            }
            api.mysql_free_result(result);
        } else if (api.mysql_field_count(session.mysql) != 0) {
            throw std::runtime_error(std::string("floor, no result: ") + api.mysql_error(session.mysql));
        }
        // 0 means another result follows, -1 that there is none, above 0 that a later statement
        // failed.
        const int more = api.mysql_next_result(session.mysql);
        if (more > 0)
            throw std::runtime_error(std::string("floor: ") + api.mysql_error(session.mysql));
        if (more < 0)
            return results;
    }
}

// A string literal for the default sql_mode (backslash escapes on).
std::string literal(const std::optional<std::string>& value)
{
    if (!value)
        return "NULL";
    std::string text = "'";
    for (const char c : *value) {
        switch (c) {
        case '\0':
            text += "\\0";
            break;
        case '\'':
            text += "\\'";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\x1a':
            text += "\\Z";
            break;
        default:
            text += c;
        }
    }
    return text + "'";
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        // Empty text marks the first item, which works because every item passed in is a literal
        // or a parenthesised tuple, never empty.
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

}  // namespace

unsigned long long windowFloor(Session origem, Session destino, const std::vector<FloorTable>& tables, unsigned window)
{
    unsigned long long carried = 0;
    std::vector<std::string> previous;  // the ids of the window carried last, deleted with the next read
    for (;;) {
        std::string read;
        if (!previous.empty())
            read = "DELETE FROM replicacaodb WHERE id IN (" + joined(previous) + "); ";
        // The inner LIMIT applies first, then MAX: with ids 3, 5, 9, 12 and a window of 3 the
        // bound is 9. An empty log gives a NULL bound, which no id satisfies, so the records come
        // back empty and the loop ends.
        read += "SET @janela_fim = (SELECT MAX(id) FROM (SELECT id FROM replicacaodb ORDER BY id LIMIT " +
                std::to_string(window) +
                ") AS janela); SELECT id, tabela, dados FROM replicacaodb WHERE id <= @janela_fim ORDER BY id";
        for (const FloorTable& table : tables)
            read += "; SELECT t.* FROM `" + table.name + "` AS t WHERE t.`" + table.keyColumn +
                    "` IN (SELECT CAST(dados AS SIGNED) FROM replicacaodb WHERE id <= @janela_fim AND tabela = '" +
                    table.name + "')";
        const auto results = oneTrip(origem, read);
        // SET and DELETE give no result, so two tables make three: the records, then one per table
        // in the order of `tables`.
        if (results.size() != 1 + tables.size())
            throw std::runtime_error("floor: " + std::to_string(results.size()) + " results of the origin's window");
        const std::vector<Row>& records = results.front();
        previous.clear();
        if (records.empty())
            return carried;
        // Sets drop repeats: three records naming key 7 of a table leave one '7' in its IN list.
        std::map<std::string, std::set<std::string>> keys;
        for (const Row& record : records) {
            previous.push_back(literal(record[0]));
            keys[record[1].value_or("")].insert(literal(record[2]));
        }
        std::string write = "START TRANSACTION";
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const auto named = keys.find(tables[t].name);
            if (named == keys.end())
                continue;
            write += "; DELETE FROM `" + tables[t].name + "` WHERE `" + tables[t].keyColumn + "` IN (" +
                     joined({named->second.begin(), named->second.end()}) + ")";
            const std::vector<Row>& rows = results[1 + t];
            // The named rows are gone from the origin: the DELETE above stands alone and carries
            // the deletion over.
            if (rows.empty())
                continue;
            std::vector<std::string> tuples;
            for (const Row& row : rows) {
                std::vector<std::string> values;
                for (const auto& value : row)
                    values.push_back(literal(value));
                std::string tuple = "(";
                tuple += joined(values);
                tuple += ")";
                tuples.push_back(std::move(tuple));
            }
            write += "; INSERT INTO `" + tables[t].name + "` VALUES " + joined(tuples);
        }
        // Must succeed before the next read deletes these records: if it throws, they stay in the
        // log and a new run carries them again.
        oneTrip(destino, write + "; COMMIT");
        carried += records.size();
    }
}

}  // namespace bench
