#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db {

// One column value or parameter, held in a form that loses nothing: bytes with their
// length (text, binary data, DECIMAL, ENUM, SET, JSON, GEOMETRY), whole numbers, the
// two floating-point widths, and dates and times as the client library's MYSQL_TIME.
class Value {
public:
    using Storage = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, float, double, MYSQL_TIME>;

    Value() = default;
    static Value null() { return {}; }
    static Value text(std::string bytes) { return Value(std::move(bytes), MYSQL_TYPE_STRING); }
    static Value bytes(std::string bytes, enum_field_types type) { return Value(std::move(bytes), type); }
    static Value signedInteger(std::int64_t number) { return Value(number, MYSQL_TYPE_LONGLONG); }
    static Value unsignedInteger(std::uint64_t number) { return Value(number, MYSQL_TYPE_LONGLONG); }
    static Value floating(float number) { return Value(number, MYSQL_TYPE_FLOAT); }
    static Value floating(double number) { return Value(number, MYSQL_TYPE_DOUBLE); }
    static Value time(const MYSQL_TIME& time, enum_field_types type) { return Value(time, type); }

    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    const Storage& storage() const { return storage_; }
    // The client library's type the value travels as.
    enum_field_types type() const { return type_; }
    // The bytes of a byte-valued value; empty for the others.
    const std::string& bytesValue() const;
    // Whole numbers as their digits, byte values as their bytes, anything else empty:
    // the text of a catalogue or status column, whichever protocol carried it.
    std::string plainText() const;

    // The value as a SQL literal, for showing a statement with its values in place.
    std::string literal() const;

private:
    template <typename T>
    Value(T value, enum_field_types type) : storage_(std::move(value)), type_(type)
    {}

    Storage storage_;
    enum_field_types type_ = MYSQL_TYPE_NULL;
};

// Whether values of this client library type travel as a MYSQL_TIME.
bool isTimeType(enum_field_types type);

// A BIT value's bytes as the server sends them, most significant first, as a number.
std::uint64_t bitsFromBytes(std::string_view bytes);

}  // namespace db
