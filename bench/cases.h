#pragma once

// The bench's cases, one family a file; each runs its cases and adds their targets.

#include "bench.h"

#include <string>

namespace bench {

// copy_cases.cpp: the row copy beside the server's tools and the client library.
// 1, 2 and 3 (the ones asked for) taking turns: mariadb-dump | mariadb, LOAD DATA, RowCopy append.
void transferCases(Bench& bench);
void updateCases(Bench& bench);     // 4
void transportCases(Bench& bench);  // D
void memoryCases(Bench& bench);     // 7
// mariadb-dump | mariadb of the group of `table`, as case 1 and case C run it.
Contender dumpPipe(Bench& bench, const std::string& table, const std::string& id, const std::string& title);

// cycle_cases.cpp: the per-change cycle.
void perChangeCases(Bench& bench);  // 5
void queueReadCases(Bench& bench);  // 6

// backlog_cases.cpp: a long change log.
void backlogCases(Bench& bench);      // B
void heldBacklogCases(Bench& bench);  // H

// table_command_cases.cpp: the table commands of replicadord, the program itself.
void verifyCases(Bench& bench);  // V
void repairCases(Bench& bench);  // R
void loadCases(Bench& bench);    // C

// link_cases.cpp: the slow link.
void linkCases(Bench& bench);  // L, and W (window_drain_cases.cpp)

}  // namespace bench
