#pragma once

#include "db/connection.h"
#include "db/db_error.h"
#include "db/pending_query.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {

// One statement's answer: the rows it affected, and the rows it gave (none for a statement
// without rows; 0 affected for one with rows).
struct StatementAnswer {
    std::uint64_t affected = 0;
    Rows rows;
};

// The answers of statements run together, in order, up to the first that failed; that
// failure, when one did: the server runs none after it.
struct StatementAnswers {
    std::vector<StatementAnswer> answered;
    std::optional<DbError> failed;
};

// The first of statements run together that failed: its error, and how many ran before it.
class StatementsStopped : public DbError {
public:
    StatementsStopped(const DbError& error, std::size_t succeeded) : DbError(error), succeeded_(succeeded) {}
    std::size_t succeeded() const noexcept { return succeeded_; }

private:
    std::size_t succeeded_;
};

// Statements of the program's own making, with no value of a row in them (those travel
// bound, on prepared statements), run in order: in one text, so in one round trip, where the
// session takes several statements at once (Connection::setStatementPackets) or there is
// only one, sent at once without waiting for the answers, so that the server works on them
// while the program does something else on other sessions; otherwise one after the other
// when the answers are asked for. Nothing else may run on the session until answers() has
// read them; answers not taken are read and dropped when the object goes. Every answer is
// read, so the session stays in step.
class SentStatements {
public:
    SentStatements(Connection& connection, std::vector<std::string> statements);
    ~SentStatements();
    SentStatements(const SentStatements&) = delete;
    SentStatements& operator=(const SentStatements&) = delete;

    // Waits for the answers, once. A lost session is the failure of the statement whose
    // answer it cut.
    StatementAnswers answers();

private:
    Connection& connection_;
    std::vector<std::string> statements_;
    std::uint64_t session_ = 0;
    bool inOneText_ = false;
    bool pending_ = true;
};

// The same, answered at once: the rows each affected (0 for one that returns rows, which are
// dropped). The first that fails is thrown as StatementsStopped.
std::vector<std::uint64_t> runStatements(Connection& connection, const std::vector<std::string>& statements);

// Runs `statements` as runStatements does, then sends `query` (of the program's own making
// too), in the same text where the session takes several at once, and reads the statements'
// answers. Returns the session's handle, whose next answer is the query's own, for the caller
// to read. The first failure is thrown, the query's own included when it comes in that text;
// after a failing statement the server runs nothing more, so no answer is left behind.
MYSQL* sendAfterStatements(Connection& connection, const std::vector<std::string>& statements,
                           const std::string& query);

}  // namespace db
