/*
 * These tests check how passwords are sealed into prefixed text with a key kept in a file, and
 * opened again. protect makes the key when there is none, while open leaves a missing key missing
 * and reports it, so a test that needs a value in an older form seals something first and then
 * builds that value from the key file. Opening yields an outcome beside the password, and the
 * tests cover both for good, altered, relabelled and foreign values. The rest deals with the key
 * file itself: its modes, its size, its folder, paths that are no plain file, and the default
 * location taken from the environment.
 */
#include "settings/secret_box.h"

#include "settings/ini_file.h"
#include "old_form.h"
#include "special_files.h"
#include "support/hostile_paths.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

namespace fs = std::filesystem;

class SecretBoxTest : public testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    // Two folders deep, to see that every folder made for the key is private.
    fs::path keyFile() const { return folder() / "share" / "replicador" / "secret.key"; }

    // A path that cannot be read is recorded as a failure, and the test goes on to its next check.
    static unsigned modeOf(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777u;
    }

    QTemporaryDir dir_;
};

// The data handed to protect as the second argument. Opening must be given the same bytes, except
// for the oldest form, which is opened whatever data comes with it.
constexpr std::string_view kBound = "bound to one connection";

// Records a failure when the value does not open, but still returns the password field so that the
// caller's own comparison also shows what came out.
std::string openedPassword(const SecretBox& box, std::string_view stored, std::string_view data = kBound)
{
    const SecretBox::Opening opening = box.open(stored, data);
    EXPECT_EQ(opening.outcome, SecretBox::Outcome::Opened) << stored;
    return opening.password;
}

TEST_F(SecretBoxTest, RoundTripsPasswords)
{
    // Besides plain text: characters outside ASCII, outer spaces that must not be trimmed, a long
    // password, and one that begins like a sealed value. That last one must be sealed like the
    // others, not taken as sealed already.
    const std::string passwords[] = {"segredo", "Senha com espaço ção € 😀", " x ", "enc2:not-really",
                                     std::string(2000, 'p')};
    SecretBox box(keyFile());
    for (const std::string& password : passwords) {
        const std::string stored = box.protect(password, kBound);
        EXPECT_TRUE(stored.starts_with("enc4:")) << stored;
        EXPECT_EQ(stored.find(password), std::string::npos) << "password visible in " << stored;
        EXPECT_EQ(openedPassword(box, stored), password);
        // A second box on the same path has nothing in memory from the first, so it can open the
        // value only if the key was written to the file.
        EXPECT_EQ(openedPassword(SecretBox(keyFile()), stored), password) << "key not kept";
    }
}

TEST_F(SecretBoxTest, OldFormIsStillOpened)
{
    SecretBox box(keyFile());
    box.protect("x", kBound);  // makes the key
    // The helper is given the path of the key and not the box, so the key has to be on disk before
    // this call.
    const std::string stored = testsupport::oldFormPassword(keyFile(), "antiga ção");
    EXPECT_EQ(openedPassword(box, stored, "whatever the connection"), "antiga ção");
}

TEST_F(SecretBoxTest, SideBoundFormIsStillOpenedForItsOwnData)
{
    SecretBox box(keyFile());
    box.protect("x", kBound);  // makes the key
    const std::string stored = testsupport::sideBoundPassword(keyFile(), "de antes ção", kBound);
    EXPECT_EQ(SecretBox::formOf(stored), SecretBox::Form::SideBound);
    EXPECT_EQ(openedPassword(box, stored), "de antes ção");
    // Wrong data gives the same outcome as a wrong key, so a caller cannot tell the two apart from
    // the outcome alone.
    EXPECT_EQ(box.open(stored, "bound to another connection").outcome, SecretBox::Outcome::NotForThisKey);
}

