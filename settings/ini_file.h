#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// The settings file: names match without regard to case, values are trimmed and lose
// one pair of enclosing quotes, and writing changes only the line it must. Files edited
// by hand rely on this leniency, and comments and unknown keys in them survive a save.
class IniFile {
public:
    // Longest value handed out by readString, in characters.
    static constexpr std::size_t kMaxValueLength = 2047;
    // Larger files are not read: no settings file comes near it, and a huge one must not
    // stall the start.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    // Reads the file once; a missing or unreadable file is taken as empty, and so is a
    // symbolic link, anything that is not a regular file, and a file over kMaxFileBytes.
    explicit IniFile(std::filesystem::path path);

    // Whether nothing was at the path when it was read.
    bool missing() const { return missing_; }
    // "Unable to read the settings file <path>: <reason>" when something was at the path
    // but was not read (see above), else empty. Such a file is no settings at all: its
    // values are not the defaults.
    const std::string& refusal() const { return refusal_; }

    std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // Writes the whole file at once, atomically. Throws std::runtime_error
    // "Unable to write to <path>" when that fails ("Unable to write to <path>: <reason>"
    // when the path is a symbolic link or not a regular file), and std::invalid_argument for
    // names or values that cannot be stored (line breaks, '=' in a key).
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    // Throws "Unable to write to <path>: <reason>" when a write would fail for a reason
    // known beforehand (see checkReplaceable); writes nothing.
    void checkWritable() const;

    const std::filesystem::path& path() const { return path_; }

private:
    void save(const std::string& content) const;

    std::filesystem::path path_;
    std::string content_;  // the file's bytes as last read or written
    bool missing_ = false;
    std::string refusal_;
};

}  // namespace settings
