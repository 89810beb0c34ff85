#pragma once

#include <mysql.h>

#include <string>

namespace db {

// What the client library tells of one result column.
struct FieldInfo {
    std::string name;
    enum_field_types type = MYSQL_TYPE_NULL;
    unsigned flags = 0;
    unsigned long length = 0;  // declared display length, in bytes of the connection's character set
    unsigned decimals = 0;
    unsigned charsetnr = 0;  // 63 is binary

    bool isUnsigned() const { return flags & UNSIGNED_FLAG; }
    bool isBinary() const { return charsetnr == 63; }
    static FieldInfo from(const MYSQL_FIELD& field);
};

}  // namespace db
