#include "db/value.h"

#include <cstdio>
#include <sstream>

namespace db {
namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += c;
        out += c;
    }
    return out + "'";
}

std::string timeLiteral(const MYSQL_TIME& t, enum_field_types type)
{
    char buffer[64];
    const char* sign = t.neg ? "-" : "";
    if (type == MYSQL_TYPE_TIME)
        std::snprintf(buffer, sizeof buffer, "%s%02u:%02u:%02u", sign, t.hour + t.day * 24, t.minute, t.second);
    else if (type == MYSQL_TYPE_DATE)
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", t.year, t.month, t.day);
    else
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    std::string text = buffer;
    if (t.second_part) {
        std::snprintf(buffer, sizeof buffer, ".%06lu", t.second_part);
        text += buffer;
    }
    return quoted(text);
}

}  // namespace

bool isTimeType(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return true;
    default:
        return false;
    }
}

const std::string& Value::bytesValue() const
{
    static const std::string none;
    const auto* bytes = std::get_if<std::string>(&storage_);
    return bytes ? *bytes : none;
}

std::string Value::literal() const
{
    struct Visitor {
        enum_field_types type;
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(const std::string& bytes) const { return quoted(bytes); }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(float number) const
        {
            std::ostringstream out;
            out.precision(9);
            out << number;
            return out.str();
        }
        std::string operator()(double number) const
        {
            std::ostringstream out;
            out.precision(17);
            out << number;
            return out.str();
        }
        std::string operator()(const MYSQL_TIME& time) const { return timeLiteral(time, type); }
    };
    return std::visit(Visitor{type_}, storage_);
}

}  // namespace db
