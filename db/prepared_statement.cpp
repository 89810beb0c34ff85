#include "db/prepared_statement.h"

#include "db/activity.h"

#include <cstring>

namespace db {
namespace {

bool isIntegerType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return true;
    default:
        return false;
    }
}

std::uint64_t bitsFromBytes(const std::string& bytes)
{
    std::uint64_t bits = 0;
    for (unsigned char byte : bytes)
        bits = (bits << 8) | byte;
    return bits;
}

// The client library reads a TIME's hours into `hour` alone but sends only hour % 256
// there: move whole days into `day` so 838:59:59 travels unchanged.
MYSQL_TIME normalizedTime(MYSQL_TIME time, enum_field_types type)
{
    if (type == MYSQL_TYPE_TIME && time.hour >= 24) {
        time.day += time.hour / 24;
        time.hour %= 24;
    }
    return time;
}

// Bytes travel as a binary string when they came from a binary column, otherwise as a
// text string: the only two byte types every server takes as a parameter.
enum_field_types bytesBindType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return MYSQL_TYPE_BLOB;
    default:
        return MYSQL_TYPE_STRING;
    }
}

// Points a parameter bind at a value's storage; the value outlives the execute.
MYSQL_BIND parameterBind(const Value& value, unsigned long& length)
{
    MYSQL_BIND bind;
    std::memset(&bind, 0, sizeof bind);
    struct Visitor {
        MYSQL_BIND& bind;
        unsigned long& length;
        const Value& value;
        void operator()(std::monostate) const { bind.buffer_type = MYSQL_TYPE_NULL; }
        void operator()(const std::string& bytes) const
        {
            bind.buffer_type = bytesBindType(value.type());
            bind.buffer = const_cast<char*>(bytes.data());
            length = static_cast<unsigned long>(bytes.size());
            bind.buffer_length = length;
            bind.length = &length;
        }
        void operator()(const std::int64_t& number) const { point(MYSQL_TYPE_LONGLONG, &number); }
        void operator()(const std::uint64_t& number) const
        {
            point(MYSQL_TYPE_LONGLONG, &number);
            bind.is_unsigned = 1;
        }
        void operator()(const float& number) const { point(MYSQL_TYPE_FLOAT, &number); }
        void operator()(const double& number) const { point(MYSQL_TYPE_DOUBLE, &number); }
        void operator()(const MYSQL_TIME& time) const { point(value.type(), &time); }
        void point(enum_field_types type, const void* buffer) const
        {
            bind.buffer_type = type;
            bind.buffer = const_cast<void*>(buffer);
        }
    };
    std::visit(Visitor{bind, length, value}, value.storage());
    return bind;
}

}  // namespace

// Client-side buffers of one stored binary result, one slot per column.
struct PreparedStatement::ResultBuffers {
    struct Slot {
        std::vector<char> bytes;
        std::int64_t integer = 0;
        float single = 0;
        double real = 0;
        MYSQL_TIME time{};
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };
    std::vector<Slot> slots;
    std::vector<MYSQL_BIND> binds;
};

