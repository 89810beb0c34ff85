/*
 * Prepares and checks the databases of a benchmark by sending SQL through the server's
 * command-line client. createSchema comes first, then fillTable for the source tables, and only
 * then the functions that copy rows out of them. The change-log functions fill replicacaodb with
 * records that point at row ids. Each function goes through runSql, so a failing client ends in an
 * exception.
 */
#include "bench_data.h"

#include <stdexcept>

namespace bench {
namespace {

// Removes trailing line breaks and spaces only; text made up of nothing else becomes empty.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Runs the script in a new client process and returns what it printed. Session state such as USE
// does not carry over to the next call, so callers pass the database each time or select it in the
// script.
std::string runSql(const testsupport::MariaDbServer& server, const std::string& sql, const std::string& database,
                   std::chrono::seconds timeout)
{
    auto command = server.clientCommand();
    if (!server.rootPassword().empty())
        command.push_back("--password=" + server.rootPassword());
    if (!database.empty())
        command.push_back("--database=" + database);
    const auto result = testsupport::runProcess(command, sql, timeout);
    // The client's error output is preferred for the message; its normal output stands in when
    // there is none.
    if (result.exitCode != 0)
        throw std::runtime_error(server.name() + ": " + trimmed(result.err.empty() ? result.out : result.err));
    return result.out;
}

// Decides by name alone: any table with "curto" in its name lacks the descricao column.
// tableDefinition and fillTable both ask here, so the columns created and the columns filled
// agree.
bool hasText(const std::string& table) { return table.find("curto") == std::string::npos; }

std::string sampleOf(const std::string& table) { return hasText(table) ? kProdutoAmostra : kProdutoCurtoAmostra; }

// Tables of the same kind get identical columns in identical order, which the INSERT ... SELECT *
// copies between them depend on.
std::string tableDefinition(const std::string& table)
{
    std::string sql = "CREATE TABLE `" + table +
                      "` ("
                      "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                      "grupo INT NOT NULL, "
                      "nome VARCHAR(100) NOT NULL, "
                      "preco DECIMAL(12,2) NOT NULL, "
                      "cadastro DATETIME NOT NULL, "
                      "peso DOUBLE NOT NULL, "
                      "observacao VARCHAR(60) NULL, ";
    if (hasText(table))
        sql += "descricao TEXT NOT NULL, ";
    return sql + "KEY grupo (grupo)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
}

// Starts from nothing: an existing database of this name is dropped with all its data.
void createSchema(const testsupport::MariaDbServer& server, const std::string& database)
{
    std::string sql = "DROP DATABASE IF EXISTS `" + database + "`; CREATE DATABASE `" + database +
                      "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; USE `" + database + "`;\n";
    for (const char* table :
         {kProduto, kProdutoCurto, kProdutoAmostra, kProdutoCurtoAmostra, kProdutoMil, kProdutoLink, kProdutoCurtoLink})
        sql += tableDefinition(table) + ";\n";
    sql +=
        "CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
        " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));\n";
    // The script selects the database itself with USE, as it may not exist before the script runs.
    runSql(server, sql);
}

// Fills an empty table with ids 1 to `rows`, computing each value from seq so that every run gives
// the same data. A table that already holds those ids makes the insert fail on the primary key.
void fillTable(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
               unsigned rows)
{
    // Every fourth observacao NULL; the description about 200 bytes of accented text; the
    // weight a fraction with no short decimal form.
    const bool text = hasText(table);
    // For example, seq 1000 gives preco 1370.00, peso 142.857..., and a NULL observacao because
    // 1000 divides by 4; seq 978 gives 'lote 1'. The numbers come from MariaDB's seq_1_to_N
    // sequence tables.
    const std::string sql =
        "INSERT INTO `" + table + "` (id, grupo, nome, preco, cadastro, peso, observacao" +
        (text ? ", descricao" : "") +
        ") SELECT seq, 1, CONCAT('ÚLTIMA VERIFICAÇÃO nº ', seq), CAST((seq MOD 100000) * 1.37 AS DECIMAL(12,2)),"
        " TIMESTAMP('2024-01-01 08:00:00') + INTERVAL (seq * 37) SECOND, seq / 7e0,"
        " IF(seq MOD 4 = 0, NULL, CONCAT('lote ', seq MOD 977))" +
        (text ? ", RPAD(CONCAT('Descrição do produto nº ', seq, ': '), 180, ' coração, pão, maçã')" : "") +
        " FROM seq_1_to_" + std::to_string(rows);
    runSql(origin, sql, database);
}

// Copies the first rows of produto and produto_curto, which must be filled beforehand. The targets
// are not emptied, so a repeat without a new schema meets duplicate ids and throws.
void fillSamples(const testsupport::MariaDbServer& origin, const std::string& database, unsigned sampleRows,
                 unsigned changeRows)
{
    const std::string sample = std::to_string(sampleRows);
    runSql(origin,
           "INSERT INTO produto_amostra SELECT * FROM produto WHERE id <= " + sample +
               "; INSERT INTO produto_curto_amostra SELECT * FROM produto_curto WHERE id <= " + sample +
               "; INSERT INTO produto_mil SELECT * FROM produto WHERE id <= " + std::to_string(changeRows) + ";",
           database);
}

// Empties both tables before copying, so it can be called again with another row count. No more
// rows arrive than the source tables hold.
void fillLinkTables(const testsupport::MariaDbServer& origin, const std::string& database, unsigned rows)
{
    const std::string limit = std::to_string(rows);
    runSql(origin,
           std::string("TRUNCATE TABLE ") + kProdutoLink + "; TRUNCATE TABLE " + kProdutoCurtoLink + "; INSERT INTO " +
               kProdutoLink + " SELECT * FROM produto WHERE id <= " + limit + "; INSERT INTO " + kProdutoCurtoLink +
               " SELECT * FROM produto_curto WHERE id <= " + limit + ";",
           database);
}

// Replaces the whole log with `records` entries of tipo 'I', one for each id from 1 up. TRUNCATE
// also resets the auto-increment counter, so the log's own ids start at 1 again.
void fillChangeLog(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
                   unsigned records)
{
    runSql(origin,
           "TRUNCATE TABLE replicacaodb; INSERT INTO replicacaodb (tipo, tabela, campo, dados, campo2, dados2)"
           " SELECT 'I', '" +
               table + "', 'id', seq, '', '' FROM seq_1_to_" + std::to_string(records) + ";",
           database);
}

// Adds records with fixed ids 1 to `records`; IGNORE skips ids still in the log, so a repeated
// call puts back only those that were removed. The row ids cycle: with 3 keys, records 1 to 5 name
// rows 1, 2, 3, 1, 2. `keys` must be at least 1, because modulo zero gives NULL in MariaDB.
void fillBacklog(const testsupport::MariaDbServer& origin, const std::string& database, const std::string& table,
                 unsigned records, unsigned keys)
{
    runSql(origin,
           "INSERT IGNORE INTO replicacaodb (id, tipo, tabela, campo, dados, campo2, dados2)"
           " SELECT seq, 'I', '" +
               table + "', 'id', (seq - 1) % " + std::to_string(keys) + " + 1, '', '' FROM seq_1_to_" +
               std::to_string(records) + ";",
           database);
}

// Returns the row count and checksum of a table, so that two copies can be compared without
// reading their rows.
TableSum tableSum(const testsupport::MariaDbServer& server, const std::string& database, const std::string& table)
{
    const std::string out =
        runSql(server, "SELECT COUNT(*) FROM `" + table + "`; CHECKSUM TABLE `" + table + "`;", database);
    // "<count>\n<db.table>\t<checksum>\n"
    const auto newline = out.find('\n');
    // Searched from the line break on, so the tab found belongs to the checksum line. If there was
    // no line break, this search finds nothing either, and the test below covers both cases.
    const auto tab = out.find('\t', newline);
    if (newline == std::string::npos || tab == std::string::npos)
        throw std::runtime_error("unexpected answer to CHECKSUM TABLE: " + out);
    TableSum sum;
    sum.rows = std::stoull(out.substr(0, newline));
    // Kept as text, without its final line break, since it is only an identifier to compare.
    sum.checksum = trimmed(out.substr(tab + 1));
    return sum;
}

// Sets a 1 GiB buffer pool and a 512 MiB log. SET GLOBAL needs a server that lets both be changed
// while it runs; if it refuses, runSql throws.
void tuneServer(const testsupport::MariaDbServer& server)
{
    runSql(server,
           "SET GLOBAL innodb_buffer_pool_size = 1024 * 1024 * 1024;"
           " SET GLOBAL innodb_log_file_size = 512 * 1024 * 1024;");
}

}  // namespace bench
