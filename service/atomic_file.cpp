#include "service/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error)
{
    throw std::runtime_error("Unable to write " + path.string() + ": " + std::strerror(error));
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
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, const QByteArray& content, mode_t mode)
{
    // A name that starts with '.' and does not end like the file: collectors that read a
    // folder by extension (*.prom) never pick up a temporary file.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail(path, errno);
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, content);
    const int error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = written ? errno : error;
        ::unlink(temporary.c_str());
        fail(path, reason);
    }
}

}  // namespace service
