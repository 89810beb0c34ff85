/*
 * Runs the main window on a settings file and a key file in a temporary folder, and checks what a
 * start reads, what a save writes, and how damaged or refused files are reported. A test typically
 * puts files in place, calls start(), edits fields by object name and calls save(), then looks at
 * the fields, the log, the recorded error boxes or the file. Calling start() again acts as a
 * program restart: the folder stays, so the new window reads what the last one saved. With the
 * default library path both connections fail without a server.
 */
#include "app_test_support.h"

#include "settings/ini_file.h"
#include "app/spin_field.h"
#include "settings/special_files.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using testsupport::TestServers;

using testsupport::readFile;
using testsupport::writeFile;

// A window started with a settings file of the test's own.
class SettingsWindowTest : public testing::Test {
protected:
    // Makes no window, so that a test can prepare its files before calling start().
    void SetUp() override
    {
        apptest::application();
        ASSERT_TRUE(folder.isValid());
    }

    // Constructing the window reads the settings and tries the connections, so files must be in
    // place before the call. On a repeated call the new window is built before the old one is
    // destroyed.
    void start(const char* library = apptest::kMissingClientLibrary)
    {
        window = std::make_unique<app::TfrmReplicador>(app::ProgramPaths{settingsFile(), library, keyFile()});
    }

    std::filesystem::path settingsFile() const
    {
        return std::filesystem::path(folder.path().toStdString()) / "Replica.ini";
    }
    // The "key" folder is not made by the fixture. Saving a password works without it, and a test
    // that wants a key file of its own has to create the folder first.
    std::filesystem::path keyFile() const
    {
        return std::filesystem::path(folder.path().toStdString()) / "key" / "secret.key";
    }
    // Gives null for a name no line edit has, and the callers use the result unchecked, so the
    // names must match the panel's object names exactly.
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    // Goes through the button as a user would. click() needs it enabled but not visible, so a test
    // can save without opening the panel.
    void save() { window->pnlConfiguracao()->btnSalvar()->click(); }

    QTemporaryDir folder;
    apptest::ErrorBoxRecorder errors;
    std::unique_ptr<app::TfrmReplicador> window;
};

}  // namespace

TEST_F(SettingsWindowTest, NoSettingsFileGivesTheDefaultsAndTriesBothConnections)
{
    start();
    // Field names are the side's prefix plus the key, such as "Orig" + "Porta" = "OrigPorta".
    for (const char* side : {"Orig", "Dest"}) {
        const std::string prefix = side;
        EXPECT_EQ(field((prefix + "Endereco").c_str())->text(), "localhost");
        EXPECT_EQ(field((prefix + "Porta").c_str())->text(), "3306");
        EXPECT_EQ(field((prefix + "Banco").c_str())->text(), "beleza");
        EXPECT_EQ(field((prefix + "Usuario").c_str())->text(), "root");
        EXPECT_EQ(field((prefix + "Senha").c_str())->text(), "");
    }
    EXPECT_EQ(window->Timer1().interval(), 20000);
    EXPECT_EQ(apptest::logLines(*window).size(), 2) << "one failed open per connection";
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "reading never creates the file";
}

TEST_F(SettingsWindowTest, StoredIntervalIsReadAndClamped)
{
    // Stored values are seconds, held between 15 and 600: "5" becomes 15000 ms and "9000" becomes
    // 600000. The prefixes 0x, $ and x mark hexadecimal, so 1E is 16 + 14 = 30 seconds. A trailing
    // space is accepted, but "30s" is not a number and gives the default of 20.
    const struct {
        const char* stored;
        int milliseconds;
    } cases[] = {{"5", 15000},   {"9000", 600000}, {"abc", 20000}, {"0x1E", 30000}, {"$1E", 30000},
                 {"x1E", 30000}, {"30 ", 30000},   {"30s", 20000}, {"45", 45000}};
    for (const auto& c : cases) {
        writeFile(settingsFile(), std::string("[Tempo]\nTempo=") + c.stored + "\n");
        start();
        EXPECT_EQ(window->Timer1().interval(), c.milliseconds) << c.stored;
        EXPECT_TRUE(window->Timer1().enabled());
    }
}

