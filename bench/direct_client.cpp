/*
 * Does the engine's work with bare client library calls, to give the bench a floor to compare
 * with. A Session is a pair of borrowed pointers, the client functions and a connection, taken
 * from an engine connection or from a RawSession that owns its own. Changes and copies go through
 * prepared statements whose fetched buffers also serve as insert parameters; queue reads, chunk
 * sums and round trips use text statements. Where two servers are to work at the same time, the
 * statements are sent first and the answers read afterwards, one answer for each statement sent.
 * Failures are thrown as std::runtime_error.
 */
#include "direct_client.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace bench {
namespace {

// Each string column of each buffered row takes this much, so 100 rows with two such columns hold
// 819 200 bytes. A longer value does not fit its buffer, and the fetch then reports a status that
// the callers treat as a failure.
constexpr unsigned long kValueBytes = 4096;  // room for the longest value of the bench's tables

// Owns one statement handle and closes it on destruction; copying is deleted because two owners
// would close it twice. The client functions are held by reference and must outlive the object.
class Prepared {
public:
    Prepared(Session session, const std::string& sql)
        : api_(*session.api), statement_(api_.mysql_stmt_init(session.mysql))
    {
        if (!statement_)
            throw std::runtime_error("mysql_stmt_init failed");
        if (api_.mysql_stmt_prepare(statement_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            fail("prepare");
    }
    ~Prepared() { api_.mysql_stmt_close(statement_); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    MYSQL_STMT* get() const { return statement_; }
    [[noreturn]] void fail(const char* what) const
    {
        throw std::runtime_error(std::string(what) + ": " + api_.mysql_stmt_error(statement_));
    }
    void execute() const
    {
        if (api_.mysql_stmt_execute(statement_) != 0)
            fail("execute");
    }
    // The library keeps the addresses in the binds, not the values behind them. Each execute sends
    // what the buffers hold at that moment, so one call here serves many rows, and the buffers
    // must live until the last execute.
    void bindParameters(MYSQL_BIND* binds) const
    {
        if (api_.mysql_stmt_bind_param(statement_, binds))
            fail("bind parameters");
    }

private:
    const db::ClientApi& api_;
    MYSQL_STMT* statement_;
};

// A text statement's first row, its columns joined by tabs (NULL as "NULL"); nothing for no row.
std::optional<std::string> firstRow(Session session)
{
    // Reads the answer to a statement started with send, so it must be called once for each send
    // on that session, and in the same order. The whole result is stored and freed, which leaves
    // the connection ready for its next statement.
    const db::ClientApi& api = *session.api;
    if (api.mysql_read_query_result(session.mysql) != 0)
        throw std::runtime_error(std::string("query: ") + api.mysql_error(session.mysql));
    MYSQL_RES* result = api.mysql_store_result(session.mysql);
    if (!result)
        throw std::runtime_error(std::string("no result: ") + api.mysql_error(session.mysql));
    std::optional<std::string> text;
    if (MYSQL_ROW row = api.mysql_fetch_row(result)) {
        // The lengths come from the library because a value may hold zero bytes, which would end a
        // C string early. A row of 100 and NULL becomes 100, a tab and NULL.
        const unsigned long* lengths = api.mysql_fetch_lengths(result);
        text.emplace();
        for (unsigned i = 0; i < api.mysql_num_fields(result); ++i) {
            if (i > 0)
                text->push_back('\t');
            text->append(row[i] ? std::string_view(row[i], lengths[i]) : std::string_view("NULL"));
        }
    }
    api.mysql_free_result(result);
    return text;
}

// Returns without waiting for the answer. Until firstRow has read it, the session can take no
// other statement.
void send(Session session, const std::string& sql)
{
    if (session.api->mysql_send_query(session.mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(sql + ": " + session.api->mysql_error(session.mysql));
}

// Waits for the answer and drops any rows. A result left unread would make the next statement on
// the connection fail.
void query(Session session, const std::string& sql)
{
    const db::ClientApi& api = *session.api;
    if (api.mysql_real_query(session.mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(sql + ": " + api.mysql_error(session.mysql));
    if (MYSQL_RES* result = api.mysql_store_result(session.mysql))
        api.mysql_free_result(result);
}

// One value's storage, bound both as a result column and as a parameter.
struct Column {
    // The column's type decides which of integer, real, time and bytes is in use. The binds hold
    // the addresses of these members, so a Column must stay where it is once bound.
    std::int64_t integer = 0;
    double real = 0;
    MYSQL_TIME time{};
    std::vector<char> bytes;
    // Written by the fetch and read again by the insert, as is isNull, so a fetched NULL goes out
    // as NULL and a string with its exact length.
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

// Buffers for `rows` rows of the statement's result columns, and their binds.
struct RowBuffers {
    unsigned width = 0;
    std::vector<Column> columns;
    std::vector<MYSQL_BIND> binds;

    // The cells lie row by row: with a width of 3, cell 4 is column 1 of row 1. Both vectors get
    // their full size here and must not grow afterwards, since the binds point into the columns.
    // The width is declared first, so it is set before the sizes that use it.
    RowBuffers(const db::ClientApi& api, MYSQL_RES* metadata, unsigned rows)
        : width(api.mysql_num_fields(metadata)), columns(size_t{width} * rows), binds(size_t{width} * rows)
    {
        for (size_t i = 0; i < columns.size(); ++i) {
            const MYSQL_FIELD& field = *api.mysql_fetch_field_direct(metadata, static_cast<unsigned>(i % width));
            Column& column = columns[i];
            MYSQL_BIND& bind = binds[i];
            std::memset(&bind, 0, sizeof bind);
            bind.is_null = &column.isNull;
            bind.length = &column.length;
            bind.error = &column.error;
            switch (field.type) {
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG:
                // All integer types go through one 64-bit value, so a single member serves them.
                // The unsigned flag has to follow the column, or a BIGINT UNSIGNED above the
                // signed range would be taken for a negative number.
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &column.integer;
                bind.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
                break;
            case MYSQL_TYPE_DOUBLE:
                bind.buffer_type = MYSQL_TYPE_DOUBLE;
                bind.buffer = &column.real;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
                bind.buffer_type = field.type;
                bind.buffer = &column.time;
                break;
            default:
                // Everything else, DECIMAL and TEXT among them, travels as text. The resize must
                // come before data() is taken, because it moves the storage.
                column.bytes.resize(kValueBytes);
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = column.bytes.data();
                bind.buffer_length = kValueBytes;
            }
        }
    }

    // Row `row` takes the values of row 0 of `from`.
    void copyRow(const RowBuffers& from, size_t row)
    {
        // Both sides must come from the same result columns, and the row must be below the count
        // the target was built for. With a width of 5, column 1 of row 2 lands in cell 11.
        for (size_t i = 0; i < width; ++i) {
            const Column& source = from.columns[i];
            Column& target = columns[row * width + i];
            target.integer = source.integer;
            target.real = source.real;
            target.time = source.time;
            target.isNull = source.isNull;
            target.length = source.length;
            // Only the bytes in use are copied, not the whole buffer. For a NULL the old bytes
            // stay, which does no harm because isNull is what the statement goes by.
            if (!source.bytes.empty() && !source.isNull)
                std::memcpy(target.bytes.data(), source.bytes.data(), source.length);
        }
    }
};

std::string insertSql(const std::string& table, unsigned width, unsigned rows)
{
    // A width of 3 and two rows give VALUES (?, ?, ?), (?, ?, ?). No columns are named, so the
    // table must have the same columns in the same order on both sides. IGNORE skips a row whose
    // key is already there instead of failing. A prepared statement takes at most 65 535
    // placeholders, so width times rows must stay within that.
    std::string tuple = "(";
    for (unsigned i = 0; i < width; ++i)
        tuple += i ? ", ?" : "?";
    tuple += ")";
    std::string sql = "INSERT IGNORE INTO `" + table + "` VALUES ";
    for (unsigned i = 0; i < rows; ++i)
        sql += (i ? ", " : "") + tuple;
    return sql;
}

// The bind points at the object's own buffer and length, so a copy would still refer to the
// original. Use it in place and change the value with set between executes.
struct TextParameter {
    std::array<char, 64> buffer{};
    unsigned long length = 0;
    MYSQL_BIND bind{};

    TextParameter()
    {
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = buffer.data();
        bind.buffer_length = static_cast<unsigned long>(buffer.size());
        bind.length = &length;
    }
    void set(const std::string& text)
    {
        // A key of exactly 64 bytes still fits, since the length is sent along and no terminator
        // is needed.
        if (text.size() > buffer.size())
            throw std::runtime_error("key too long: " + text);
        std::memcpy(buffer.data(), text.data(), text.size());
        length = static_cast<unsigned long>(text.size());
    }
};

// The result columns of a prepared statement, bound to one row of buffers.
std::unique_ptr<RowBuffers> bindResult(const Prepared& statement, const db::ClientApi& api, unsigned rows = 1)
{
    // The metadata only describes the columns and is freed as soon as the buffers are built. A
    // fetch fills the first row of buffers, whatever the number of rows.
    MYSQL_RES* metadata = api.mysql_stmt_result_metadata(statement.get());
    if (!metadata)
        statement.fail("metadata");
    auto buffers = std::make_unique<RowBuffers>(api, metadata, rows);
    api.mysql_free_result(metadata);
    if (api.mysql_stmt_bind_result(statement.get(), buffers->binds.data()))
        statement.fail("bind result");
    return buffers;
}

}  // namespace

// The session borrows the connection's handle and must not be used once that connection is closed
// or gone.
Session sessionOf(db::Connection& connection)
{
    MYSQL* mysql = connection.handle();
    return {&connection.api(), mysql};
}

RawSession::RawSession(const db::ClientApi& api, const std::string& host, unsigned port, const std::string& database,
                       const std::string& user, const std::string& password, bool compress, bool tls,
                       bool multiStatements)
    : api_(api), mysql_(api.mysql_init(nullptr))
{
    if (!mysql_)
        throw std::runtime_error("mysql_init failed");
    // Compression, character set and TLS are settled while connecting, so these calls have to
    // stand between mysql_init and mysql_real_connect.
    if (compress)
        api_.mysql_options(mysql_, MYSQL_OPT_COMPRESS, nullptr);
    api_.mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (tls)
        api_.mysql_ssl_set(mysql_, nullptr, nullptr, nullptr, nullptr, nullptr);
    // CLIENT_FOUND_ROWS makes the affected rows of an UPDATE count the rows matched, not just
    // those whose values changed.
    if (!api_.mysql_real_connect(mysql_, host.c_str(), user.c_str(), password.c_str(), database.c_str(), port, nullptr,
                                 CLIENT_FOUND_ROWS | (multiStatements ? CLIENT_MULTI_STATEMENTS : 0))) {
        // The message lives in the handle, so it is copied before the close. The close is needed
        // here because the destructor does not run for an object whose constructor throws.
        const std::string error = api_.mysql_error(mysql_);
        api_.mysql_close(mysql_);
        throw std::runtime_error("connect: " + error);
    }
}

RawSession::~RawSession() { api_.mysql_close(mysql_); }

void directChanges(Session origem, Session destino, const std::string& table, const std::vector<ChangeKey>& records)
{
    const db::ClientApi& api = *origem.api;
    Prepared select(origem, "SELECT * FROM `" + table + "` WHERE id = ?");
    Prepared remove(origem, "DELETE FROM replicacaodb WHERE id = ?");
    // The select is prepared before the insert because its metadata gives the number of
    // placeholders.
    const auto row = bindResult(select, api);
    Prepared insert(destino, insertSql(table, row->width, 1));
    // The fetched buffers are the insert's parameters: nothing is copied between the two.
    insert.bindParameters(row->binds.data());
    TextParameter key, id;
    select.bindParameters(&key.bind);
    remove.bindParameters(&id.bind);

    // The row is written to the destination before its record is deleted at the origin. If the
    // insert throws, the delete is never reached and the record stays in the log.
    for (const ChangeKey& record : records) {
        key.set(record.key);
        select.execute();
        // Brings the whole answer over, so the origin's connection is free for the delete that
        // follows.
        if (api.mysql_stmt_store_result(select.get()) != 0)
            select.fail("store");
        const int fetched = api.mysql_stmt_fetch(select.get());
        api.mysql_stmt_free_result(select.get());
        // A row that is no longer at the origin gives MYSQL_NO_DATA: nothing is inserted, but the
        // record is still removed.
        if (fetched == 0)
            insert.execute();
        else if (fetched != MYSQL_NO_DATA)
            select.fail("fetch");
        id.set(record.id);
        remove.execute();
    }
}

unsigned long long directCopy(Session origem, Session destino, const std::string& table, unsigned rowsPerStatement)
{
    const db::ClientApi& api = *origem.api;
    // There is no WHERE, so the table must hold just the rows to be copied.
    Prepared select(origem, "SELECT * FROM `" + table + "`");
    const auto row = bindResult(select, api);
    select.execute();
    // The complete table is held in the client's memory from here on, and the fetches below read
    // from there instead of the network.
    if (api.mysql_stmt_store_result(select.get()) != 0)
        select.fail("store");
    unsigned long long written = 0;
    auto fetch = [&] {
        const int status = api.mysql_stmt_fetch(select.get());
        if (status != 0 && status != MYSQL_NO_DATA)
            select.fail("fetch");
        return status == 0;
    };

    // One row a statement needs no second set of buffers: the insert is bound straight to the
    // fetched row. Commits come every 100 rows, so 250 rows make three transactions, of 100, 100
    // and 50.
    if (rowsPerStatement <= 1) {
        Prepared insert(destino, insertSql(table, row->width, 1));
        insert.bindParameters(row->binds.data());
        unsigned inTransaction = 0;
        while (fetch()) {
            // A transaction is opened only once there is a row for it, so an empty table, or one
            // whose rows end on a full hundred, sends no empty transaction.
            if (inTransaction == 0)
                query(destino, "START TRANSACTION");
            insert.execute();
            written += api.mysql_stmt_affected_rows(insert.get());
            if (++inTransaction == 100) {
                query(destino, "COMMIT");
                inTransaction = 0;
            }
        }
        if (inTransaction)
            query(destino, "COMMIT");
    } else {
        MYSQL_RES* metadata = api.mysql_stmt_result_metadata(select.get());
        // Every fetch overwrites the same single row, so rows that go out together have to be
        // gathered in buffers of their own.
        RowBuffers group(api, metadata, rowsPerStatement);
        api.mysql_free_result(metadata);
        Prepared insert(destino, insertSql(table, row->width, rowsPerStatement));
        insert.bindParameters(group.binds.data());
        unsigned pending = 0;
        while (fetch()) {
            group.copyRow(*row, pending);
            if (++pending == rowsPerStatement) {
                insert.execute();
                written += api.mysql_stmt_affected_rows(insert.get());
                pending = 0;
            }
        }
        // The remainder needs a shorter statement. With 250 rows at 100 a statement, two full
        // inserts leave 50 rows, and the new one reads just the first 50 rows of the same buffers.
        if (pending) {
            Prepared rest(destino, insertSql(table, row->width, pending));
            rest.bindParameters(group.binds.data());
            rest.execute();
            written += api.mysql_stmt_affected_rows(rest.get());
        }
    }
    api.mysql_stmt_free_result(select.get());
    return written;
}

size_t directQueueRead(Session origem)
{
    const db::ClientApi& api = *origem.api;
    static const std::string sql = "select * from replicacaodb order by id asc;";
    if (api.mysql_real_query(origem.mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(std::string("queue read: ") + api.mysql_error(origem.mysql));
    // The deleter frees the result on each way out, including a throw while the rows are being
    // copied.
    std::unique_ptr<MYSQL_RES, decltype(api.mysql_free_result)> result(api.mysql_store_result(origem.mysql),
                                                                       api.mysql_free_result);
    if (!result)
        throw std::runtime_error(std::string("queue read: ") + api.mysql_error(origem.mysql));
    const unsigned count = api.mysql_num_fields(result.get());
    // The values are copied into strings, so the time covers building records in memory and not
    // just the transfer. A NULL becomes an empty string.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(api.mysql_num_rows(result.get()));
    while (MYSQL_ROW row = api.mysql_fetch_row(result.get())) {
        const unsigned long* lengths = api.mysql_fetch_lengths(result.get());
        std::vector<std::string>& copy = rows.emplace_back();
        copy.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            copy.emplace_back(row[i] ? row[i] : "", row[i] ? lengths[i] : 0);
    }
    return rows.size();
}

unsigned long long directChunkSums(const std::vector<std::pair<Session, Session>>& pairs, const ChunkQueries& queries,
                                   unsigned rows)
{
    // Needs at least one pair: the loop ends only when a boundary query returns no row, and with
    // no pairs none would be sent.
    unsigned long long counted = 0;
    std::optional<std::string> after;
    for (bool last = false; !last;) {
        // As many chunks as pairs: their boundaries read one after the other on the first
        // origin session, then every chunk's sums sent to its pair before any answer is read.
        std::vector<std::string> sums;
        // Each boundary is the start of the next chunk, so these have to be read in turn. No row
        // means that the chunk runs to the end of the table and is the last. Five chunks over two
        // pairs take three rounds, of 2, 2 and 1.
        while (!last && sums.size() < pairs.size()) {
            send(pairs.front().first, queries.boundary(after, rows));
            const std::optional<std::string> upTo = firstRow(pairs.front().first);
            last = !upTo;
            sums.push_back(queries.sum(after, upTo));
            after = upTo;
        }
        // All the sums are under way before the first is awaited, so both servers and all pairs of
        // the round work at the same time.
        for (std::size_t i = 0; i < sums.size(); ++i) {
            send(pairs[i].first, sums[i]);
            send(pairs[i].second, sums[i]);
        }
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const std::optional<std::string> origin = firstRow(pairs[i].first);
            const std::optional<std::string> destination = firstRow(pairs[i].second);
            // The rows are compared as text, all columns at once, so the two servers must format
            // their values alike.
            if (!origin || !destination || *origin != *destination)
                throw std::runtime_error("the sums differ: " + origin.value_or("none") + " and " +
                                         destination.value_or("none"));
            // The first column of the sum query must be the row count: a row of 1000, a tab and a
            // checksum adds 1000.
            counted += std::stoull(origin->substr(0, origin->find('\t')));
        }
    }
    return counted;
}

std::pair<std::string, std::string> bothAtOnce(Session origem, Session destino, const std::string& sql)
{
    // Both statements are sent before either answer is read, so the wait is about that of the
    // slower server: 30 ms and 40 ms take about 40 ms, not 70.
    send(origem, sql);
    send(destino, sql);
    const std::optional<std::string> origin = firstRow(origem);
    const std::optional<std::string> destination = firstRow(destino);
    if (!origin || !destination)
        throw std::runtime_error(sql + ": no row");
    return {*origin, *destination};
}

void roundTrips(Session session, unsigned count)
{
    // Each statement waits for its answer before the next is sent, so the total is count full
    // round trips with next to no work on the server.
    for (unsigned i = 0; i < count; ++i)
        query(session, "DO 1");
}

}  // namespace bench