TEST_F(SecretBoxTest, PairBoundFormIsStillOpenedAndStillWritten)
{
    SecretBox box(keyFile());
    box.protect("x", kBound);  // makes the key
    const std::string stored = testsupport::pairBoundPassword(keyFile(), "de antes ção", kBound);
    EXPECT_EQ(SecretBox::formOf(stored), SecretBox::Form::PairBound);
    EXPECT_EQ(openedPassword(box, stored), "de antes ção");
    EXPECT_EQ(box.open(stored, "bound to another connection").outcome, SecretBox::Outcome::NotForThisKey);
    // protectPairBound is the way to ask for the enc3: form; protect gives enc4:. Both values are
    // opened by the same open call, which goes by the prefix.
    const std::string written = box.protectPairBound("de agora", kBound);
    EXPECT_TRUE(written.starts_with("enc3:")) << written;
    EXPECT_EQ(openedPassword(box, written), "de agora");
}

TEST_F(SecretBoxTest, EmptyPasswordStaysEmptyWithoutMakingAKey)
{
    SecretBox box(keyFile());
    // An empty password is returned as it is, before a key is needed. The empty text then opens as
    // NotProtected with an empty password, the same path a typed password takes.
    EXPECT_EQ(box.protect("", kBound), "");
    const SecretBox::Opening opening = box.open("", kBound);
    EXPECT_EQ(opening.outcome, SecretBox::Outcome::NotProtected);
    EXPECT_EQ(opening.password, "");
    EXPECT_FALSE(fs::exists(keyFile()));
}

TEST_F(SecretBoxTest, EachProtectionLooksDifferent)
{
    SecretBox box(keyFile());
    const std::string first = box.protect("segredo", kBound);
    const std::string second = box.protect("segredo", kBound);
    // Equal passwords sealed for equal data must still differ as text, so that nobody can tell
    // from the file that two of them are the same.
    EXPECT_NE(first, second);
    EXPECT_EQ(openedPassword(box, second), "segredo");
}

TEST_F(SecretBoxTest, LongestStorablePasswordSurvivesTheSettingsFile)
{
    SecretBox box(keyFile());
    const std::size_t longest = SecretBox::kMaxStoredPasswordBytes;
    // The length 1000 is checked apart from the constant, so a smaller limit cannot slip in
    // unnoticed. The next two lines then hold the constant to the exact edge: at that length the
    // sealed text still fits in one settings value, and one byte more no longer does.
    EXPECT_LE(box.protect(std::string(1000, 'p'), kBound).size(), IniFile::kMaxValueLength);
    EXPECT_LE(box.protect(std::string(longest, 'p'), kBound).size(), IniFile::kMaxValueLength);
    EXPECT_GT(box.protect(std::string(longest + 1, 'p'), kBound).size(), IniFile::kMaxValueLength);

    const std::string password(longest, 'q');
    IniFile(folder() / "Replica.ini").writeString("Origem", "Senha", box.protect(password, kBound));
    const std::string stored = IniFile(folder() / "Replica.ini").readString("Origem", "Senha", "");
    EXPECT_EQ(openedPassword(box, stored), password);
}

