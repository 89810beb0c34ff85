#pragma once

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <string_view>

#include <sys/types.h>

namespace service {

// Whether the bytes of a file are ones its writer wrote: its first line or its format.
using OwnContentTest = std::function<bool(std::string_view content)>;

// An output file the service writes at a path from the settings: the state file, the metrics.
struct OutputFile {
    const char* what;  // "the state file", as the messages name it
    mode_t mode;
    OwnContentTest isOwn;
};

// Replaces `path` with `content` at once: written to a hidden temporary file in the same
// folder, given the output's mode, then renamed over the old one, so a reader finds the
// old file or the new one, never half of one.
//
// A path from the settings may name any file this user may write, and the rename would
// replace it whatever it is, so only what is the output's own is replaced: nothing at the
// path, or a regular file of this user (never another user's, even when run by root) that
// is empty or that `isOwn` recognises, outside the folder of the key that opens the sealed
// passwords. A symbolic link, a folder, a FIFO or a device is never replaced. Left open:
// whoever may write the folder can swap the file between this check and the rename, as
// they could delete it anyway.
//
// Throws std::runtime_error "Unable to write <what> <path>: <reason>; the service goes on
// without it".
void writeFileAtomically(const std::filesystem::path& path, const QByteArray& content, const OutputFile& output);

}  // namespace service