TEST_F(SettingsWindowTest, SavingWritesTheFieldsAsTypedAndKeepsTheRunningInterval)
{
    // Saving does not clamp: "5" is stored as typed, although a start would run it as 15 seconds.
    // Only text that is no number, or none at all, is replaced by the default of 20.
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {{"45", "45"}, {"5", "5"}, {"", "20"}, {"abc", "20"}};
    for (const auto& c : cases) {
        // Each case starts from the defaults; otherwise the interval saved by the case before
        // would be the running one.
        std::filesystem::remove(settingsFile());
        start();
        window->pnlConfiguracao()->spTime().setText(QString::fromLatin1(c.typed));
        field("OrigSenha")->setText(QStringLiteral("s3gredo"));
        save();
        settings::IniFile file(settingsFile());
        EXPECT_EQ(file.readString("Tempo", "Tempo", "?"), c.stored) << c.typed;
        EXPECT_EQ(window->Timer1().interval(), 20000) << "a new interval waits for the next start";
        EXPECT_TRUE(window->pnlConfiguracao()->isHidden());
    }
    // The file left by the last case is examined. The first and last positions of a key differ
    // only if it occurs at least twice, and a key that is missing altogether fails too, since both
    // searches then give npos.
    const std::string text = readFile(settingsFile());
    for (const char* key : {"Endereco=", "Porta=", "Banco=", "Usuario=", "Senha="})
        EXPECT_NE(text.find(key), text.rfind(key)) << key << " is written for both sides";
    EXPECT_EQ(text.find("s3gredo"), std::string::npos) << "passwords are stored protected";
    EXPECT_TRUE(settings::IniFile(settingsFile()).readString("Origem", "Senha", "").starts_with("enc4:"))
        << "sealed with the values it is bound to";

    // A restart with the same key file and the same eight connection values, which the sealed
    // password needs in order to open.
    start();
    EXPECT_EQ(field("OrigSenha")->text(), "s3gredo");
}

TEST_F(SettingsWindowTest, FailedSaveIsReportedAndLeavesThePanelAndConnectionsAlone)
{
    // The folder "sem-pasta" is not created, so the file cannot be written there.
    std::filesystem::path missing = std::filesystem::path(folder.path().toStdString()) / "sem-pasta" / "Replica.ini";
    window =
        std::make_unique<app::TfrmReplicador>(app::ProgramPaths{missing, apptest::kMissingClientLibrary, keyFile()});
    // Configurar is disabled while the program runs, so the run is stopped first.
    window->btnParar()->click();
    window->btnConfigurar()->click();
    // The log already holds the failures from the start, so only growth after this point would
    // show a new connection attempt.
    const int linesBefore = static_cast<int>(apptest::logLines(*window).size());
    save();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, QString::fromStdString("Unable to write to " + missing.string() + "."));
    EXPECT_FALSE(window->pnlConfiguracao()->isHidden());
    EXPECT_EQ(static_cast<int>(apptest::logLines(*window).size()), linesBefore) << "no reconnection was tried";
}

TEST_F(SettingsWindowTest, SavingReconnectsBothDatabasesWithTheFields)
{
    auto& origin = TestServers::instance().origin();
    auto& destination = TestServers::instance().destination();
    // The real client library is needed here, since this test expects both connections to succeed.
    start(REPLICADOR_TEST_MYSQL_LIBRARY);
    EXPECT_FALSE(window->Origem().connected());
    window->btnParar()->click();
    window->btnConfigurar()->click();
    field("OrigEndereco")->setText(QString::fromStdString(origin.host()));
    field("OrigPorta")->setText(QString::number(origin.port()));
    // An empty name replaces the default "beleza", so that connecting does not depend on a
    // database of that name.
    field("OrigBanco")->clear();
    field("DestEndereco")->setText(QString::fromStdString(destination.host()));
    field("DestPorta")->setText(QString::number(destination.port()));
    field("DestBanco")->clear();
    // Only the destination gets a password; the origin is reached with its password field left
    // empty.
    field("DestSenha")->setText(QString::fromStdString(destination.rootPassword()));
    save();
    EXPECT_TRUE(window->Origem().connected());
    EXPECT_TRUE(window->Destino().connected());
    EXPECT_EQ(window->statusLabel(replication::StatusLine::Origem)->text(), "127.0.0.1");
    EXPECT_TRUE(window->btnIniciar()->isEnabled()) << "saving leaves the run state as it was";
}

