#pragma once

// The row copy and the change-log drain run in a child process of their own, so that its peak
// memory is theirs alone: the child's side (what `main()` runs for --child-copy and
// --child-drain) and the bench's side (the command, and what the child said).

#include <cstddef>
#include <string>

namespace bench {

// Where a child copies to: the destination server, or another way to a server.
struct Endpoint {
    std::string host;
    unsigned port = 0;
    std::string password;
};

struct ChildResult {
    unsigned long long rows = 0;
    double seconds = 0;
    double peakRssKiB = 0;
};

struct DrainResult {
    unsigned long long changes = 0;
    double first = 0;  // s from the cycle's start to the first change carried
    double last = 0;
    double seconds = 0;
    double peakRssKiB = 0;
    long long originStatements = 0;
    long long destinationStatements = 0;
    int logLines = 0;
    // The cycle's start and end in seconds since the epoch, to match with a capture of the link.
    double startEpoch = 0;
    double endEpoch = 0;
};

// Whether /usr/bin/time can measure a child's peak memory (else the child's own VmHWM counts).
bool haveTime();

// The copy of `database`.`table` (grupo 1) from the origin on 127.0.0.1:originPort to `to`.
// mode: append, update, connect (nothing copied), or library-N (the client library, N rows a
// statement, on the engine's connections). environment: VARIABLE=value for the child, or empty.
ChildResult copyInChild(unsigned originPort, const Endpoint& to, const std::string& database, const std::string& table,
                        const std::string& mode, const std::string& environment);

// One runCycle at Pausa=0 from the origin at `from` over its change log of `database` with
// windows of `window` records, ended after `changes` changes (0: the program idle, its cycle
// ended before the log is read). `warm`: the cycle measured is the program's second, as in a
// program that has been running: an earlier cycle, outside the time measured, carried one change
// of no effect, so the role's session is open, the role taken and the destination's fence made.
DrainResult drainInChild(const Endpoint& from, const Endpoint& to, const std::string& database, std::size_t window,
                         unsigned long long changes, bool warm = false);

// The child's side: argv holds the words after --child-copy (seven) or --child-drain (ten).
int childCopy(char** argv);
int childDrain(char** argv);

}  // namespace bench
