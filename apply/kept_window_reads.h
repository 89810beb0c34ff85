#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/prepared_statement.h"
#include "db/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace replication {

// The window reads of a table's rows by one key column, kept prepared on the origin's
// session, so that a window after the first costs the origin one execution and no
// preparation. A statement's text depends on how many keys it takes: a kept read takes one of
// a few sizes (the caller pads its keys) and is kept per size and per kind of keys. It names
// its columns, those a read of every column returned when they were kept, so that a column
// renamed or dropped since makes it fail instead of answering under an old description; the
// caller then reads every column afresh. A column added since is not in it: the caller checks
// that the read covers every column it writes (settle).
class KeptWindowReads {
public:
    explicit KeptWindowReads(db::Connection& origem) : origem_(origem) {}

    struct Shape {
        std::string table;
        std::string keyColumn;
        std::size_t keys = 0;  // the keys the statement takes, padding included
        bool wholeNumbers = false;
    };
    // Runs the kept read of `shape` with `parameters`, its result left on the server; the
    // statement is prepared (from the text `sqlOf` makes of the kept columns) when this
    // session has none of that shape yet. None when no columns are kept for the table and key
    // column, or when the kept read failed for anything but a lost session (the table's kept
    // reads are then forgotten). A lost session is thrown.
    std::shared_ptr<db::PreparedStatement> run(
        const Shape& shape, const std::vector<db::Value>& parameters,
        const std::function<std::string(const std::vector<std::string>&)>& sqlOf);
    // After a read of `table` by `keyColumn` gave `fields` (by a kept read when `byKept`), and
    // the destination's structure told whether they give every column the write uses: whether
    // the rows may be written. A kept read that falls short may not (the origin may have gained
    // a column since: every column is read afresh) and is forgotten; a fresh read is kept for
    // the next windows when it covers the destination, and forgotten when it does not.
    bool settle(const std::string& table, const std::string& keyColumn, const std::vector<db::FieldInfo>& fields,
                bool byKept, bool coversDestination);
    // Like settle, may be called while a result is pending on the session: a statement it lets
    // go of is closed at the next run, when the session is free, since closing one would disturb it.
    void forget(const std::string& table, const std::string& keyColumn);

private:
    struct Kept {
        std::shared_ptr<db::PreparedStatement> statement;  // prepared on first use, per session
        std::uint64_t lastUse = 0;
    };
    struct Described {
        std::vector<std::string> columns;
        std::map<std::pair<std::size_t, bool>, Kept> statements;  // by size and kind of keys
    };
    using Key = std::pair<std::string, std::string>;
    void keep(const std::string& table, const std::string& keyColumn, const std::vector<db::FieldInfo>& fields);
    void retire(Described& described);
    // Lets the least recently used statements of `described` go beyond a few.
    void bound(Described& described);

    db::Connection& origem_;
    std::map<Key, Described> described_;
    std::vector<std::shared_ptr<db::PreparedStatement>> retired_;
    std::uint64_t uses_ = 0;
};

}  // namespace replication
