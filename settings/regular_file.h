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

// The file's bytes; nothing when it is missing, unreadable, not a regular file (a
// symbolic link counts as not one), or larger than maxBytes.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces the file with `content` at once: written under a temporary name in the same
// folder, synced, and renamed into place, keeping the permission bits of the file it
// replaces. Throws std::runtime_error with the reason when the path is a symbolic link
// or some other thing than a regular file or a folder ("RefusedPath"), and a
// std::system_error for the other failures; no temporary file is left behind.
class RefusedPath : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void replaceRegularFile(const std::filesystem::path& path, std::string_view content);

}  // namespace settings
