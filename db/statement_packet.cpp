/*
 * Sends a list of SQL statements to the server, joined into one text where the session allows it,
 * and reads the answers back in the order sent. An answer has to be read whole before moving to
 * the next, so takeAnswer and nextAnswer alternate. SentStatements splits sending from reading,
 * runStatements joins the two again, and sendAfterStatements stops before the last answer and
 * leaves it to its caller. Failures travel as DbError; SentStatements::answers() returns one
 * instead of throwing it.
 */
#include "db/statement_packet.h"

#include "db/activity.h"

namespace db {
namespace {

// The current answer: the rows it affected, or the rows it gave, read whole.
StatementAnswer takeAnswer(Connection& connection, MYSQL* mysql)
{
    const ClientApi& api = connection.api();
    StatementAnswer answer;
    MYSQL_RES* result = api.mysql_store_result(mysql);
    if (!result) {
        // No result set is normal for a statement without columns; a field count other than 0
        // means rows were due and storing them failed.
        if (api.mysql_field_count(mysql) != 0)
            connection.throwLastError();
        answer.affected = api.mysql_affected_rows(mysql);
        return answer;
    }
    const unsigned columns = api.mysql_num_fields(result);
    while (MYSQL_ROW row = api.mysql_fetch_row(result)) {
        const unsigned long* lengths = api.mysql_fetch_lengths(result);
        Row& values = answer.rows.emplace_back();
        values.reserve(columns);
        // A null pointer marks SQL NULL and becomes nullopt, distinct from an empty string; the
        // length is passed because the bytes may contain zeros.
        for (unsigned i = 0; i < columns; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
    }
    api.mysql_free_result(result);
    return answer;
}

// Statements `a` and `b` give `a; b`: the separator goes in only once there is text before it.
std::string oneText(const std::vector<std::string>& statements)
{
    std::string text;
    for (const std::string& statement : statements)
        text += (text.empty() ? "" : "; ") + statement;
    return text;
}

// The session's handle with `text` sent on it.
MYSQL* send(Connection& connection, const std::string& text)
{
    MYSQL* mysql = connection.handle();
    if (connection.api().mysql_real_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0)
        connection.throwLastError();
    return mysql;
}

// Moves to the next statement's answer: false when the server sent no more, the statement's
// failure thrown (the server ran nothing after it).
bool nextAnswer(Connection& connection, MYSQL* mysql)
{
    // The client library returns 0 for another answer, -1 for no more and a positive number for an
    // error.
    const int next = connection.api().mysql_next_result(mysql);
    if (next > 0)
        connection.throwLastError();
    return next == 0;
}

[[noreturn]] void throwAnswersMissing(std::size_t answered, std::size_t sent)
{
    throw DbError(std::string(kErrorTag) + " The server answered " + std::to_string(answered) + " of " +
                  std::to_string(sent) + " statements sent together");
}

}  // namespace

SentStatements::SentStatements(Connection& connection, std::vector<std::string> statements)
    : connection_(connection), statements_(std::move(statements))
{
    // An empty list takes neither branch, so nothing is sent and answers() returns an empty result
    // without a failure.
    inOneText_ = statements_.size() == 1 || (statements_.size() > 1 && connection.statementPackets());
    if (!inOneText_)
        return;
    ActivityScope activity;
    const std::string text = oneText(statements_);
    MYSQL* mysql = connection.handle();
    // Noted after handle(), so that it belongs to the session the text goes out on; the destructor
    // compares it and leaves a later session alone.
    session_ = connection.session();
    if (connection.api().mysql_send_query(mysql, text.data(), static_cast<unsigned long>(text.size())) != 0) {
        pending_ = false;
        connection.throwLastError();
    }
}

SentStatements::~SentStatements()
{
    // Statements not joined in one text are still unsent here, so an object dropped before
    // answers() never runs them.
    if (!pending_ || !inOneText_ || !connection_.connected() || connection_.session() != session_)
        return;
    try {
        answers();  // its failures are its own; a session lost meanwhile is the next statement's error
    } catch (...) {
    }
}

StatementAnswers SentStatements::answers()
{
    StatementAnswers answers;
    if (!pending_)
        return answers;
    // Cleared before reading, so that after a failure midway the destructor does not read again,
    // and a second call gets an empty result.
    pending_ = false;
    ActivityScope activity;
    try {
        if (!inOneText_) {
            for (const std::string& statement : statements_)
                answers.answered.push_back(takeAnswer(connection_, send(connection_, statement)));
            return answers;
        }
        MYSQL* mysql = connection_.answerHandle(session_);
        // Taken once the session is open: the client library is loaded with it.
        const ClientApi& api = connection_.api();
        // mysql_send_query only sends, so the first answer is fetched here; mysql_next_result
        // fetches the later ones.
        if (api.mysql_read_query_result(mysql) != 0)
            connection_.throwLastError();
        do
            answers.answered.push_back(takeAnswer(connection_, mysql));
        while (nextAnswer(connection_, mysql));
        if (answers.answered.size() != statements_.size())
            throwAnswersMissing(answers.answered.size(), statements_.size());
    } catch (const DbError& error) {
        // Answers read before the failure stay: if the third of four fails, `answered` holds two,
        // the count runStatements passes on.
        answers.failed = error;
    }
    return answers;
}

std::vector<std::uint64_t> runStatements(Connection& connection, const std::vector<std::string>& statements)
{
    SentStatements sent(connection, statements);
    StatementAnswers answers = sent.answers();
    if (answers.failed)
        throw StatementsStopped(*answers.failed, answers.answered.size());
    std::vector<std::uint64_t> affected;
    for (const StatementAnswer& answer : answers.answered)
        affected.push_back(answer.affected);
    return affected;
}

MYSQL* sendAfterStatements(Connection& connection, const std::vector<std::string>& statements, const std::string& query)
{
    ActivityScope activity;
    if (statements.empty() || !connection.statementPackets()) {
        if (!statements.empty())
            runStatements(connection, statements);
        return send(connection, query);
    }
    const std::size_t sent = statements.size() + 1;
    MYSQL* mysql = send(connection, oneText(statements) + "; " + query);
    for (std::size_t answered = 0; answered < statements.size(); ++answered) {
        // The answer is dropped but must be read to reach the next. With two statements, `sent` is
        // 3 and the loop ends positioned on the third answer, the query's.
        takeAnswer(connection, mysql);
        // On to the next statement's answer, the query's after the last.
        if (!nextAnswer(connection, mysql))
            throwAnswersMissing(answered + 1, sent);
    }
    return mysql;
}

}  // namespace db
