/*
 * Checks how IniFile reads and writes settings files, down to the exact bytes left on disk. Most
 * tests write a file in a temporary folder, act through IniFile and compare the file or a value
 * read back, often with a second IniFile so that the answer comes from disk. The failure tests
 * also require that a refused write leaves the old content, the value read and the folder listing
 * as they were. WriteDenied makes a path unwritable even for root, for as long as it lives.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "special_files.h"
#include "support/test_files.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder, removed with the fixture, so no test sees another's
// files.
class IniFileTest : public testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    fs::path file() const { return folder() / "Replica.ini"; }

    static void writeBytes(const fs::path& path, const std::string& bytes) { testsupport::writeFile(path, bytes); }
    static std::string readBytes(const fs::path& path) { return testsupport::readFile(path); }

    // A set, because directory order is unspecified. Comparing the whole listing exposes a
    // leftover temporary file whatever its name.
    static std::set<std::string> namesIn(const fs::path& path)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Writes content, applies one write and returns the bytes on disk.
    std::string afterWrite(const std::string& content, const char* section, const char* key, const char* value)
    {
        writeBytes(file(), content);
        IniFile ini(file());
        ini.writeString(section, key, value);
        return readBytes(file());
    }

    // The file must not already hold Porta under [Origem]: the final read expects the default
    // "none", which shows that the refused 3307 did not stay in memory. The message is compared
    // whole, so it must end at the path with no reason added.
    void expectWriteFailure(IniFile& ini, const fs::path& path)
    {
        try {
            ini.writeString("Origem", "Porta", "3307");
            FAIL() << "no error writing " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), ("Unable to write to " + path.string()).c_str());
        }
        EXPECT_EQ(ini.readString("Origem", "Porta", "none"), "none") << "a failed write must not change what is read";
    }

    QTemporaryDir dir_;
};

// One lookup and its result; the default passed is "DEF", so that text as the expected value means
// the key was not found.
struct ReadCase {
    const char* section;
    const char* key;
    std::string expected;
};

// One file holds every odd form at once, and the table asks for each. Only a matching outer pair
// of quotes goes, and only once: ""x"" becomes "x" with its quotes, while "abc' and a lone quote
// stay whole. Quotes are removed after trimming, so blanks inside them survive. Names match in any
// case beyond ASCII too, as AÇÃO finds Ação.
TEST_F(IniFileTest, ReadsNamesInAnyCaseValuesTrimmedAndOnePairOfQuotesRemoved)
{
    writeBytes(file(),
               "; Replicador\n"
               "[Origem]\n"
               "Endereco=localhost\n"
               "  Porta  =   3306   \n"
               "Tab=\tvalor\t\n"
               "Banco=\"beleza\"\n"
               "Usuario='root'\n"
               "Misturadas=\"abc'\n"
               "Sozinha=\"\n"
               "Vazia=\"\"\n"
               "DuasVezes=\"\"x\"\"\n"
               "Dentro=\" espaços \"\n"
               "Interna=a \"b\" c\n"
               "Igual=a=b\n"
               "Duplicada=primeira\n"
               "Duplicada=segunda\n"
               ";Comentada=x\n"
               "  ; Recuada=x\n"
               "SemIgual\n"
               "[ Destino ]  \n"
               "Endereco=10.0.0.2\n"
               "[Descrição]\n"
               "Ação=sim\n"
               "[Tempo]\n"
               "Tempo=20\n"
               "[origem]\n"
               "Extra=segunda seção\n");
    const IniFile ini(file());
    const ReadCase cases[] = {
        {"Origem", "Endereco", "localhost"},
        {"ORIGEM", "endereco", "localhost"},
        {" Origem ", " Endereco ", "localhost"},
        {"Origem", "Porta", "3306"},
        {"Origem", "Tab", "valor"},
        {"Origem", "Banco", "beleza"},
        {"Origem", "Usuario", "root"},
        {"Origem", "Misturadas", "\"abc'"},
        {"Origem", "Sozinha", "\""},
        {"Origem", "Vazia", ""},
        {"Origem", "DuasVezes", "\"x\""},
        {"Origem", "Dentro", " espaços "},
        {"Origem", "Interna", "a \"b\" c"},
        {"Origem", "Igual", "a=b"},
        {"Origem", "Duplicada", "primeira"},
        {"Origem", "Comentada", "DEF"},
        {"Origem", "Recuada", "DEF"},
        {"Origem", "SemIgual", "DEF"},
        {"Origem", "Tempo", "DEF"},
        {"Origem", "Extra", "DEF"},  // only the first section of a name is read
        {"Destino", "Endereco", "10.0.0.2"},
        {"DESCRIÇÃO", "AÇÃO", "sim"},
        {"descrição", "ação", "sim"},
        {"Tempo", "Tempo", "20"},
        {"Nenhuma", "Endereco", "DEF"},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "DEF"), c.expected) << "[" << c.section << "] " << c.key;
}

// A missing file, a folder in place of the file and a path through a missing folder all read as
// empty; neither constructing nor reading may throw.
TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults)
{
    EXPECT_EQ(IniFile(file()).readString("Origem", "Porta", "3306"), "3306");
    EXPECT_EQ(IniFile(folder()).readString("Origem", "Porta", "3306"), "3306");
    EXPECT_EQ(IniFile(folder() / "none" / "x.ini").readString("Origem", "Porta", ""), "");
}

// The limit is 2047 characters, whatever their size in UTF-8. A four-byte emoji counts as one, so
// 2048 of them lose just the last. With "b" in front, 2046 three-byte signs fit, 6139 bytes in
// all; a cut by bytes could split a character.
TEST_F(IniFileTest, CutsLongValuesAtCharactersNotBytes)
{
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const struct {
        std::string stored;
        std::string expected;
    } cases[] = {
        {repeat("a", 3000), repeat("a", 2047)},
        {repeat("a", 2047), repeat("a", 2047)},
        {repeat("é", 3000), repeat("é", 2047)},
        {repeat("😀", 2048), repeat("😀", 2047)},
        {"b" + repeat("€", 2100), "b" + repeat("€", 2046)},
        {"\"" + repeat("a", 2047) + "\"", repeat("a", 2047)},  // quotes go before the cut
    };
    for (const auto& c : cases) {
        writeBytes(file(), "[S]\nK=" + c.stored + "\n");
        EXPECT_EQ(IniFile(file()).readString("S", "K", ""), c.expected) << "stored " << c.stored.size() << " bytes";
    }
}

// Only the text after the blanks that follow "=" is replaced: "  Porta  =   3306   " keeps its
// spacing up to the value but loses the trailing blanks. The same key under [Destino] must stay
// 3306, and an empty value can be filled.
TEST_F(IniFileTest, ReplacesValueInPlaceKeepingEveryOtherByte)
{
    const std::string before =
        "; settings\n"
        "[Origem]\n"
        "Endereco=localhost\n"
        "\n"
        "  Porta  =   3306   \n"
        "; after\n"
        "[Destino]\n"
        "Porta=3306\n";
    const std::string expected =
        "; settings\n"
        "[Origem]\n"
        "Endereco=localhost\n"
        "\n"
        "  Porta  =   3307\n"
        "; after\n"
        "[Destino]\n"
        "Porta=3306\n";
    EXPECT_EQ(afterWrite(before, "ORIGEM", "porta", "3307"), expected);
    EXPECT_EQ(afterWrite("[A]\nK=\nL=1\n", "A", "K", "v"), "[A]\nK=v\nL=1\n");
}

// The new line goes straight after the last key, ahead of the blank line and the comment that lead
// into the next section. A section without keys takes it right below its header. When the file
// ends without a line break, one is added first, or the result would be "Tempo=20B=2".
TEST_F(IniFileTest, AddsMissingKeyAfterTheLastKeyOfItsSection)
{
    EXPECT_EQ(afterWrite("[Origem]\nEndereco=x\n\n; destination\n[Destino]\nEndereco=y\n", "Origem", "Porta", "3306"),
              "[Origem]\nEndereco=x\nPorta=3306\n\n; destination\n[Destino]\nEndereco=y\n");
    EXPECT_EQ(afterWrite("[Origem]\n\n[Destino]\n", "Origem", "Porta", "1"), "[Origem]\nPorta=1\n\n[Destino]\n");
    EXPECT_EQ(afterWrite("[Origem]\nA=1\n[Tempo]\nTempo=20", "Tempo", "B", "2"),
              "[Origem]\nA=1\n[Tempo]\nTempo=20\nB=2\n");
}

// A last line without a break gets one before the new header, while blank lines already at the end
// stay above it.
TEST_F(IniFileTest, AddsMissingSectionAtTheEnd)
{
    EXPECT_EQ(afterWrite("[Origem]\nEndereco=x", "Tempo", "Tempo", "20"), "[Origem]\nEndereco=x\n[Tempo]\nTempo=20\n");
    EXPECT_EQ(afterWrite("[Origem]\nEndereco=x\n\n", "Tempo", "Tempo", "20"),
              "[Origem]\nEndereco=x\n\n[Tempo]\nTempo=20\n");
}

// Added lines must take the CRLF of the existing ones, for a replaced value, a new key and a new
// section alike. The file also opens with a UTF-8 byte order mark, which must be kept and must not
// hide [Origem]; otherwise a second [Origem] would be appended.
TEST_F(IniFileTest, KeepsCrlfLineEndings)
{
    writeBytes(file(), "\xEF\xBB\xBF[Origem]\r\nPorta=3306\r\n[Destino]\r\nPorta=1\r\n");
    IniFile ini(file());
    ini.writeString("Origem", "Porta", "3307");
    ini.writeString("Origem", "Banco", "beleza");
    ini.writeString("Tempo", "Tempo", "30");
    EXPECT_EQ(readBytes(file()),
              "\xEF\xBB\xBF[Origem]\r\nPorta=3307\r\nBanco=beleza\r\n[Destino]\r\nPorta=1\r\n"
              "[Tempo]\r\nTempo=30\r\n");
    EXPECT_EQ(IniFile(file()).readString("origem", "porta", ""), "3307");
}

// Porta is written after [Tempo] exists, yet must land under the first [Origem]. The reads then
// check both the object that wrote and a new one.
TEST_F(IniFileTest, CreatesMissingFileAndReadsItsOwnWritesBack)
{
    IniFile ini(file());
    ini.writeString("Origem", "Endereco", "localhost");
    ini.writeString("Tempo", "Tempo", "20");
    ini.writeString("Origem", "Porta", "3306");
    EXPECT_EQ(readBytes(file()), "[Origem]\nEndereco=localhost\nPorta=3306\n[Tempo]\nTempo=20\n");
    EXPECT_EQ(ini.readString("Origem", "Porta", ""), "3306");
    EXPECT_EQ(IniFile(file()).readString("Tempo", "Tempo", ""), "20");
}

// Reading trims blanks and removes a pair of quotes, so values such as " padded " or "quoted"
// survive only if writing protects them. The test fixes the round trip, not the stored form, and
// each value overwrites the one before it under the same key.
TEST_F(IniFileTest, ValuesReadBackExactlyAsWritten)
{
    const std::string values[] = {" padded ", "\"quoted\"", "'single'",        "\"",    "'",
                                  "",         "a=b",        "; not a comment", "\tTab", "ção"};
    IniFile ini(file());
    for (const std::string& value : values) {
        ini.writeString("S", "K", value);
        EXPECT_EQ(ini.readString("S", "K", "DEF"), value);
        EXPECT_EQ(IniFile(file()).readString("S", "K", "DEF"), value) << "from disk";
    }
}

// A line break in a value or section name would start a new line of the file, and "=" in a key
// would move the point where key and value part. These are caller errors, hence invalid_argument
// rather than the runtime_error of a failed save, and the file keeps its bytes.
TEST_F(IniFileTest, RejectsWhatTheFormatCannotHold)
{
    writeBytes(file(), "[S]\nK=1\n");
    IniFile ini(file());
    EXPECT_THROW(ini.writeString("S", "K", "two\nlines"), std::invalid_argument);
    EXPECT_THROW(ini.writeString("S", "K", "cr\r"), std::invalid_argument);
    EXPECT_THROW(ini.writeString("S", "A=B", "1"), std::invalid_argument);
    EXPECT_THROW(ini.writeString("S\n[T]", "K", "1"), std::invalid_argument);
    EXPECT_EQ(readBytes(file()), "[S]\nK=1\n");
}

// Mode 0640 is neither a usual umask result nor the private 0600, so it can only come from the
// file being replaced.
TEST_F(IniFileTest, KeepsThePermissionBitsOfTheFile)
{
    writeBytes(file(), "[Origem]\nPorta=3306\n");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    IniFile(file()).writeString("Origem", "Porta", "3307");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The empty listing shows that saving does not create the missing folder.
TEST_F(IniFileTest, MissingFolderIsAWriteError)
{
    const fs::path path = folder() / "missing" / "Replica.ini";
    IniFile ini(path);
    expectWriteFailure(ini, path);
    EXPECT_TRUE(namesIn(folder()).empty());
}

// Renaming over a folder fails even for root, so this reaches the last step of a save.
TEST_F(IniFileTest, FailedRenameLeavesNoTemporaryFile)
{
    const fs::path path = folder() / "Replica.ini";
    fs::create_directory(path);
    // Content inside the folder lets the last check show that the failed save left it alone.
    writeBytes(path / "inside", "x");
    IniFile ini(path);
    expectWriteFailure(ini, path);
    EXPECT_EQ(namesIn(folder()), std::set<std::string>{"Replica.ini"});
    EXPECT_EQ(readBytes(path / "inside"), "x");
}

// Takes the right to write `path` away for the length of a scope: the write permission bits,
// and for root, whom those do not stop, the immutable attribute.
class WriteDenied {
public:
    // The old bits are saved before anything changes. The immutable attribute comes last, since
    // once it is set the permissions can no longer be changed.
    explicit WriteDenied(const fs::path& path) : path_(path), bits_(fs::status(path).permissions())
    {
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        if (::geteuid() == 0)
            immutable_ = setImmutable(true);
    }
    // Undone in reverse order: while the attribute is set, restoring the bits would fail, and the
    // temporary folder could not be removed.
    ~WriteDenied()
    {
        if (immutable_)
            setImmutable(false);
        fs::permissions(path_, bits_);
    }
    WriteDenied(const WriteDenied&) = delete;
    WriteDenied& operator=(const WriteDenied&) = delete;

    // Empty when writing is denied; otherwise why it could not be.
    std::string failure() const
    {
        // The permission bits are enough for an ordinary user, so only root depends on the
        // attribute having been set.
        return ::geteuid() != 0 || immutable_
                   ? std::string()
                   : "the file system of " + path_.string() + " has no immutable attribute: " + error_;
    }

private:
    // Sets or clears the attribute on the file or folder at path_; on failure returns false and
    // leaves the reason in error_.
    bool setImmutable(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        int flags = 0;
        // The flags are read first and one bit is changed, so the other attributes of the file
        // stay as they are.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // Taken before close, which may overwrite errno.
        if (!done)
            error_ = std::strerror(errno);
        ::close(fd);
        return done;
    }

    fs::path path_;
    fs::perms bits_;
    // True once the attribute was set, which tells the destructor to clear it.
    bool immutable_ = false;
    std::string error_;
};

// Replacing a file by rename needs write permission on the folder only, so for an ordinary user
// the read-only file is refused only if its own permissions count. Both cases must leave the old
// bytes and no temporary file.
TEST_F(IniFileTest, ReadOnlyFileOrFolderIsAWriteError)
{
    const std::string before = "[Origem]\nEndereco=x\n";
    const struct {
        const char* name;
        fs::path lock;
    } cases[] = {{"read-only file", file()}, {"read-only folder", folder()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file(), before);
        IniFile ini(file());
        {
            // Lives in an inner block so that writing is allowed again before the next round
            // rewrites the file. A skip also leaves through the destructor.
            WriteDenied denied(c.lock);
            if (!denied.failure().empty())
                GTEST_SKIP() << denied.failure();
            expectWriteFailure(ini, file());
        }
        EXPECT_EQ(readBytes(file()), before);
        EXPECT_EQ(namesIn(folder()), std::set<std::string>{"Replica.ini"});
    }
}

// A group member can put anything at the path of a shared settings file.
TEST_F(IniFileTest, WhatIsNoPlainFileAtThePathIsNeitherReadNorWrittenThrough)
{
    // Its Endereco, "do-alvo", differs from the default "padrao", so reading through a link would
    // show.
    const fs::path target = folder() / "victim.txt";
    const std::string targetBytes = "[Origem]\nEndereco=do-alvo\n";
    // Reasons expected at the end of the error, by kind of special file. A kind not listed here is
    // expected to be replaced instead of refused.
    const std::map<std::string, std::string> refusals = {
        {"symlink to a file", "it is a symbolic link"},
        {"symlink to /dev/zero", "it is a symbolic link"},
        {"fifo", "it is not a regular file"},
    };
    for (const auto& special : testsupport::specialFiles(target)) {
        SCOPED_TRACE(special.name);
        writeBytes(target, targetBytes);
        // Removes what the last round left; for a symbolic link this takes the link, not its
        // target.
        fs::remove(file());
        special.make(file());
        // Opening a FIFO for reading can block until a writer comes, and /dev/zero has no end, so
        // a wrong read would hang rather than fail.
        testsupport::finishesPromptly(file(), [&] {
            IniFile ini(file());
            EXPECT_EQ(ini.readString("Origem", "Endereco", "padrao"), "padrao");
            const auto refusal = refusals.find(special.name);
            if (refusal == refusals.end()) {
                // Too large to be read: taken as empty, and saving replaces it.
                ini.writeString("Origem", "Porta", "3307");
                EXPECT_EQ(readBytes(file()), "[Origem]\nPorta=3307\n");
                return;
            }
            try {
                ini.writeString("Origem", "Porta", "3307");
                ADD_FAILURE() << "wrote through " << file();
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "Unable to write to " + file().string() + ": " + refusal->second);
            }
        });
        EXPECT_EQ(readBytes(target), targetBytes) << "the link's target was touched";
        // symlink_status looks at the entry itself. A regular file here means the link or FIFO was
        // replaced, which is right only for "oversized".
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file())) && special.name != std::string("oversized"))
            << "the thing at the path was replaced";
        std::set<std::string> expected{"Replica.ini", "victim.txt"};
        EXPECT_EQ(namesIn(folder()), expected) << "temporary file left behind";
    }
}

}  // namespace
}  // namespace settings
