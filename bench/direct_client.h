#pragma once

// The same work as the engine, written straight against the client library: the floors that
// the engine's numbers are compared with, on the engine's own transport or on plain TCP.

#include "db/connection.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// An open session of the client library.
struct Session {
    const db::ClientApi* api = nullptr;
    MYSQL* mysql = nullptr;
};

// The engine connection's own session (compressed, TLS when the server offers it).
Session sessionOf(db::Connection& connection);

// A session opened here: utf8mb4, found rows counted like the engine's, and neither
// compression nor TLS nor several statements in one text unless asked for.
class RawSession {
public:
    RawSession(const db::ClientApi& api, const std::string& host, unsigned port, const std::string& database,
               const std::string& user, const std::string& password, bool compress, bool tls,
               bool multiStatements = false);
    ~RawSession();
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;
    Session session() const { return {&api_, mysql_}; }

private:
    const db::ClientApi& api_;
    MYSQL* mysql_;
};

struct ChangeKey {
    std::string id;   // the change record's id
    std::string key;  // value of the table's `id` column
};

// For every record: select the row by key on the origin, insert it into the destination,
// delete the record from the origin's change log. Statements prepared once, buffers bound
// once. Throws std::runtime_error on any failure.
void directChanges(Session origem, Session destino, const std::string& table, const std::vector<ChangeKey>& records);

// Every row of `table` copied into the same table of the destination with prepared
// INSERT IGNORE statements of `rowsPerStatement` rows; single rows go 100 to a transaction,
// as the engine sends them. The rows written.
unsigned long long directCopy(Session origem, Session destino, const std::string& table, unsigned rowsPerStatement);

// The change log read as one query with every value copied out as bytes; the row count.
size_t directQueueRead(Session origem);

// A verification's chunk queries, as the caller writes them: the statement that reads the key
// `rows` rows after `after` (from the first when not given), and the one that sums the rows
// after `after` up to `upTo` (to the end when not given).
struct ChunkQueries {
    std::function<std::string(const std::optional<std::string>& after, unsigned rows)> boundary;
    std::function<std::string(const std::optional<std::string>& after, const std::optional<std::string>& upTo)> sum;
};

// Every chunk of `rows` rows, as many at once as there are session pairs: the boundaries read
// on the first origin session, then each chunk's sum sent to both servers of its pair before
// any answer is read. The rows the origin's sums counted; throws std::runtime_error when a
// chunk's sums differ.
unsigned long long directChunkSums(const std::vector<std::pair<Session, Session>>& pairs, const ChunkQueries& queries,
                                   unsigned rows);

// One statement sent to both servers before either answer is read: each one's first row,
// its columns joined by tabs.
std::pair<std::string, std::string> bothAtOnce(Session origem, Session destino, const std::string& sql);

// `count` empty statements ("DO 1"), one round trip each.
void roundTrips(Session session, unsigned count);

}  // namespace bench