TEST_F(SecretBoxTest, WhatCannotBeOpenedGivesNoPasswordAndSaysWhy)
{
    using Outcome = SecretBox::Outcome;
    SecretBox box(keyFile());
    const std::string genuine = box.protect("segredo", kBound);
    std::string damaged = genuine;
    // Swaps one character in the middle for another valid base64 letter. 'A' becomes 'B' and
    // anything else becomes 'A', so the text surely changes yet still decodes, and the result is
    // NotForThisKey and not Damaged.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    const std::string otherKey = SecretBox(folder() / "other.key").protect("segredo", kBound);
    // Damaged stands for a body that is empty, is not base64 or is too short. NotForThisKey stands
    // for a body that decodes but that this key and data do not open. Dropping 5 characters takes
    // off the prefix "enc4:", and cutting 4 from the end removes one base64 group, so the
    // remainder still decodes.
    const struct {
        std::string stored;
        std::string_view data;
        Outcome outcome;
    } cases[] = {
        {"enc2:", kBound, Outcome::Damaged},
        {"enc1:@@not base64@@", kBound, Outcome::Damaged},
        {"enc2:AAAA", kBound, Outcome::Damaged},
        {"enc3:", kBound, Outcome::Damaged},
        {"enc3:AAAA", kBound, Outcome::Damaged},
        {"enc4:", kBound, Outcome::Damaged},
        {"enc4:AAAA", kBound, Outcome::Damaged},
        {damaged, kBound, Outcome::NotForThisKey},
        {otherKey, kBound, Outcome::NotForThisKey},
        {genuine, "bound to another connection", Outcome::NotForThisKey},
        {"enc1:" + genuine.substr(5), kBound, Outcome::NotForThisKey},
        // Each form has a key of its own: relabelling a value opens nothing.
        {"enc2:" + genuine.substr(5), kBound, Outcome::NotForThisKey},
        {"enc3:" + genuine.substr(5), kBound, Outcome::NotForThisKey},
        {genuine.substr(0, genuine.size() - 4), kBound, Outcome::NotForThisKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const SecretBox::Opening opening = box.open(c.stored, c.data);
        EXPECT_EQ(opening.outcome, c.outcome);
        EXPECT_EQ(opening.password, "");
    }
    // The prefix must match exactly. Capital letters or an unknown number make the text a typed
    // password, which is returned unchanged.
    for (const std::string& typed :
         {std::string("plain password"), "ENC4:" + genuine.substr(5), std::string("enc5:x")}) {
        const SecretBox::Opening opening = box.open(typed, kBound);
        EXPECT_EQ(opening.outcome, Outcome::NotProtected);
        EXPECT_EQ(opening.password, typed) << "a value without the prefix is a typed password";
    }

    const SecretBox noKey(folder() / "none" / "secret.key");
    EXPECT_EQ(noKey.open(genuine, kBound).outcome, Outcome::NoKeyFile);
    EXPECT_FALSE(fs::exists(folder() / "none")) << "opening must not create a key";
}

TEST_F(SecretBoxTest, KeyFileAndItsFoldersArePrivate)
{
    // With the umask at 0 nothing is masked out, so the private modes checked below must be asked
    // for by the code that creates the file and the folders.
    const mode_t oldMask = ::umask(0);
    SecretBox(keyFile()).protect("segredo", kBound);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(keyFile().parent_path()), 0700u);
    EXPECT_EQ(modeOf(keyFile().parent_path().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    const fs::directory_iterator entries(keyFile().parent_path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << "temporary key file left behind";
}

TEST_F(SecretBoxTest, UnsafeKeyFileIsNotUsed)
{
    const struct {
        const char* name;
        std::string content;
        fs::perms mode;
    } cases[] = {
        {"group readable", std::string(32, 'k'),
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"world writable", std::string(32, 'k'),
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
        {"short", std::string(31, 'k'), fs::perms::owner_read | fs::perms::owner_write},
        {"long", std::string(33, 'k'), fs::perms::owner_read | fs::perms::owner_write},
    };
    const fs::path file = folder() / "secret.key";
    SecretBox box(file);
    // Seals one value while the key is good. The same box is then used after each change to the
    // file, so a key remembered from this call would make the test fail.
    const std::string stored = box.protect("segredo", kBound);
    // The first two cases have the right size of 32 bytes and one permission too many. The last
    // two have the right mode and are one byte too short or too long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        fs::permissions(file, c.mode);
        try {
            box.protect("segredo", kBound);
            ADD_FAILURE() << "unsafe key file used";
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            // The message has to name the key file, so that the user knows what to mend, and must
            // not quote the password being sealed.
            EXPECT_NE(text.find(file.string()), std::string::npos) << text;
            EXPECT_EQ(text.find("segredo"), std::string::npos) << text;
        }
        EXPECT_EQ(box.open(stored, kBound).outcome, SecretBox::Outcome::UnusableKeyFile);
    }
    // The last case left 33 bytes. Finding 32 here would mean that a new key had replaced the
    // file, and values sealed with the old key could no longer be opened.
    EXPECT_EQ(fs::file_size(file), 33u) << "an unsafe key file must not be replaced";
}

// Whoever may write the key's folder may take the key away or slip another one in.
TEST_F(SecretBoxTest, KeyFolderWritableByOthersIsRefusedForSealing)
{
    SecretBox box(keyFile());
    box.protect("segredo", kBound);
    for (const fs::perms loose : {fs::perms::group_write, fs::perms::others_write}) {
        // Shown in decimal: group write, octal 020, appears as 16 and others write as 2.
        SCOPED_TRACE(static_cast<int>(loose));
        fs::permissions(keyFile().parent_path(), fs::perms::owner_all | loose);
        try {
            box.prepareKey();
            ADD_FAILURE() << "a key in a folder others may write was used";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("is writable by other users"), std::string::npos) << error.what();
        }
        EXPECT_THROW(box.protect("segredo", kBound), std::runtime_error);
    }
    fs::permissions(keyFile().parent_path(), fs::perms::owner_all);
    // The same box accepts the key again once the folder is 0700, so the refusal follows the
    // present mode of the folder and leaves the key usable.
    EXPECT_NO_THROW(box.prepareKey());
}

TEST_F(SecretBoxTest, KeyFileThatIsNoPlainFileIsRefusedWithoutBlocking)
{
    SecretBox genuine(folder() / "genuine.key");
    const std::string stored = genuine.protect("segredo", kBound);
    const fs::path file = folder() / "secret.key";
    for (const auto& special : testsupport::specialFiles(folder() / "genuine.key")) {
        SCOPED_TRACE(special.name);
        fs::remove(file);
        special.make(file);
        SecretBox box(file);
        // Opening a FIFO for reading, for example, waits until somebody writes to it, so the calls
        // are made under a helper that notices when they do not return.
        testsupport::finishesPromptly(file, [&] {
            EXPECT_EQ(box.open(stored, kBound).outcome, SecretBox::Outcome::UnusableKeyFile);
            EXPECT_THROW(box.protect("segredo", kBound), std::runtime_error);
        });
    }
}

// The key setting against the table of hostile paths: each is refused at once, never read.
TEST_F(SecretBoxTest, KeyFileAtAHostilePathIsRefusedWithoutBlocking)
{
    SecretBox genuine(folder() / "genuine.key");
    const std::string stored = genuine.protect("segredo", kBound);
    for (const testsupport::HostilePath& hostile :
         testsupport::hostilePaths(folder() / "genuine.key", testsupport::readFile(folder() / "genuine.key"))) {
        const std::string name = hostile.name;
        // These entries are left out by their exact text, so renaming one of them in the shared
        // table would bring it into this test.
        if (name == "the key file" || name == "a file of its own in the key folder" ||
            (hostile.needsRoot && ::geteuid() != 0))
            continue;
        SCOPED_TRACE(name);
        const fs::path caseFolder = folder() / ("case " + name);
        fs::create_directory(caseFolder);
        // Set explicitly because the umask could leave the folder writable by the group. Sealing
        // would then be refused for the folder, and the case would prove nothing about the path.
        fs::permissions(caseFolder, fs::perms::owner_all);
        const fs::path path = hostile.make(caseFolder);
        SecretBox box(path);
        testsupport::finishesPromptly(path, [&] {
            EXPECT_EQ(box.open(stored, kBound).outcome, SecretBox::Outcome::UnusableKeyFile);
            EXPECT_THROW(box.protect("segredo", kBound), std::runtime_error);
        });
    }
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because the setenv below may invalidate the pointer from getenv.
        // An unset variable leaves `old_` without a value, while one set to an empty string is
        // kept as such, so the destructor can restore either state.
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a pointer and not copied, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SecretBoxDefaultKeyFile, FollowsTheXdgDataHome)
{
    const fs::path suffix = fs::path("replicador") / "secret.key";
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        ScopedEnv home("HOME", "/home/maria");
        EXPECT_EQ(SecretBox::defaultKeyFile(), "/srv/data" / suffix);
    }
    // An unset, an empty and a relative XDG_DATA_HOME all count as not given, and the path is
    // built from HOME.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        ScopedEnv data("XDG_DATA_HOME", ignored);
        ScopedEnv home("HOME", "/home/maria");
        EXPECT_EQ(SecretBox::defaultKeyFile(), "/home/maria/.local/share" / suffix) << (ignored ? ignored : "unset");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        // With HOME missing too, the home folder comes from the user database entry of the real
        // user id.
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(SecretBox::defaultKeyFile(), fs::path(user->pw_dir) / ".local/share" / suffix);
    }
}

}  // namespace
}  // namespace settings
