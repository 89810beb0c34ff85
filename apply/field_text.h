#pragma once

#include "db/field_info.h"
#include "db/value.h"

#include <QLocale>
#include <QString>

namespace replication {

// A column value read as text, whatever the column's type: NULL as the empty text,
// whole numbers as digits, TINYINT(1) and BIT(1) as "True"/"False", fractions with the
// regional decimal separator, dates and times in the regional formats, CHAR without
// trailing blanks, everything else as stored. Expects the text protocol's form.
QString fieldText(const db::FieldInfo& field, const db::Value& value, const QLocale& locale = QLocale());

}  // namespace replication
