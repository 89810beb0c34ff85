/*
 * Runs prepared statements and carries values between Value objects and the client library's
 * binds. After create() and the prepare, run() binds the parameters and executes, readResult()
 * takes the column descriptions, bindResult() gives each column a slot, and fetch() turns the
 * slots into a row. Rows are either stored on the client or streamed from the server, while
 * executeMany() sends many parameter rows in one bulk call. fields_ and result_ describe the
 * current result, and freeResult() drops them before the next execution.
 */
#include "db/prepared_statement.h"

#include "db/activity.h"

#include <cstring>

namespace db {
namespace {

// DECIMAL and BIT are left out on purpose of this list's use in slotKind(): they arrive as bytes,
// so a decimal keeps its exact digits.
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

// The client library reads a TIME's hours into `hour` alone but sends only hour % 256
// there: move whole days into `day` so 838:59:59 travels unchanged.
MYSQL_TIME normalizedTime(MYSQL_TIME time, enum_field_types type)
{
    if (type == MYSQL_TYPE_TIME && time.hour >= 24) {
        // 838 hours become 34 days and 22 hours, since 34 * 24 = 816.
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
    // Zeroed so that the fields not set below read as null pointers and false flags.
    std::memset(&bind, 0, sizeof bind);
    // One overload for each kind of stored value. Those that bind a buffer take a reference,
    // because the bind keeps the address: that of a copy would dangle as soon as the visit ends.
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
            // The bind keeps the address of the caller's variable, which must therefore stay in
            // place until the execute is over.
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
        // For types whose size the library knows from the type itself, so no length is set.
        void point(enum_field_types type, const void* buffer) const
        {
            bind.buffer_type = type;
            bind.buffer = const_cast<void*>(buffer);
        }
    };
    std::visit(Visitor{bind, length, value}, value.storage());
    return bind;
}

// The parameters of a bulk call: the client library asks for each row in turn and reads
// its values where the binds point, so no value is copied on the client's side.
struct BulkBinding {
    // Needs at least one row and takes the number of columns from the first; every other row must
    // have as many. The binds point into this object's own members, so it must not be copied or
    // moved while the call uses it.
    explicit BulkBinding(const std::vector<std::vector<Value>>& bulkRows)
        : rows(bulkRows), binds(bulkRows.front().size()), lengths(binds.size()), indicators(binds.size())
    {
        for (size_t column = 0; column < binds.size(); ++column) {
            MYSQL_BIND& bind = binds[column];
            std::memset(&bind, 0, sizeof bind);
            // The call sends one type per column: that of its first value that is not NULL.
            bind.buffer_type = MYSQL_TYPE_STRING;
            // A column holding NULL, 7, 8 is sent as LONGLONG, and one with only NULLs stays a
            // string. fillRow() changes only the address and length, so the later values of a
            // column must have the type and signedness found here.
            for (const auto& row : bulkRows)
                if (!row[column].isNull()) {
                    unsigned long ignored = 0;
                    const MYSQL_BIND typed = parameterBind(row[column], ignored);
                    bind.buffer_type = typed.buffer_type;
                    bind.is_unsigned = typed.is_unsigned;
                    break;
                }
            // Gives the bind a valid address until fillRow() sets that of a row's value.
            bind.buffer = &placeholder;
            bind.length = &lengths[column];
            bind.u.indicator = &indicators[column];
        }
    }

    // Called by the library during the execute, once for each row index below the array size;
    // `data` is the BulkBinding set as STMT_ATTR_CB_USER_DATA.
    static my_bool fillRow(void* data, MYSQL_BIND* binds, unsigned int row)
    {
        auto& self = *static_cast<BulkBinding*>(data);
        const std::vector<Value>& values = self.rows[row];
        for (size_t column = 0; column < values.size(); ++column) {
            const Value& value = values[column];
            // The indicator alone marks a NULL, so the address left from the row before can stay
            // in the bind.
            self.indicators[column] = value.isNull() ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE;
            if (value.isNull())
                continue;
            // The library sizes the call from buffer_length when it asks for rows this way.
            const MYSQL_BIND typed = parameterBind(value, self.lengths[column]);
            // The parameter hides the member of the same name: the address goes into the binds
            // that the library passes in. The length needs no such step, as parameterBind() has
            // just written it where bind.length points.
            binds[column].buffer = typed.buffer;
            binds[column].buffer_length = typed.buffer_length;
        }
        return 0;
    }

