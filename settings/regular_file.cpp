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

// A new file beside `path`, created with 0666 less the umask, as any new file is.
std::pair<FileDescriptor, fs::path> createTemporaryBeside(const fs::path& path)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temporary = path;
        temporary += ".";
        temporary += std::to_string(random());
        temporary += ".tmp";
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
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

void syncFolderOf(const fs::path& path)
{
    const fs::path folder = path.parent_path();
    const FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

}  // namespace

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maxBytes)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return std::nullopt;
    std::string content(maxBytes + 1, '\0');
    std::size_t length = 0;
    while (length < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + length, content.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    if (length > maxBytes)  // it grew while being read
        return std::nullopt;
    content.resize(length);
    return content;
}

void replaceRegularFile(const fs::path& path, std::string_view content)
{
    const std::optional<mode_t> mode = existingMode(path);
    auto [fd, temporary] = createTemporaryBeside(path);
    const bool written = (!mode || ::fchmod(fd.get(), *mode) == 0) && writeAll(fd.get(), content) &&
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
