/*
 * Keeps a 32-digit hexadecimal token in a locked file, and reads it back for a caller that only
 * wants to look. The constructor opens, locks and reads the file, and writes a new token only when
 * no valid one was found. The open descriptor carries the lock, so it stays open until the
 * destructor.
 */
#include "service/kept_role_token.h"

#include <QUuid>

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace service {
namespace {

constexpr std::size_t kTokenLength = 32;  // the role row's `dono`, CHAR(32)

bool validToken(const std::string& text)
{
    return text.size() == kTokenLength &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Id128 prints the UUID without braces or hyphens: 32 hexadecimal digits, which validToken()
// accepts.
std::string freshToken() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

std::string readToken(int descriptor)
{
    // One byte beyond the token leaves room for the newline that writeToken() adds: 33 bytes in
    // all.
    char buffer[kTokenLength + 1] = {};
    const ssize_t length = ::pread(descriptor, buffer, sizeof buffer, 0);
    if (length < 0)
        return std::string();
    std::string text(buffer, static_cast<std::size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return validToken(text) ? text : std::string();
}

bool writeToken(int descriptor, const std::string& token)
{
    const std::string line = token + "\n";
    // A stop between truncating and writing leaves an empty file, which readToken() rejects, so
    // the next start makes a new token.
    return ::ftruncate(descriptor, 0) == 0 &&
           ::pwrite(descriptor, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) &&
           ::fsync(descriptor) == 0;
}

}  // namespace

std::filesystem::path roleTokenFile(const std::filesystem::path& stateFile)
{
    std::filesystem::path file = stateFile;
    return file += ".token";
}

KeptRoleToken::KeptRoleToken(const std::filesystem::path& stateFile)
{
    if (!stateFile.empty())
        descriptor_ = ::open(roleTokenFile(stateFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor_);  // another process on these settings keeps it
        descriptor_ = -1;
    }
    if (descriptor_ >= 0)
        token_ = readToken(descriptor_);
    if (!token_.empty())
        return;
    token_ = freshToken();
    if (descriptor_ >= 0 && !writeToken(descriptor_, token_)) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

KeptRoleToken::~KeptRoleToken()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::string readKeptRoleToken(const std::filesystem::path& stateFile)
{
    if (stateFile.empty())
        return std::string();
    // Takes no lock, since the running service holds an exclusive one.
    const int descriptor = ::open(roleTokenFile(stateFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return std::string();
    std::string token = readToken(descriptor);
    ::close(descriptor);
    return token;
}

}  // namespace service
