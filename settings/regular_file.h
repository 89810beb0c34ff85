#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace settings {

// Reading and replacing a file in a folder that others may write to (the settings
// folder is shared by a group): a symbolic link, a FIFO or a device left at the path is
// never opened as the file, and nothing blocks or reads without bound.

// What reading a file found: its bytes, or why there are none. The file is opened once,
// without following a link and without waiting on a FIFO, and judged by what was opened.
struct RegularFileReading {
    std::optional<std::string> content;  // nothing when missing or refused
    bool missing = false;                // nothing at the path
    // Why a thing at the path was not read: "it is a symbolic link", "it is not a regular
    // file", "it is a folder", "it is larger than N bytes" or the system's reason. Empty
    // when read or missing.
    std::string refusal;
};
RegularFileReading readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces the file with `content` at once: written under a temporary name in the same
// folder, created 0600 so that no one else can open it, synced, given its final mode and
// renamed into place. The final mode is that of the file it replaces; a new file gets
// 0600, or 0660 when its folder is writable by the group the file belongs to (the shared
// settings folder: its members replace each other's files), whatever the umask. Throws std::runtime_error with the
// reason when the path is a symbolic link or some other thing than a regular file or a folder ("RefusedPath"), and a
// std::system_error for the other failures; no temporary file is left behind.
class RefusedPath : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void replaceRegularFile(const std::filesystem::path& path, std::string_view content);

// Throws what replaceRegularFile would for a reason known before writing: the path
// refused, the file or its folder not writable (a file is made and removed to learn it).
void checkReplaceable(const std::filesystem::path& path);

}  // namespace settings
