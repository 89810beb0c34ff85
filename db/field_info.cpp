/*
 * Copies the client library's description of one column into a FieldInfo that owns its name,
 * independent of the metadata.
 */
#include "db/field_info.h"

namespace db {

FieldInfo FieldInfo::from(const MYSQL_FIELD& field)
{
    FieldInfo info;
    info.name.assign(field.name, field.name_length);
    info.type = field.type;
    info.flags = field.flags;
    info.length = field.length;
    info.decimals = field.decimals;
    info.charsetnr = field.charsetnr;
    return info;
}

}  // namespace db