TEST_F(SettingsWindowTest, DamagedSettingsFilesReadAsDefaultsAndTheProgramRuns)
{
    // Fixed garbage, so a failure can be repeated. As 131 is odd, every run of 256 bytes holds
    // each byte value once, including NUL and line breaks: the first three are 7, 138 and 13.
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) % 256);
    // In the oversized case a valid section follows the filler, so "longe" in the field would show
    // that the end was read. Among duplicates the first value wins, even over a later section
    // whose name differs only in case. The damaged password must stay last, because the checks
    // after the loop look at its window.
    const struct {
        const char* what;
        std::string content;
        const char* endereco;
        int interval;
    } cases[] = {
        {"empty", "", "localhost", 20000},
        {"binary garbage", garbage, "localhost", 20000},
        {"10 MB, more than is ever read", std::string(10 * 1024 * 1024, 'x') + "\n[Origem]\nEndereco=longe\n",
         "localhost", 20000},
        {"duplicates",
         "[Origem]\nEndereco=primeiro\nEndereco=segundo\n[Tempo]\nTempo=30\n[origem]\nEndereco=terceiro\n", "primeiro",
         30000},
        {"damaged password", "[Origem]\nEndereco=aqui\nSenha=enc1:@@nao-e-base64@@\n", "aqui", 20000},
    };
    for (const auto& c : cases) {
        writeFile(settingsFile(), c.content);
        start();
        EXPECT_EQ(field("OrigEndereco")->text().toStdString(), c.endereco) << c.what;
        EXPECT_EQ(window->Timer1().interval(), c.interval) << c.what;
        EXPECT_TRUE(window->Timer1().enabled()) << c.what;
        EXPECT_TRUE(errors.shown.empty()) << c.what;
    }
    EXPECT_EQ(field("OrigSenha")->text(), "") << "a protected value this key cannot open is never the password";
    const QStringList lines = apptest::logLines(*window);
    ASSERT_FALSE(lines.isEmpty());
    // The refusal comes first in the log, names the side and the key file, and ends with the
    // advice to retype the password and save.
    EXPECT_TRUE(lines.front().startsWith(
        QStringLiteral("ORIGEM aqui:3306: a senha gravada não pôde ser aberta com o arquivo de chave ") +
        QString::fromStdString(keyFile().string())))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("clique em \"Salvar\"."))) << lines.front().toStdString();
    EXPECT_EQ(lines.join(QLatin1Char('\n')).indexOf(QStringLiteral("nao-e-base64")), -1) << "the stored value is shown";

    // The file has to go first, since a folder cannot be created where a file exists.
    std::filesystem::remove(settingsFile());
    std::filesystem::create_directory(settingsFile());
    start();
    EXPECT_EQ(field("OrigEndereco")->text(), "localhost") << "a folder in the file's place";
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(SettingsWindowTest, UnusableKeyFileStopsTheSaveWithAClearMessage)
{
    std::filesystem::create_directories(keyFile().parent_path());
    // Five bytes, put there before the start so that the save finds this key file already in
    // place.
    writeFile(keyFile(), "curta");  // not a key: wrong size
    std::filesystem::permissions(keyFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    start();
    window->btnParar()->click();
    window->btnConfigurar()->click();
    field("OrigSenha")->setText(QStringLiteral("segredo"));
    save();
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_NE(errors.shown[0].text.indexOf(QString::fromStdString(keyFile().string())), -1)
        << errors.shown[0].text.toStdString();
    EXPECT_EQ(errors.shown[0].text.indexOf(QStringLiteral("segredo")), -1) << "the password is never shown";
    EXPECT_FALSE(window->pnlConfiguracao()->isHidden());
    // The password could not be sealed, and the save stopped before creating the settings file, so
    // no half-written settings are left.
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "nothing was written";
}

// A group member can leave anything at the settings path. What is there but is not read
// is no settings at all: neither side logs in on the defaults.
TEST_F(SettingsWindowTest, RefusedSettingsFileIsALogLineAndNoConnectionIsAttempted)
{
    // The links' target holds a host that appears nowhere else, so finding it in the field would
    // prove that a link was followed.
    const std::filesystem::path target = std::filesystem::path(folder.path().toStdString()) / "alvo.ini";
    writeFile(target, "[Origem]\nEndereco=do-alvo\n");
    // Keyed by the names specialFiles gives; at() throws for a name without an entry, so a new
    // kind of file needs its reason added here.
    const std::map<std::string, std::string> reasons = {
        {"symlink to a file", "it is a symbolic link"},
        {"symlink to /dev/zero", "it is a symbolic link"},
        {"fifo", "it is not a regular file"},
        {"oversized", "it is larger than 4194304 bytes"},
    };
    for (const auto& special : testsupport::specialFiles(target)) {
        SCOPED_TRACE(special.name);
        // Removes a link itself and not its target, and does nothing in the first round, when the
        // path is still empty.
        std::filesystem::remove(settingsFile());
        special.make(settingsFile());
        // Opening a fifo without a writer can block, and /dev/zero has no end, so the start is run
        // under a check that it finishes.
        testsupport::finishesPromptly(settingsFile(), [&] { start(); });
        const std::string reason =
            "Unable to read the settings file " + settingsFile().string() + ": " + reasons.at(special.name);
        // The whole log is compared, so one extra line from a connection attempt would fail the
        // test.
        EXPECT_EQ(apptest::logLines(*window),
                  QStringList({QString::fromStdString("ORIGEM localhost:3306: " + reason),
                               QString::fromStdString("DESTINO localhost:3306: " + reason)}))
            << "no connection attempt, whose failure would name " << apptest::kMissingClientLibrary;
        EXPECT_NE(field("OrigEndereco")->text(), "do-alvo") << "read through the link";
        EXPECT_TRUE(errors.shown.empty());
    }
}
