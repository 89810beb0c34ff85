#pragma once

#include <QByteArray>

#include <filesystem>

#include <sys/types.h>

namespace service {

// Replaces `path` with `content` at once: written to a hidden temporary file in the same
// folder, given `mode`, then renamed over the old one, so a reader finds the old file or
// the new one, never half of one. Throws std::runtime_error
// "Unable to write <path>: <reason>".
void writeFileAtomically(const std::filesystem::path& path, const QByteArray& content, mode_t mode);

}  // namespace service
