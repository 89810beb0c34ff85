/*
 * Keeps, in a table on the destination, how far the load of each table has come: a key and a row
 * count. save writes the key as hex text and read turns it back, so key values of any bytes fit a
 * text column. The table must exist before the other methods are used, which prepare sees to.
 */
#include "consistency/load_position.h"

#include "db/statement.h"

namespace replication {
namespace {

std::string hexOf(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // Unsigned first: a negative char would shift to a negative index.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw db::DbError(std::string("[Replicador][Load] The position in ") + LoadPosition::kTable + " is damaged");
}

std::string bytesOf(const std::string& hex)
{
    // 'x' is no hex digit, so this call throws the damaged-position error when half a byte is left
    // over.
    if (hex.size() % 2)
        digit('x');
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return out;
}

// The key's values, each in hex, joined by ','.
std::string encoded(const KeyValues& key)
{
    std::string text;
    // A comma is no hex digit, so it cannot be mistaken for data: the values 7 and a,b become
    // 37,612c62.
    for (std::size_t i = 0; i < key.size(); ++i)
        text += (i ? "," : "") + hexOf(key[i]);
    return text;
}

KeyValues decoded(const std::string& text)
{
    KeyValues key;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // The last value has no comma after it and runs to the end; empty text gives one empty
        // value, not a key without values.
        key.push_back(bytesOf(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos)
            return key;
        from = comma + 1;
    }
}

}  // namespace

LoadPosition::LoadPosition(db::Connection& destino) : destino_(destino) {}

// CREATE TABLE commits an open transaction in MySQL and MariaDB, even when the table exists, so
// call this outside one.
void LoadPosition::prepare()
{
    db::Statement create(destino_, "qryCarga");
    create.setText(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                   " (tabela VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL PRIMARY KEY,"
                   " chave TEXT NOT NULL, linhas BIGINT UNSIGNED NOT NULL,"
                   " gravada TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP) ENGINE=InnoDB");
    create.execute();
}

std::optional<LoadProgress> LoadPosition::read(const std::string& table)
{
    db::Statement query(destino_, "qryCarga");
    query.setText(std::string("SELECT chave, linhas FROM ") + kTable + " WHERE tabela = :tabela");
    query.setParam("tabela", db::Value::text(table));
    query.open();
    // No row means that no position was saved for the table, or that it was cleared.
    if (query.eof())
        return std::nullopt;
    return LoadProgress{decoded(query.value(0).plainText()), std::stoull(query.value(1).plainText())};
}

void LoadPosition::save(const std::string& table, const LoadProgress& progress)
{
    db::Statement write(destino_, "qryCarga");
    // tabela is the primary key, so REPLACE keeps one row per table, with the newest position.
    write.setText(std::string("REPLACE INTO ") + kTable +
                  " (tabela, chave, linhas, gravada) VALUES (:tabela, :chave, :linhas, CURRENT_TIMESTAMP)");
    write.setParam("tabela", db::Value::text(table));
    write.setParam("chave", db::Value::text(encoded(progress.after)));
    write.setParam("linhas", db::Value::unsignedInteger(progress.rows));
    write.execute();
}

void LoadPosition::clear(const std::string& table)
{
    db::Statement remove(destino_, "qryCarga");
    remove.setText(std::string("DELETE FROM ") + kTable + " WHERE tabela = :tabela");
    remove.setParam("tabela", db::Value::text(table));
    remove.execute();
}

}  // namespace replication
