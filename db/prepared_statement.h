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
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    unsigned long parameterCount() const;
    // Binds `parameters` (one per marker, in order), runs the statement and, when it has a
    // result, stores all of it on the client.
    void execute(const std::vector<Value>& parameters);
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
    void bindResult();
    Value fetchedValue(size_t column);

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

}  // namespace db