PreparedStatement::PreparedStatement(Connection& connection, const std::string& sql)
    : connection_(connection), statement_(nullptr, Closer{nullptr})
{
    ActivityScope activity;
    MYSQL* mysql = connection.handle();
    const ClientApi& api = connection.api();
    session_ = connection.session();
    statement_ = std::unique_ptr<MYSQL_STMT, Closer>(api.mysql_stmt_init(mysql), Closer{&api});
    if (!statement_)
        connection.throwLastError();
    if (api.mysql_stmt_prepare(statement_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        connection.throwStatementError(statement_.get());
    my_bool updateMaxLength = 1;
    api.mysql_stmt_attr_set(statement_.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    if (MYSQL_RES* metadata = resultMetadata()) {
        returnsRows_ = true;
        api.mysql_free_result(metadata);
    }
}

MYSQL_RES* PreparedStatement::resultMetadata()
{
    const ClientApi& api = connection_.api();
    MYSQL_RES* metadata = api.mysql_stmt_result_metadata(statement_.get());
    // Without its description a result would read as "no rows" and its change as carried.
    if (!metadata && api.mysql_stmt_field_count(statement_.get()) > 0)
        throw DbError(std::string(kErrorTag) + " The description of the statement's result could not be read");
    return metadata;
}

PreparedStatement::~PreparedStatement() = default;

bool PreparedStatement::belongsTo(const Connection& connection) const
{
    return &connection == &connection_ && connection.connected() && connection.session() == session_;
}

unsigned long PreparedStatement::parameterCount() const
{
    return connection_.api().mysql_stmt_param_count(statement_.get());
}

void PreparedStatement::execute(const std::vector<Value>& parameters)
{
    ActivityScope activity;
    const ClientApi& api = connection_.api();
    freeResult();
    const unsigned long markers = api.mysql_stmt_param_count(statement_.get());
    if (parameters.size() != markers)
        throw DbError(std::string(kErrorTag) + " The statement has " + std::to_string(markers) +
                      " parameter markers but " + std::to_string(parameters.size()) + " values were given");
    std::vector<unsigned long> lengths(parameters.size());
    std::vector<MYSQL_BIND> binds;
    binds.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        binds.push_back(parameterBind(parameters[i], lengths[i]));
    if (!binds.empty() && api.mysql_stmt_bind_param(statement_.get(), binds.data()))
        connection_.throwStatementError(statement_.get());
    if (api.mysql_stmt_execute(statement_.get()) != 0)
        connection_.throwStatementError(statement_.get());
    MYSQL_RES* metadata = resultMetadata();
    if (!metadata)
        return;
    if (api.mysql_stmt_store_result(statement_.get()) != 0) {
        api.mysql_free_result(metadata);
        connection_.throwStatementError(statement_.get());
    }
    unsigned count = api.mysql_num_fields(metadata);
    for (unsigned i = 0; i < count; ++i)
        fields_.push_back(FieldInfo::from(*api.mysql_fetch_field_direct(metadata, i)));
    api.mysql_free_result(metadata);
    bindResult();
}

std::uint64_t PreparedStatement::affectedRows() const
{
    return connection_.api().mysql_stmt_affected_rows(statement_.get());
}

std::uint64_t PreparedStatement::rowCount() const
{
    return result_ ? connection_.api().mysql_stmt_num_rows(statement_.get()) : 0;
}

void PreparedStatement::bindResult()
{
    result_ = std::make_unique<ResultBuffers>();
    result_->slots.resize(fields_.size());
    result_->binds.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        const FieldInfo& field = fields_[i];
        auto& slot = result_->slots[i];
        MYSQL_BIND& bind = result_->binds[i];
        std::memset(&bind, 0, sizeof bind);
        bind.is_null = &slot.isNull;
        bind.length = &slot.length;
        bind.error = &slot.error;
        if (isIntegerType(field.type)) {
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &slot.integer;
            bind.is_unsigned = field.isUnsigned();
        } else if (field.type == MYSQL_TYPE_FLOAT) {
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &slot.single;
        } else if (field.type == MYSQL_TYPE_DOUBLE) {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &slot.real;
        } else if (isTimeType(field.type)) {
            bind.buffer_type = field.type;
            bind.buffer = &slot.time;
        } else {
            // Everything else arrives as the server's own bytes; 256 is a first guess,
            // longer values are fetched again at their real length.
            slot.bytes.resize(256);
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = slot.bytes.data();
            bind.buffer_length = static_cast<unsigned long>(slot.bytes.size());
        }
    }
    if (connection_.api().mysql_stmt_bind_result(statement_.get(), result_->binds.data()))
        connection_.throwStatementError(statement_.get());
}

bool PreparedStatement::fetch(std::vector<Value>& row)
{
    if (!result_)
        return false;
    ActivityScope activity;
    const ClientApi& api = connection_.api();
    int status = api.mysql_stmt_fetch(statement_.get());
    if (status == MYSQL_NO_DATA)
        return false;
    if (status == 1)
        connection_.throwStatementError(statement_.get());
    row.clear();
    row.reserve(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i)
        row.push_back(fetchedValue(i));
    return true;
}

Value PreparedStatement::fetchedValue(size_t column)
{
    auto& slot = result_->slots[column];
    const FieldInfo& field = fields_[column];
    if (slot.isNull)
        return Value::null();
    if (isIntegerType(field.type))
        return field.isUnsigned() ? Value::unsignedInteger(static_cast<std::uint64_t>(slot.integer))
                                  : Value::signedInteger(slot.integer);
    if (field.type == MYSQL_TYPE_FLOAT)
        return Value::floating(slot.single);
    if (field.type == MYSQL_TYPE_DOUBLE)
        return Value::floating(slot.real);
    if (isTimeType(field.type))
        return Value::time(normalizedTime(slot.time, field.type), field.type);
    std::string bytes;
    if (slot.length > slot.bytes.size()) {
        bytes.resize(slot.length);
        MYSQL_BIND bind;
        std::memset(&bind, 0, sizeof bind);
        bind.buffer_type = MYSQL_TYPE_BLOB;
        bind.buffer = bytes.data();
        bind.buffer_length = slot.length;
        unsigned long length = 0;
        bind.length = &length;
        if (connection_.api().mysql_stmt_fetch_column(statement_.get(), &bind, static_cast<unsigned>(column), 0))
            connection_.throwStatementError(statement_.get());
    } else {
        bytes.assign(slot.bytes.data(), slot.length);
    }
    if (field.type == MYSQL_TYPE_BIT)
        return Value::unsignedInteger(bitsFromBytes(bytes));
    return Value::bytes(std::move(bytes), field.isBinary() ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING);
}

void PreparedStatement::freeResult()
{
    if (result_ || !fields_.empty()) {
        connection_.api().mysql_stmt_free_result(statement_.get());
        result_.reset();
        fields_.clear();
    }
}

}  // namespace db
