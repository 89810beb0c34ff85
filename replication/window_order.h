#pragma once

#include "apply/table_structure.h"
#include "db/field_info.h"
#include "db/value.h"
#include "replication/change_record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace replication {

// The destination rows one record of a window can touch, or whose presence decides what it
// does, named by their primary keys as whole numbers written the one way the server reads
// them (so that equal text is an equal key and different text a different key).
struct KeyFootprint {
    bool isDelete = false;
    // An insert's or an update's rows: the primary key of each row it writes.
    std::vector<std::vector<std::string>> keys;
    // A delete's condition over the primary-key columns: the value each named column must
    // have (none: any). `matchesNothing` when it names one column with two values.
    std::vector<std::optional<std::string>> pattern;
    bool matchesNothing = false;
};

// Whether the two records, of one table, touch no row in common: then their writes give the
// same rows in either order. Two deletes always do; two writes of one key never.
bool disjoint(const KeyFootprint& earlier, const KeyFootprint& later);

// The footprint of an insert or update record whose rows (of `fields`) the window read;
// nothing when a key is not a whole number the table's integer key columns hold exactly.
std::optional<KeyFootprint> rowsFootprint(const TableStructure& destination, const std::vector<db::FieldInfo>& fields,
                                          const std::vector<const std::vector<db::Value>*>& rows);
// The footprint of a delete record: only when its columns are of the primary key, whole
// numbers, so that the rows it takes are known by their keys.
std::optional<KeyFootprint> deleteFootprint(const TableStructure& destination, const ChangeRecord& record);

// Whether the destination table's definition lets its records go out of the log's order
// where their keys are disjoint: a primary key of integer columns and no other unique key
// (an insert skipped for another row's unique value would depend on that row's delete).
bool keysDecideAlone(const std::string& definition, const TableStructure& destination);
// Whether a definition links its table to another by a foreign key: then no table of the
// window leaves the log's order.
bool linksTables(const std::string& definition);

// One record of a window as the order sees it.
struct OrderedWrite {
    std::string table;
    std::string group;                      // records that may go in one call share it
    std::optional<KeyFootprint> footprint;  // none: keeps its place among its table's records
};

// The order the window's records go in, as positions in `writes`: each record joins the
// earliest call of its group that comes after every earlier record of its table it is not
// disjoint from. Records of different tables are independent (no foreign key links them).
std::vector<std::size_t> groupedOrder(const std::vector<OrderedWrite>& writes);

}  // namespace replication