    // Declared in the order of their initialization: lengths and indicators take their size from
    // binds.
    const std::vector<std::vector<Value>>& rows;
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    std::vector<char> indicators;
    std::int64_t placeholder = 0;
};

}  // namespace

// How a result column arrives in its slot: the one place that sorts the server's types.
enum class SlotKind { Integer, Single, Real, Time, Bytes };

// bindResult() chooses the buffer by this kind and fetchedValue() reads the same one back, so a
// new kind needs a case in both. Types not named here fall to Bytes.
SlotKind slotKind(enum_field_types type)
{
    if (isIntegerType(type))
        return SlotKind::Integer;
    if (type == MYSQL_TYPE_FLOAT)
        return SlotKind::Single;
    if (type == MYSQL_TYPE_DOUBLE)
        return SlotKind::Real;
    if (isTimeType(type))
        return SlotKind::Time;
    return SlotKind::Bytes;
}

// Client-side buffers of one stored binary result, one slot per column.
struct PreparedStatement::ResultBuffers {
    // The binds hold addresses of a slot's members, so the slots must not be resized once
    // bindResult() has filled the binds.
    struct Slot {
        SlotKind kind = SlotKind::Bytes;
        std::vector<char> bytes;
        std::int64_t integer = 0;
        float single = 0;
        double real = 0;
        MYSQL_TIME time{};
        // The value's full length, even when only its beginning fitted into `bytes`;
        // fetchedValue() tells a cut value by it.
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
    create();  // opens the connection first when needed, so the library is loaded
    const ClientApi& api = connection.api();
    if (api.mysql_stmt_prepare(statement_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        connection.throwStatementError(statement_.get());
    my_bool updateMaxLength = 1;
    api.mysql_stmt_attr_set(statement_.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    // The description is there right after the prepare, so returnsRows_ is known before anything
    // is executed.
    if (MYSQL_RES* metadata = resultMetadata()) {
        returnsRows_ = true;
        api.mysql_free_result(metadata);
    }
}

// The caller frees what it gets. Null means that the statement returns no rows.
MYSQL_RES* PreparedStatement::resultMetadata()
{
    const ClientApi& api = connection_.api();
    MYSQL_RES* metadata = api.mysql_stmt_result_metadata(statement_.get());
    // Without its description a result would read as "no rows" and its change as carried.
    if (!metadata && api.mysql_stmt_field_count(statement_.get()) > 0)
        throw DbError(std::string(kErrorTag) + " The description of the statement's result could not be read");
    return metadata;
}

// Prepares and executes in one go and leaves the rows to be streamed by fetch(). Where the server
// supports bulk execution, which is also taken as the sign for direct execution, the text and the
// parameters are sent together; elsewhere the statement is prepared first and then run as usual.
PreparedStatement::PreparedStatement(Connection& connection, const std::string& sql,
                                     const std::vector<Value>& parameters, StreamNow)
    : connection_(connection), statement_(nullptr, Closer{nullptr})
{
    ActivityScope activity;
    create();  // opens the connection first when needed, so the library is loaded
    const ClientApi& api = connection.api();
    if (!bulkExecutionSupported(connection)) {
        if (api.mysql_stmt_prepare(statement_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            connection.throwStatementError(statement_.get());
        run(parameters);
    } else {
        // The parameters are bound before the statement exists, so both travel at once.
        std::vector<unsigned long> lengths(parameters.size());
        // lengths already has its full size, because each bind keeps the address of one of its
        // elements and growing would move them.
        std::vector<MYSQL_BIND> binds;
        for (size_t i = 0; i < parameters.size(); ++i)
            binds.push_back(parameterBind(parameters[i], lengths[i]));
        unsigned int count = static_cast<unsigned int>(binds.size());
        // Before a prepare the library cannot know the number of markers, so it must be told the
        // count ahead of the bind.
        if (count > 0 && (api.mysql_stmt_attr_set(statement_.get(), STMT_ATTR_PREBIND_PARAMS, &count) ||
                          api.mysql_stmt_bind_param(statement_.get(), binds.data())))
            connection.throwStatementError(statement_.get());
        if (api.mariadb_stmt_execute_direct(statement_.get(), sql.data(), sql.size()) != 0)
            connection.throwStatementError(statement_.get());
    }
    readResult(false);
    // With direct execution the columns are known only now, from the result itself.
    returnsRows_ = !fields_.empty();
}

// handle() has to come first: it may open a new session, and session_ must be the number of the
// one that statement_ is created on.
void PreparedStatement::create()
{
    MYSQL* mysql = connection_.handle();
    const ClientApi& api = connection_.api();
    session_ = connection_.session();
    // The whole pointer is replaced, not just reset, since the deleter set in the constructors
    // holds no ClientApi.
    statement_ = std::unique_ptr<MYSQL_STMT, Closer>(api.mysql_stmt_init(mysql), Closer{&api});
    if (!statement_)
        connection_.throwLastError();
}

PreparedStatement::~PreparedStatement() = default;

// A prepared statement ends with its session. After a reconnect the session number differs, and
// the statement has to be prepared anew.
bool PreparedStatement::belongsTo(const Connection& connection) const
{
    return &connection == &connection_ && connection.connected() && connection.session() == session_;
}

// Stores all rows on the client, which frees the session for other statements while fetch() goes
// through them.
void PreparedStatement::execute(const std::vector<Value>& parameters)
{
    ActivityScope activity;
    run(parameters);
    readResult(true);
}

// Leaves the rows with the server until fetch() reads them. The session can run nothing else until
// the last row is read or freeResult() drops the rest.
void PreparedStatement::executeStreaming(const std::vector<Value>& parameters)
{
    ActivityScope activity;
    run(parameters);
    readResult(false);
}

void PreparedStatement::run(const std::vector<Value>& parameters)
{
    connection_.admitStatement();
    const ClientApi& api = connection_.api();
    // Rows left unread from the last execution would block the session for this one.
    freeResult();
    const unsigned long markers = api.mysql_stmt_param_count(statement_.get());
    // The library reads one bind for each marker, so a shorter list would be read past its end.
    if (parameters.size() != markers)
        throw DbError(std::string(kErrorTag) + " The statement has " + std::to_string(markers) +
                      " parameter markers but " + std::to_string(parameters.size()) + " values were given");
    // Sized at once, as the binds keep the addresses of the elements; it has to live until the
    // execute below returns.
    std::vector<unsigned long> lengths(parameters.size());
    std::vector<MYSQL_BIND> binds;
    binds.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        binds.push_back(parameterBind(parameters[i], lengths[i]));
    if (!binds.empty() && api.mysql_stmt_bind_param(statement_.get(), binds.data()))
        connection_.throwStatementError(statement_.get());
    if (api.mysql_stmt_execute(statement_.get()) != 0)
        connection_.throwStatementError(statement_.get());
}

// Without a description fields_ stays empty and result_ null, so fetch() returns false at once and
// rowCount() gives 0.
void PreparedStatement::readResult(bool store)
{
    const ClientApi& api = connection_.api();
    MYSQL_RES* metadata = resultMetadata();
    if (!metadata)
        return;
    // The metadata is a plain pointer, so it is freed by hand before the throw.
    if (store && api.mysql_stmt_store_result(statement_.get()) != 0) {
        api.mysql_free_result(metadata);
        connection_.throwStatementError(statement_.get());
    }
    unsigned count = api.mysql_num_fields(metadata);
    // FieldInfo keeps its own copies, so the metadata can be freed before the first fetch.
    for (unsigned i = 0; i < count; ++i)
        fields_.push_back(FieldInfo::from(*api.mysql_fetch_field_direct(metadata, i)));
    api.mysql_free_result(metadata);
    bindResult();
}

// Each row must hold one value for each marker, and the server must be one that
// bulkExecutionSupported() accepts. No rows means nothing is sent, though an earlier result is
// still dropped.
void PreparedStatement::executeMany(const std::vector<std::vector<Value>>& rows)
{
    ActivityScope activity;
    connection_.admitStatement();
    const ClientApi& api = connection_.api();
    freeResult();
    if (rows.empty())
        return;
    BulkBinding binding(rows);
    MYSQL_STMT* statement = statement_.get();
    unsigned int size = static_cast<unsigned int>(rows.size());
    // A size above zero makes the next execute a bulk one. With the callback set, the binds
    // describe only the columns: 1000 rows of 3 values need 3 binds, not 3000.
    api.mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &size);
    api.mysql_stmt_attr_set(statement, STMT_ATTR_CB_USER_DATA, &binding);
    api.mysql_stmt_attr_set(statement, STMT_ATTR_CB_PARAM, reinterpret_cast<const void*>(&BulkBinding::fillRow));
    // The failure is only noted here, because the attributes must be reset before the throw: they
    // point to `binding`, which ends with this function. A failed bind skips the execute.
    const bool failed = (!binding.binds.empty() && api.mysql_stmt_bind_param(statement, binding.binds.data())) ||
                        api.mysql_stmt_execute(statement) != 0;
    // Later single executes bind as usual.
    unsigned int single = 0;
    api.mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &single);
    api.mysql_stmt_attr_set(statement, STMT_ATTR_CB_PARAM, nullptr);
    api.mysql_stmt_attr_set(statement, STMT_ATTR_CB_USER_DATA, nullptr);
    if (failed)
        connection_.throwStatementError(statement);
}

bool bulkExecutionSupported(Connection& connection)
{
    MYSQL* mysql = connection.handle();
    const ClientApi& api = connection.api();
    // Both start at zero, so capabilities that are not filled in read as no bulk support.
    unsigned long capabilities = 0, extended = 0;
    api.mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    api.mariadb_get_infov(mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
    // MariaDB servers leave the CLIENT_MYSQL bit clear. The extended capabilities are the upper
    // half of a 64-bit set, so the constant is moved down by 32 to match: bit 34 is tested as bit
    // 2.
    return !(capabilities & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

std::uint64_t PreparedStatement::affectedRows() const
{
    return connection_.api().mysql_stmt_affected_rows(statement_.get());
}

// Complete only for a result stored by execute(); a streamed one is not counted in advance.
std::uint64_t PreparedStatement::rowCount() const
{
    return result_ ? connection_.api().mysql_stmt_num_rows(statement_.get()) : 0;
}

// Both vectors get their final size before any address is taken, since the library writes through
// these addresses at each fetch.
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
        slot.kind = slotKind(field.type);
        switch (slot.kind) {
        case SlotKind::Integer:
            // The library widens every integer type to 64 bits, so one buffer serves them all. An
            // unsigned 18446744073709551615 lies in the signed slot as -1, and the cast in
            // fetchedValue() restores it.
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &slot.integer;
            bind.is_unsigned = field.isUnsigned();
            break;
        case SlotKind::Single:
            // Kept apart from DOUBLE, so that the value remains a float and parameterBind() sends
            // it as one.
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &slot.single;
            break;
        case SlotKind::Real:
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &slot.real;
            break;
        case SlotKind::Time:
            // The column's own type is kept, as MYSQL_TIME serves several types and the Value
            // needs to know which one it holds.
            bind.buffer_type = field.type;
            bind.buffer = &slot.time;
            break;
        case SlotKind::Bytes:
            // Everything else arrives as the server's own bytes; 256 is a first guess,
            // longer values are fetched again at their real length.
            slot.bytes.resize(256);
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = slot.bytes.data();
            bind.buffer_length = static_cast<unsigned long>(slot.bytes.size());
            break;
        }
    }
    if (connection_.api().mysql_stmt_bind_result(statement_.get(), result_->binds.data()))
        connection_.throwStatementError(statement_.get());
}

// Returns false at the end or when there is no result, and then leaves `row` as it was. An error
// throws.
bool PreparedStatement::fetch(std::vector<Value>& row)
{
    if (!result_)
        return false;
    ActivityScope activity;
    const ClientApi& api = connection_.api();
    int status = api.mysql_stmt_fetch(statement_.get());
    if (status == MYSQL_NO_DATA)
        return false;
    // MYSQL_DATA_TRUNCATED is let through: it is the normal outcome for a value longer than its
    // slot, which fetchedValue() then reads again.
    if (status == 1)
        throwFetchError();
    row.clear();
    row.reserve(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i)
        row.push_back(fetchedValue(i));
    return true;
}

void PreparedStatement::throwFetchError()
{
    // A row of a result left on the server that cannot be read (the session ended, the
    // server failed the query part-way) leaves its error on the session, not on the
    // statement. This may run on a reader's own thread: the caller's thread touches the
    // session again only once the reader has handed this failure over.
    if (connection_.api().mysql_stmt_errno(statement_.get()) != 0)
        connection_.throwStatementError(statement_.get());
    connection_.throwLastError();
}

// Must be called before the next fetch, as both the slot and the second read of a long value refer
// to the current row.
Value PreparedStatement::fetchedValue(size_t column)
{
    auto& slot = result_->slots[column];
    const FieldInfo& field = fields_[column];
    if (slot.isNull)
        return Value::null();
    switch (slot.kind) {
    case SlotKind::Integer:
        return field.isUnsigned() ? Value::unsignedInteger(static_cast<std::uint64_t>(slot.integer))
                                  : Value::signedInteger(slot.integer);
    case SlotKind::Single:
        return Value::floating(slot.single);
    case SlotKind::Real:
        return Value::floating(slot.real);
    case SlotKind::Time:
        return Value::time(normalizedTime(slot.time, field.type), field.type);
    case SlotKind::Bytes:
        break;
    }
    std::string bytes;
    // A value of 1000 bytes left 256 in the slot and 1000 in length, so it is fetched again from
    // offset 0 into a buffer of 1000. One of exactly 256 bytes fitted and is copied.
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
    // BIT comes through a byte slot although it stands for a number, so it is converted here.
    if (field.type == MYSQL_TYPE_BIT)
        return Value::unsignedInteger(bitsFromBytes(bytes));
    // The type chosen here is what bytesBindType() goes by when the value is later sent as a
    // parameter, so binary data stays binary.
    return Value::bytes(std::move(bytes), field.isBinary() ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING);
}

void PreparedStatement::freeResult()
{
    if (result_ || !fields_.empty()) {
        connection_.api().mysql_stmt_free_result(statement_.get());
        result_.reset();
        // readResult() appends to fields_, so columns left here would be counted again in the next
        // result.
        fields_.clear();
    }
}

}  // namespace db
