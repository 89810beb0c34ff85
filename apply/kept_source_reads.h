#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/prepared_statement.h"
#include "db/value.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace replication {

// The reads of a table's rows by one key column, kept prepared on the origin's session, so
// that a change costs the server no preparation of its own. A kept read names its columns,
// those a read of every column returned when it was kept, so that a column renamed or
// dropped since makes it fail instead of answering under an old description; the caller
// then reads every column afresh. A column added since is not in it: the caller checks
// that the read covers every column it writes (see RowCopy).
class KeptSourceReads {
public:
    explicit KeptSourceReads(db::Connection& origem) : origem_(origem) {}

    // Runs the kept read of `table` by `keyColumn` with `key`, its result left on the server.
    // None when no read is kept for them, or when the kept one failed for anything but a lost
    // session (it is then forgotten). A lost session is thrown.
    std::shared_ptr<db::PreparedStatement> run(const std::string& table, const std::string& keyColumn,
                                               const db::Value& key);
    // Keeps, for the table's next change, a read of the columns `fields` names. Like forget,
    // it may be called while a result is pending on the session: a statement it lets go of is
    // closed at the next run, when the session is free, since closing one would disturb it.
    void keep(const std::string& table, const std::string& keyColumn, const std::vector<db::FieldInfo>& fields);
    void forget(const std::string& table, const std::string& keyColumn);

private:
    struct Kept {
        std::string sql;
        std::shared_ptr<db::PreparedStatement> statement;  // prepared on first use, per session
    };
    using Key = std::pair<std::string, std::string>;
    std::shared_ptr<db::PreparedStatement> prepared(Kept& kept);
    void retire(Kept& kept);

    db::Connection& origem_;
    std::map<Key, Kept> kept_;
    std::vector<std::shared_ptr<db::PreparedStatement>> retired_;
};

}  // namespace replication
