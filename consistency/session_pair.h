#pragma once

#include "db/connection.h"

#include <cstddef>
#include <vector>

namespace replication {

// A session on the origin and one on the destination that compare the same chunk. A
// verification may work on several chunks at once, each on a pair of its own: the first pair
// is the command's own connections, the others only read.
struct SessionPair {
    db::Connection* origem;
    db::Connection* destino;
};

using SessionPairs = std::vector<SessionPair>;

// The sessions a verification may have beside the command's own two, all of which only read:
// pairs for further chunks, and an origin session (`walker`) that reads the next chunks'
// boundaries while the present ones are compared.
struct ReadingSessions {
    SessionPairs pairs;
    db::Connection* walker = nullptr;
};

// Pairs a verification uses unless told otherwise: two halve its time where each server has
// a core to spare, and leave every other core of the servers to their own work.
inline constexpr std::size_t kDefaultSessionPairs = 2;

}  // namespace replication
