#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/prepared_statement.h"
#include "db/sql_text.h"
#include "db/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace db {

// A named statement object (`qryEu`, `qryDelete`...) that is reused: each setText closes
// the previous result. Named parameters (":id") travel as real bound parameters; a text
// without parameters runs as a plain query. The result is stored on the client and
// walked row by row.
class Statement : private SessionUser {
public:
    Statement(Connection& connection, std::string name);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& name() const { return name_; }

    void setText(std::string sql);
    const std::string& text() const { return text_; }
    // Sets the parameter of that name (letter case ignored); throws for an unknown name.
    void setParam(std::string_view name, Value value);

    // Runs the statement and stores its result; positioned on the first row.
    void open();
    // The same for a text without parameters, after `statements` of the program's own making
    // (no outside text in them): sent together, so in one round trip, where the session takes
    // several statements at once (db::sendAfterStatements), otherwise one after the other.
    // The first failure is thrown; nothing after it runs.
    void openAfter(const std::vector<std::string>& statements);
    // Runs a statement that returns no rows; the number of rows the server counted.
    std::uint64_t execute();
    void close();

    bool eof() const { return eof_; }
    void next();
    const std::vector<FieldInfo>& fields() const { return fields_; }
    const Value& value(size_t column) const { return row_.at(column); }
    // Column index by name, letter case ignored; throws "<name>: Field '<column>' not found".
    size_t fieldIndex(std::string_view column) const;

    // The text with every parameter replaced by its value as a literal.
    std::string textWithValues() const;

private:
    void sessionClosing() override;
    void run();
    void runPlain(const std::vector<std::string>& before = {});
    void runPrepared();
    void fetchPlainRow();
    const Value& parameter(const std::string& name) const;

    Connection& connection_;
    std::string name_;
    std::string text_;
    ParsedSql parsed_;
    std::vector<std::pair<std::string, Value>> parameters_;
    std::unique_ptr<PreparedStatement> prepared_;
    struct ResultFree {
        const ClientApi* api;
        void operator()(MYSQL_RES* result) const { api->mysql_free_result(result); }
    };
    std::unique_ptr<MYSQL_RES, ResultFree> plainResult_{nullptr, ResultFree{nullptr}};
    std::vector<FieldInfo> fields_;
    std::vector<Value> row_;
    bool eof_ = true;
    std::uint64_t affectedRows_ = 0;
};

}  // namespace db
