/*
 * These tests check the permission bits that saving a settings file leaves on disk: on the
 * temporary files of a save, on a new or existing file under several umasks, and on a file that
 * two members of one group save in turn. Saves go either straight through replaceRegularFile or
 * through IniFile, and the modes are then read back with stat. The umask and the user id belong to
 * the whole process, so the umask is changed through a scope guard and other users are played by a
 * forked child.
 */
#include "settings/regular_file.h"

#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_files.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegularFileTest : public testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    fs::path file() const { return folder() / "Replica.ini"; }

    // The mask 07777 drops the file type and keeps the permission bits together with setuid,
    // setgid and sticky. A failed stat is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    static unsigned modeOf(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777u;
    }

    QTemporaryDir dir_;
};

// Sets the umask for one scope.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new mask and saves the old
    // one. Copying is deleted because a second destructor would restore the mask again at the
    // wrong time.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Another user on the machine looks at every file that appears in the folder while a
// private settings file is saved again and again: no temporary file may be one that
// others could open.
TEST_F(RegularFileTest, TemporaryFileOfASaveIsNeverOpenToOthers)
{
    // With this mask a file created in the common way, as 0666, ends up 0644, and 0644 & 077 is
    // 044, so the watcher would count it as exposed.
    const ScopedUmask umask(022);
    testsupport::writeFile(file(), "[Origem]\nSenha=segredo\n");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);

    // Non-blocking, so that the watcher gets back to its test of `saving` when no event is
    // waiting. A blocking read could hang after the last save and join() would not return.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder().c_str(), IN_CREATE), 0);
    const int folderFd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    std::atomic<bool> saving{true};
    std::atomic<int> seen{0};
    std::atomic<int> exposed{0};
    std::thread watcher([&] {
        alignas(inotify_event) std::array<char, 64 * 1024> events{};
        while (saving) {
            const ssize_t got = ::read(watch, events.data(), events.size());
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                struct stat info {};
                // The file may already be renamed or removed when its event is read. fstatat then
                // fails and the event is not counted, which is why many saves are needed to catch
                // some files in time.
                if (event->len > 0 && ::fstatat(folderFd, event->name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                    ++seen;
                    if ((info.st_mode & 077) != 0)
                        ++exposed;
                }
                // Records vary in length: a fixed header followed by `len` bytes of padded name.
                // When nothing was waiting, `got` is -1 and this loop is not entered.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int save = 0; save < 400 && std::chrono::steady_clock::now() < deadline; ++save)
        replaceRegularFile(file(), "[Origem]\nSenha=segredo " + std::to_string(save) + "\n");
    saving = false;
    watcher.join();
    ::close(folderFd);
    ::close(watch);

    EXPECT_EQ(exposed.load(), 0) << "of " << seen.load() << " temporary files seen";
    EXPECT_GT(seen.load(), 0) << "the watcher saw nothing: the test proves nothing";
    EXPECT_EQ(modeOf(file()), 0600u);
}

// A new settings file holds the sealed passwords: 0600, or 0660 in a folder its group may
// write, whatever the umask of whoever saves it; an existing file keeps its mode.
TEST_F(RegularFileTest, NewSettingsFileHasItsOwnModeWhateverTheUmask)
{
    const fs::path shared = folder() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
    for (const mode_t mask : {000, 002, 022, 077}) {
        for (const bool inShared : {false, true}) {
            // Prints the mask as two octal digits: 022 is 18, and 18 / 8 and 18 % 8 are both 2.
            SCOPED_TRACE("umask 0" + std::to_string(mask / 8) + std::to_string(mask % 8) +
                         (inShared ? ", a folder its group may write" : ", a private folder"));
            const fs::path path = (inShared ? shared : folder()) / "Replica.ini";
            // Removed first so that each round creates the file; an existing one would pass on its
            // mode from the round before.
            fs::remove(path);
            const ScopedUmask umask(mask);
            IniFile(path).writeString("Origem", "Endereco", "db");
            EXPECT_EQ(modeOf(path), inShared ? 0660u : 0600u);
            for (const auto& entry : fs::directory_iterator(path.parent_path()))
                EXPECT_TRUE(entry.path() == path || entry.is_directory()) << "left behind: " << entry.path();
        }
    }
    // 0640 is neither of the modes given to new files, and the umask 000 takes nothing away, so
    // the result can only come from the file that was there.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const ScopedUmask umask(000);
    replaceRegularFile(file(), "y");
    EXPECT_EQ(modeOf(file()), 0640u) << "an existing file keeps its mode";
}

// Runs `work` in a child process as user `uid`, member of the group `gid` only, with the
// umask 022; true when it returned without throwing.
bool asGroupMember(uid_t uid, gid_t gid, const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(022);
        // The user id goes last: once root is given up, the process may no longer change its
        // groups. The child leaves through _exit, so it does not run the destructors that would
        // delete the parent's temporary folder.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The settings folder as the package makes it: root:replicador, 2775. Two members of the
// group with the usual umask take turns saving.
TEST_F(RegularFileTest, GroupMembersSaveEachOthersSettingsFileInTheSharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    constexpr gid_t kGroup = 54321;
    constexpr uid_t kFirst = 54321;
    constexpr uid_t kSecond = 54322;
    const fs::path shared = folder() / "bkp";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, kGroup), 0);
    // QTemporaryDir makes its folder for the owner alone, so the two users need read and search
    // permission here to reach the shared folder inside it.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::set_gid);
    const fs::path path = shared / "Replica.ini";

    ASSERT_TRUE(asGroupMember(kFirst, kGroup, [&] { IniFile(path).writeString("Origem", "Endereco", "primeiro"); }));
    EXPECT_TRUE(asGroupMember(kSecond, kGroup, [&] { IniFile(path).writeString("Origem", "Endereco", "segundo"); }))
        << "the second member cannot save the file the first created (mode " << std::oct << modeOf(path) << ")";
    // Writes another key than the second member did, so that the address read back below shows the
    // second member's change survived this save.
    EXPECT_TRUE(asGroupMember(kFirst, kGroup, [&] { IniFile(path).writeString("Origem", "Porta", "3307"); }))
        << "and the first no longer the second's";
    EXPECT_EQ(IniFile(path).readString("Origem", "Endereco", ""), "segundo");
    EXPECT_EQ(modeOf(path), 0660u);
}

}  // namespace
}  // namespace settings
