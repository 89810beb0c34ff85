#include "service/service_log.h"

#include "text/visible_line.h"

#include <QDateTime>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace service {
namespace {

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode"; a process whose
// standard error was redirected elsewhere inherits the variable but not the stream.
bool isJournal(int fd)
{
    const char* named = std::getenv("JOURNAL_STREAM");
    if (named == nullptr)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    const QByteArray expected = QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':' +
                                QByteArray::number(static_cast<qulonglong>(status.st_ino));
    return QByteArray(named) == expected;
}

}  // namespace

QByteArray priorityPrefix(Priority priority, int fd)
{
    if (!isJournal(fd))
        return {};
    return '<' + QByteArray::number(static_cast<int>(priority)) + '>';
}

void logLine(const QString& text, Priority priority)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray bytes =
        priorityPrefix(priority, fileno(stderr)) +
        (stamp + QLatin1Char(' ') + text::visibleLine(text, text::kLongestShownLine) + QLatin1Char('\n')).toUtf8();
    // One write per line, so lines of one process never mix in the journal.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace service
