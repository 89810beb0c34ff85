/*
 * Replaces an output file of the service in two stages: refusal() judges what stands at the path,
 * and only when it finds no objection is a temporary file created, filled, closed and renamed into
 * place. Nothing at the path is touched before that rename, so a failed write leaves the earlier
 * file as it was. A refusal and a failed system call both end in fail(), which throws.
 */
#include "service/atomic_file.h"

#include "settings/regular_file.h"
#include "settings/secret_box.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

namespace fs = std::filesystem;

// No output of the service comes near it; a larger file is no output of its own.
constexpr std::size_t kLargestOwnFile = 16 * 1024 * 1024;

[[noreturn]] void fail(const fs::path& path, const OutputFile& output, const std::string& reason)
{
    throw std::runtime_error("Unable to write " + std::string(output.what) + " " + path.string() + ": " + reason +
                             "; the service goes on without it");
}

bool writeAll(int fd, const QByteArray& content)
{
    const char* data = content.constData();
    for (qsizetype left = content.size(); left > 0;) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write may take fewer bytes than asked: if it takes 4 of 10, data moves on by 4 and the
        // next turn asks for the remaining 6.
        data += written;
        left -= written;
    }
    return true;
}

// A bare file name has an empty parent path, which stat would reject, so it becomes the current
// folder.
fs::path folderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// Compares device and inode, so two spellings of one folder, or a symbolic link to it, still
// match. A folder stat cannot reach counts as different.
bool sameFolder(const fs::path& first, const fs::path& second)
{
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Why what is at `path` is not the output's to replace; nothing when it is.
std::optional<std::string> refusal(const fs::path& path, const OutputFile& output)
{
    const fs::path keyFile = settings::SecretBox::defaultKeyFile();
    if (sameFolder(folderOf(path), folderOf(keyFile)))
        return "it is in the folder of the key file " + keyFile.string() + ", which holds nothing else";
    struct stat info {};
    // lstat describes a link itself; stat would follow it, and the link test below could never
    // match.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return "it is a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    const settings::RegularFileReading reading = settings::readRegularFile(path, kLargestOwnFile);
    // Gone since the lstat above: the same as nothing at the path.
    if (reading.missing)
        return std::nullopt;
    if (!reading.content)
        return reading.refusal;
    if (!reading.content->empty() && !output.isOwn(*reading.content))
        return "it is not a file this program wrote, and only such a file is replaced";
    return std::nullopt;
}

}  // namespace

void writeFileAtomically(const fs::path& path, const QByteArray& content, const OutputFile& output)
{
    if (const std::optional<std::string> reason = refusal(path, output))
        fail(path, output, *reason);
    // A name that starts with '.' and does not end like the file: collectors that read a
    // folder by extension (*.prom) never pick up a temporary file.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail(path, output, std::strerror(errno));
    const bool written = ::fchmod(fd, output.mode) == 0 && writeAll(fd, content);
    // Kept now because close below may overwrite errno.
    const int error = errno;
    // close runs whatever happened before, so the descriptor is not leaked; rename runs only once
    // the write and the close have both succeeded.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = written ? errno : error;
        ::unlink(temporary.c_str());
        fail(path, output, std::strerror(reason));
    }
}

}  // namespace service
