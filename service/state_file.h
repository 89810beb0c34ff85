#pragma once

#include "health/replication_state.h"

#include <filesystem>

namespace service {

// The state the running service hands to `replicadord --status` in other processes: the
// ReplicationState as JSON, replaced whole after each cycle (and during a long one), mode
// 0640 so that the group replicador may read it. What is at the path is replaced only when
// it is such a state (see writeFileAtomically).
void writeStateFile(const std::filesystem::path& path, const replication::ReplicationState& state);

// Throws std::runtime_error when the file cannot be read or holds no state; a link, a FIFO,
// a device, a folder or a file over 16 MiB is refused without waiting.
replication::ReplicationState readStateFile(const std::filesystem::path& path);

}  // namespace service
