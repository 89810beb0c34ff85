#pragma once

#include "consistency/session_pair.h"
#include "service/service_paths.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace service {

enum class TableCommand { Verify, Repair, Load };

// "verify", "repair", "load": the command's name in its JSON document.
const char* commandName(TableCommand command);

struct TableCommandOptions {
    TableCommand command = TableCommand::Verify;
    std::vector<std::string> tables;  // none: the tables the change log names or the triggers watch
    bool json = false;
    // --verify: how long keys waiting in the change log may take to be carried; by default two
    // poll intervals, each with its pauses, and a minute.
    std::optional<std::chrono::seconds> wait;
    std::optional<std::size_t> chunkRows;  // the largest chunk
    // --verify, --repair: chunks compared at once, each on a pair of sessions of its own (the
    // command's two connections and further ones that only read).
    std::size_t parallel = replication::kDefaultSessionPairs;
};

// The boundaries of a batch of chunks are read by walks from one place (KeyChunks::request),
// which read 1 + 2 + … + N chunks' keys: ten for four chunks, still well under the chunks' own work.
inline constexpr std::size_t kMostParallelChunks = 4;

// Exit codes of the table commands.
inline constexpr int kEqual = 0;
inline constexpr int kDifferent = 1;
inline constexpr int kCommandError = 2;

// `--verify`, `--repair`, `--load`: opens both connections from the settings file as the
// service does, works table by table and writes one line per table to `out` (or, with
// --json, one JSON document at the end). Repair and load take the one-writer role first.
// Returns 0 when every table is equal (verify, repair) or loaded, 1 when one differs, 2 on
// any error.
int runTableCommand(const ServicePaths& paths, const TableCommandOptions& options, std::ostream& out);

}  // namespace service
