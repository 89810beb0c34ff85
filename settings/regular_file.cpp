#include "settings/regular_file.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

namespace fs = std::filesystem;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() { closeNow(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Close reports write errors that were held back; callers that care check it.
    bool closeNow()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

[[noreturn]] void failWithErrno() { throw std::system_error(errno, std::generic_category()); }

std::string errnoText(int error) { return std::generic_category().message(error); }

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A new file beside `path` that only its owner can open, whatever the umask: it holds the
// whole content before it gets its final mode.
std::pair<FileDescriptor, fs::path> createTemporaryBeside(const fs::path& path)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temporary = path;
        temporary += ".";
        temporary += std::to_string(random());
        temporary += ".tmp";
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd)
            return {std::move(fd), std::move(temporary)};
        if (errno != EEXIST)
            failWithErrno();
    }
    failWithErrno();
}

// The permission bits to keep, or nothing for a path that does not exist yet.
std::optional<mode_t> existingMode(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failWithErrno();
    }
    if (S_ISLNK(info.st_mode))
        throw RefusedPath("it is a symbolic link");
    if (S_ISDIR(info.st_mode))
        return std::nullopt;  // renaming over it fails below, with the system's reason
    if (!S_ISREG(info.st_mode))
        throw RefusedPath("it is not a regular file");
    // Replacing a file the user may not write would bypass its permission bits.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        failWithErrno();
    return info.st_mode & 07777;
}

fs::path folderOf(const fs::path& path)
{
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The mode of a new settings file whose temporary file is `fd`, whatever the umask: it holds
// the sealed passwords, so only its owner may read it, and its group too in a folder the
// group may write (the shared settings folder, whose members save each other's files).
mode_t newFileMode(const fs::path& path, int fd)
{
    struct stat file {};
    struct stat folder {};
    const bool shared = ::fstat(fd, &file) == 0 && ::stat(folderOf(path).c_str(), &folder) == 0 &&
                        (folder.st_mode & S_IWGRP) != 0 && file.st_gid == folder.st_gid;
    return shared ? 0660 : 0600;
}

void syncFolderOf(const fs::path& path)
{
    const FileDescriptor fd(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

}  // namespace

RegularFileReading readRegularFile(const fs::path& path, std::size_t maxBytes)
{
    const auto refused = [](std::string reason) { return RegularFileReading{std::nullopt, false, std::move(reason)}; };
    const std::string tooLarge = "it is larger than " + std::to_string(maxBytes) + " bytes";
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENOENT)
        return {std::nullopt, true, {}};
    if (!fd)
        return refused(errno == ELOOP ? "it is a symbolic link" : errnoText(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return refused(errnoText(errno));
    if (S_ISDIR(info.st_mode))
        return refused("it is a folder");
    if (!S_ISREG(info.st_mode))
        return refused("it is not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return refused(tooLarge);
    std::string content(maxBytes + 1, '\0');
    std::size_t length = 0;
    while (length < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + length, content.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refused(errnoText(errno));
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    if (length > maxBytes)  // it grew while being read
        return refused(tooLarge);
    content.resize(length);
    return {std::move(content), false, {}};
}

void checkReplaceable(const fs::path& path)
{
    existingMode(path);
    auto [fd, temporary] = createTemporaryBeside(path);
    fd.closeNow();
    ::unlink(temporary.c_str());
}

void replaceRegularFile(const fs::path& path, std::string_view content)
{
    const std::optional<mode_t> mode = existingMode(path);
    auto [fd, temporary] = createTemporaryBeside(path);
    const bool written = writeAll(fd.get(), content) &&
                         ::fchmod(fd.get(), mode ? *mode : newFileMode(path, fd.get())) == 0 &&
                         ::fsync(fd.get()) == 0 && fd.closeNow();
    // rename never follows a symbolic link put at the path in the meantime: it replaces it.
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        syncFolderOf(path);
        return;
    }
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category());
}

}  // namespace settings
