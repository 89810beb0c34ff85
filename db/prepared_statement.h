#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace db {

// One server-side prepared statement with "?" parameters and a binary result that keeps
// every value exact. Lives no longer than the connection session it was prepared on.
class PreparedStatement {
public:
    PreparedStatement(Connection& connection, const std::string& sql);
    // Prepares and runs `sql` with `parameters` in one round trip (where the server takes
    // that; otherwise in two), its result left on the server as by executeStreaming.
    struct StreamNow {};
    PreparedStatement(Connection& connection, const std::string& sql, const std::vector<Value>& parameters, StreamNow);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // Binds `parameters` (one per marker, in order), runs the statement and, when it has a
    // result, stores all of it on the client.
    void execute(const std::vector<Value>& parameters);
    // Binds like execute but leaves the result on the server: fetch reads it row by row, and
    // nothing else may run on the session until it is read to the end or freed.
    void executeStreaming(const std::vector<Value>& parameters);
    // Runs the statement once for each of `rows` (one value per marker each, a column's
    // values all of one type or NULL) in one bulk call: one statement for the server, which
    // stands or fails as a whole. Only where bulkExecutionSupported.
    void executeMany(const std::vector<std::vector<Value>>& rows);
    std::uint64_t affectedRows() const;

    const std::vector<FieldInfo>& fields() const { return fields_; }
    // Rows of the stored result.
    std::uint64_t rowCount() const;
    // Moves to the next stored row; false after the last one.
    bool fetch(std::vector<Value>& row);
    // Frees the stored result, keeping the prepared statement for another execute.
    void freeResult();

    bool belongsTo(const Connection& connection) const;
    // Whether it returns rows. Such a statement is prepared afresh for each use: the client
    // library keeps the column count of the first preparation when the table changes.
    bool returnsRows() const { return returnsRows_; }

private:
    struct ResultBuffers;
    // The result's description; nullptr for a statement without one. Throws when the
    // statement has columns but their description could not be read.
    MYSQL_RES* resultMetadata();
    void run(const std::vector<Value>& parameters);
    void create();
    void readResult(bool store);
    void bindResult();
    Value fetchedValue(size_t column);
    [[noreturn]] void throwFetchError();

    Connection& connection_;
    std::uint64_t session_;
    struct Closer {
        const ClientApi* api;
        void operator()(MYSQL_STMT* statement) const { api->mysql_stmt_close(statement); }
    };
    std::unique_ptr<MYSQL_STMT, Closer> statement_;
    std::vector<FieldInfo> fields_;
    std::unique_ptr<ResultBuffers> result_;
    bool returnsRows_ = false;
};

// Whether the server takes bulk calls (MariaDB 10.2 and later; MySQL does not).
bool bulkExecutionSupported(Connection& connection);

}  // namespace db
