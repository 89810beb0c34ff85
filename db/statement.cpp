/*
 * Runs one SQL text on a connection and walks its rows like a cursor. A text without parameters
 * goes out as a plain query whose result is stored in plainResult_; one with named parameters goes
 * through prepared_. Both paths fill fields_ and affectedRows_, and next() then loads row_ from
 * whichever holds the result, with eof_ telling when there is none. setText() comes before
 * setParam(), because it builds the list of names that setParam() searches.
 */
#include "db/statement.h"

#include "db/activity.h"
#include "db/statement_packet.h"

#include "text/names.h"

namespace db {

using text::sameName;

Statement::Statement(Connection& connection, std::string name) : connection_(connection), name_(std::move(name))
{
    connection_.attach(this);
}

Statement::~Statement()
{
    close();
    connection_.detach(this);
}

void Statement::sessionClosing()
{
    // A stored plain result must go before its handle; the prepared statement may be in
    // the middle of reporting this very failure, and is replaced at its next use anyway.
    plainResult_.reset();
}

void Statement::setText(std::string sql)
{
    // The open result goes even when the text is unchanged, but parameter values and the prepared
    // statement then stay for the next run.
    close();
    if (sql == text_)
        return;
    text_ = std::move(sql);
    parsed_ = parseNamedParameters(text_);
    prepared_.reset();
    // One entry for each distinct name, NULL until setParam() fills it: "a = :id OR b = :id" has
    // two markers but a single entry.
    std::vector<std::pair<std::string, Value>> kept;
    for (const std::string& name : parsed_.parameters) {
        bool known = false;
        for (const auto& entry : kept)
            known = known || sameName(entry.first, name);
        if (!known)
            kept.emplace_back(name, Value::null());
    }
    parameters_ = std::move(kept);
}

void Statement::setParam(std::string_view name, Value value)
{
    for (auto& entry : parameters_) {
        if (sameName(entry.first, name)) {
            entry.second = std::move(value);
            return;
        }
    }
    throw DbError(name_ + ": Parameter '" + std::string(name) + "' not found");
}

const Value& Statement::parameter(const std::string& name) const
{
    for (const auto& entry : parameters_)
        if (sameName(entry.first, name))
            return entry.second;
    throw DbError(name_ + ": Parameter '" + name + "' not found");
}

void Statement::open()
{
    run();
    next();
}

void Statement::openAfter(const std::vector<std::string>& statements)
{
    // The plain path sends text_ as written, so a named parameter would reach the server
    // unreplaced. Checking before close() leaves an open result untouched when the call is
    // refused.
    if (!parsed_.parameters.empty())
        throw DbError(name_ + ": statements sent ahead of one with parameters");
    close();
    ActivityScope activity;
    runPlain(statements);
    next();
}

std::uint64_t Statement::execute()
{
    run();
    std::uint64_t rows = affectedRows_;
    close();
    return rows;
}

void Statement::run()
{
    close();
    ActivityScope activity;
    if (parsed_.parameters.empty())
        runPlain();
    else
        runPrepared();
}

void Statement::runPlain(const std::vector<std::string>& before)
{
    MYSQL* mysql = sendAfterStatements(connection_, before, text_);
    const ClientApi& api = connection_.api();
    plainResult_ = std::unique_ptr<MYSQL_RES, ResultFree>(api.mysql_store_result(mysql), ResultFree{&api});
    if (!plainResult_ && api.mysql_field_count(mysql) != 0)
        connection_.throwLastError();
    // Read before the loop below, since moving to a further result replaces the library's count. A
    // statement with rows reports 0 here.
    affectedRows_ = plainResult_ ? 0 : api.mysql_affected_rows(mysql);
    // A procedure call can leave further results behind; they must go before the next query.
    // A failure in one of them is the statement's failure.
    while (api.mysql_more_results(mysql)) {
        // Above 0 is an error, 0 is another result and -1 means none is left. On an error the
        // first result is dropped too, so a failed call leaves no rows to read.
        if (api.mysql_next_result(mysql) > 0) {
            plainResult_.reset();
            connection_.throwLastError();
        }
        if (MYSQL_RES* extra = api.mysql_store_result(mysql))
            api.mysql_free_result(extra);
    }
    if (plainResult_) {
        unsigned count = api.mysql_num_fields(plainResult_.get());
        for (unsigned i = 0; i < count; ++i)
            fields_.push_back(FieldInfo::from(*api.mysql_fetch_field_direct(plainResult_.get(), i)));
    }
}

void Statement::runPrepared()
{
    if (!prepared_ || !prepared_->belongsTo(connection_) || prepared_->returnsRows())
        prepared_ = std::make_unique<PreparedStatement>(connection_, parsed_.text);
    // One value for each marker, in marker order, so a name used twice is passed twice.
    std::vector<Value> values;
    values.reserve(parsed_.parameters.size());
    for (const std::string& name : parsed_.parameters)
        values.push_back(parameter(name));
    try {
        prepared_->execute(values);
    } catch (const DbError&) {
        // A statement that failed is not reused; the next run prepares a new one.
        prepared_.reset();
        throw;
    }
    affectedRows_ = prepared_->affectedRows();
    fields_ = prepared_->fields();
}

void Statement::next()
{
    // Set first, so that a fetch that throws or finds no row leaves the cursor at its end. The
    // test on fields_ below skips a prepared statement that close() kept but that has no open
    // result.
    eof_ = true;
    if (plainResult_) {
        fetchPlainRow();
    } else if (prepared_ && !fields_.empty()) {
        ActivityScope activity;
        eof_ = !prepared_->fetch(row_);
    }
}

void Statement::fetchPlainRow()
{
    const ClientApi& api = connection_.api();
    MYSQL_ROW cells = api.mysql_fetch_row(plainResult_.get());
    if (!cells)
        return;
    unsigned long* lengths = api.mysql_fetch_lengths(plainResult_.get());
    row_.clear();
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!cells[i])
            row_.push_back(Value::null());
        else
            row_.push_back(Value::bytes(std::string(cells[i], lengths[i]), fields_[i].type));
    }
    eof_ = false;
}

void Statement::close()
{
    // Only the result is freed: the prepared statement stays, so that running the same text again
    // can skip preparing it.
    plainResult_.reset();
    if (prepared_)
        prepared_->freeResult();
    fields_.clear();
    row_.clear();
    eof_ = true;
}

size_t Statement::fieldIndex(std::string_view column) const
{
    // The first match wins: for "SELECT a.id, b.id" the name "id" gives 0, and the second column
    // is reached only by its index. After close() there are no fields, so any name throws.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (sameName(fields_[i].name, column))
            return i;
    throw DbError(name_ + ": Field '" + std::string(column) + "' not found");
}

std::string Statement::textWithValues() const
{
    std::vector<Value> values;
    for (const std::string& name : parsed_.parameters)
        values.push_back(parameter(name));
    return withValuesShown(parsed_.text, values);
}

}  // namespace db
