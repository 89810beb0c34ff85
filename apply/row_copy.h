#pragma once

#include "db/connection.h"
#include "db/field_info.h"
#include "db/value.h"
#include "apply/created_table.h"
#include "apply/destination_transaction.h"
#include "apply/kept_source_reads.h"
#include "apply/source_reader.h"
#include "apply/table_structure.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace replication {

// Copies the rows of a source query on the origin into a destination table: appended
// (a row whose key exists is skipped) or updated by primary key, every value bound exactly as read, each
// row with the effect of a statement of its own. The source is streamed, never held
// whole; the destination takes groups in bulk calls. A missing destination table is
// created from the source table first.
class RowCopy {
public:
    enum class Mode { Append, Update };

    struct Source {
        std::string table;  // origin table the query reads
        std::string sql;    // with "?" markers
        std::vector<db::Value> parameters;
        // Set when `sql` reads every column of `table` where this column equals the one
        // parameter: such a read is kept prepared for the table's next copies.
        std::optional<std::string> keyColumn;
    };

    struct Result {
        std::uint64_t rowsRead = 0;         // source rows
        std::uint64_t rowsWritten = 0;      // as the server counted them (matched, for updates)
        std::vector<std::string> warnings;  // values the server had to change to fit
        // For rows of several changes updated together and fewer matched than sent: whether
        // each row's key was there (empty when every row matched).
        std::vector<bool> rowMatched;
    };

    // How rows travel: groups bounded by rows and bytes, the reader's queue by rows and bytes.
    struct Limits {
        std::size_t groupRows = 1000;
        std::size_t groupBytes = 4 << 20;  // also at most half the destination's max_allowed_packet
        std::size_t queueRows = 4096;
        std::size_t queueBytes = 8 << 20;
        bool bulk = true;  // bulk calls where the destination takes them
    };

    RowCopy(db::Connection& origem, db::Connection& destino);
    void setLimits(const Limits& limits) { limits_ = limits; }

    // Throws db::DbError on the first failure; rows sent before it may stay. A failure
    // of the origin's part (the source query, its rows, the origin's catalogue) is thrown
    // as an OriginFailure.
    Result run(const Source& source, const std::string& destinationTable, Mode mode);

    // Writes rows already read from the origin, described by `fields`, as run would write
    // them, each with the effect of a statement of its own. Nothing when the destination
    // table does not exist (run creates it). `rowsSent`, when given, counts the rows that
    // went without error, so that a failure can be told to the row that met it.
    std::optional<Result> writeRows(const std::string& destinationTable, const std::vector<db::FieldInfo>& fields,
                                    std::vector<std::vector<db::Value>> rows, Mode mode,
                                    std::size_t* rowsSent = nullptr);
    // Whether the destination takes bulk calls (one statement run for many rows), and the copy uses them.
    bool bulkWrites();
    // Takes a table's definition asked for elsewhere (in a window's opening text, by
    // tableDefinitionQuery) as its definition in this window: that answer, or nothing when
    // there is no such table. Whether the table exists.
    bool takeDefinition(const std::string& destinationTable, const std::optional<db::Rows>& answer);

    // Windows of the change log: within one, a table's definition is asked for once, and again
    // only after a copy to it failed. Outside windows (endWindows) every copy asks for it.
    void beginWindow() { ++window_; }
    // The destination table's definition text and structure as asked for in this window;
    // nothing when it was not asked for in it (or a copy to it failed since).
    std::optional<std::pair<std::string, TableStructure>> windowDefinition(const std::string& table) const;
    // Whether `fields` (a read of the origin) give every column this window's structure of the
    // destination table writes; false when it was not asked for in this window.
    bool coversInWindow(const std::string& table, const std::vector<db::FieldInfo>& fields) const;
    void endWindows() { window_ = 0; }

    // The transaction the copy's writes go in, if any: a table the copy creates commits it, so
    // it is opened (and fenced) again right after, before any row is written.
    void writeIn(DestinationTransaction* transaction) { transaction_ = transaction; }
    // writeIn for as long as it lives.
    class WritingIn {
    public:
        WritingIn(RowCopy& copy, DestinationTransaction& transaction) : copy_(copy) { copy_.writeIn(&transaction); }
        ~WritingIn() { copy_.writeIn(nullptr); }
        WritingIn(const WritingIn&) = delete;
        WritingIn& operator=(const WritingIn&) = delete;

    private:
        RowCopy& copy_;
    };

    // The table the last run created, once: also after a run that failed later on.
    std::optional<CreatedTable> takeCreated() { return std::exchange(created_, std::nullopt); }
    // Origin columns the destination table lacks, whose values are not copied: told once per
    // table and set of columns (each call gives the lines not taken yet, then forgets them).
    struct UncopiedColumns {
        std::string table;
        std::vector<std::string> columns;
    };
    std::vector<UncopiedColumns> takeUncopiedColumns() { return std::exchange(uncopied_, {}); }

    // After a run or writeRows that failed on the destination's write: the statement the
    // destination refused (with its "?" markers); empty when no write had failed.
    const std::string& failedWrite() const { return failedWrite_; }

private:
    struct Transport;
    Transport transport();
    Result copy(const Source& source, const std::string& destinationTable, Mode mode);
    // The structure read in this window, when the definition was asked for in it already.
    std::optional<TableStructure> structureOfWindow(const std::string& table) const;
    // The structure as of now: the kept one within a window, else after asking for the definition.
    TableStructure currentStructure(const std::string& table);
    void forgetWindowOf(const std::string& table);
    // Right before each write: the transaction the writes go in opens, if it has not.
    void beforeWrite();
    // Whether each of `keys` (primary-key values) is in the destination table now.
    std::vector<bool> keysPresent(const std::string& table, const TableStructure& destination,
                                  const std::vector<std::vector<db::Value>>& keys);
    // The destination table's structure, or no columns when it does not exist.
    TableStructure destinationStructure(const std::string& table, const std::optional<std::string>& definition);
    CreatedTable createDestination(const std::string& sourceTable, const std::string& destinationTable,
                                   const std::vector<db::FieldInfo>& fields);
    // The source query run with its result left on the origin: the kept read where one is
    // kept for the source and `mayKeep` (the result says which), otherwise `sql` itself.
    SourceResult runSource(const Source& source, bool mayKeep);
    // Keeps a read of `fields` for the source's next copy while it covers the destination's columns.
    void keepRead(const Source& source, bool coversDestination, const std::vector<db::FieldInfo>& fields);

    db::Connection& origem_;
    db::Connection& destino_;
    Limits limits_;
    // What the destination's session allows, read once per session.
    std::uint64_t knownSession_ = 0;
    std::size_t maxAllowedPacket_ = 0;
    bool bulkSupported_ = false;
    // Structures read from the catalogue, kept with the definition text they were read for.
    struct KnownTable {
        std::uint64_t session = 0;
        std::string definition;
        std::shared_ptr<const TableStructure> structure;
        std::uint64_t window = 0;  // the window the definition was last asked for in
    };
    std::uint64_t window_ = 0;  // 0: not in a window
    std::map<std::string, KnownTable> known_;
    KeptSourceReads keptReads_;
    std::optional<CreatedTable> created_;
    DestinationTransaction* transaction_ = nullptr;
    std::string failedWrite_;
    // Notes the row copy found that no one has taken yet, and per table the columns last told.
    std::vector<UncopiedColumns> uncopied_;
    std::map<std::string, std::vector<std::string>> toldUncopied_;
    void noteUncopied(const std::string& table, const TableStructure& destination,
                      const std::vector<db::FieldInfo>& fields);
};

}  // namespace replication
