#pragma once

// What a settings writer can name where the program reads or writes a file of its own: the
// key that seals the passwords, a link, a FIFO, a folder, another user's file, a device.
// Each case makes its thing afresh in `folder` and gives the path to hand over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testsupport {

struct HostilePath {
    const char* name;
    bool needsRoot;  // another user's file and a device can be made by root only
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
};

// The content a file the attacker wants overwritten holds; `ownContent` is what the
// program under test would take for a file of its own, so that only the kind of thing at
// the path, its place or its owner can be the reason for a refusal.
inline const char* kPreciousContent = "precious\n";

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// `keyFile` is the key the program seals passwords with (a 32-byte 0600 file is put there).
inline std::vector<HostilePath> hostilePaths(const std::filesystem::path& keyFile, const std::string& ownContent)
{
    namespace fs = std::filesystem;
    return {
        {"the key file", false,
         [keyFile](const fs::path&) {
             fs::create_directories(keyFile.parent_path());
             fs::permissions(keyFile.parent_path(), fs::perms::owner_all);
             writeBytes(keyFile, std::string(32, 'k'));
             fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
             return keyFile;
         }},
        {"a file of its own in the key folder", false,
         [keyFile, ownContent](const fs::path&) {
             fs::create_directories(keyFile.parent_path());
             const fs::path path = keyFile.parent_path() / "beside.key";
             writeBytes(path, ownContent);
             return path;
         }},
        {"a link to a file", false,
         [](const fs::path& folder) {
             writeBytes(folder / "target", kPreciousContent);
             fs::create_symlink(folder / "target", folder / "link");
             return folder / "link";
         }},
        {"a FIFO", false,
         [](const fs::path& folder) {
             EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
             return folder / "fifo";
         }},
        {"a folder", false,
         [](const fs::path& folder) {
             fs::create_directory(folder / "folder");
             return folder / "folder";
         }},
        {"another user's file", true,
         [ownContent](const fs::path& folder) {
             const fs::path path = folder / "theirs";
             writeBytes(path, ownContent);
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
             EXPECT_EQ(::chown(path.c_str(), 54321, 54321), 0);
             return path;
         }},
        {"a device", true,
         [](const fs::path& folder) {
             // The null device's numbers, made in the test's folder: never the system's own.
             EXPECT_EQ(::mknod((folder / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
             return folder / "device";
         }},
    };
}

// What lstat sees at a path, to tell that nothing was replaced.
inline std::string whatIsAt(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    std::string bytes;
    if (S_ISREG(info.st_mode)) {  // never opened otherwise: a FIFO would block
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return std::to_string(info.st_mode) + " uid " + std::to_string(info.st_uid) + " ino " +
           std::to_string(info.st_ino) + " " + bytes;
}

}  // namespace testsupport
