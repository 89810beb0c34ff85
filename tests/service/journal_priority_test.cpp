#include "service/service_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A pipe stands for the journal's stream: JOURNAL_STREAM names its read end's device and
// inode, as systemd names the socket it hands the service.
class JournalPriority : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(ends_), 0); }
    void TearDown() override
    {
        unsetenv("JOURNAL_STREAM");
        close(ends_[0]);
        close(ends_[1]);
    }
    std::string streamName(int fd) const
    {
        struct stat status {};
        EXPECT_EQ(fstat(fd, &status), 0);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    int ends_[2] = {-1, -1};
};

TEST_F(JournalPriority, PrefixOnlyOnTheStreamTheVariableNames)
{
    using service::Priority;
    using service::priorityPrefix;
    EXPECT_EQ(priorityPrefix(Priority::Error, ends_[1]), QByteArray()) << "no variable: a terminal or a file";
    setenv("JOURNAL_STREAM", streamName(ends_[1]).c_str(), 1);
    EXPECT_EQ(priorityPrefix(Priority::Error, ends_[1]), QByteArray("<3>"));
    EXPECT_EQ(priorityPrefix(Priority::Warning, ends_[1]), QByteArray("<4>"));
    EXPECT_EQ(priorityPrefix(Priority::Notice, ends_[1]), QByteArray("<5>"));
    EXPECT_EQ(priorityPrefix(Priority::Info, ends_[1]), QByteArray("<6>"));
    // Inherited by a process whose standard error was sent elsewhere: no prefix there.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    EXPECT_EQ(priorityPrefix(Priority::Error, other[1]), QByteArray());
    close(other[0]);
    close(other[1]);
    setenv("JOURNAL_STREAM", (streamName(ends_[1]) + "9").c_str(), 1);
    EXPECT_EQ(priorityPrefix(Priority::Error, ends_[1]), QByteArray()) << "a name that only starts alike";
}

}  // namespace
