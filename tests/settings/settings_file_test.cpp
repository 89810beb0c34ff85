#include "settings/settings_file.h"

#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public testing::Test {
protected:
    fs::path folder() const { return fs::path(dir_.path().toStdString()); }
    fs::path file() const { return folder() / "Replica.ini"; }

    static void writeBytes(const fs::path& path, const std::string& bytes) { testsupport::writeFile(path, bytes); }
    static std::string readBytes(const fs::path& path) { return testsupport::readFile(path); }

    // Every value different from its default, with what a user might type.
    static SettingsValues sample()
    {
        return {{"srv-loja.local", "3307", "vendas", "operador", "s3nh@ Çé 😀"},
                {"10.0.0.5", "3306", "central", "réplica", ""},
                "45"};
    }

    QTemporaryDir dir_;
    SecretBox secrets_{folder() / "secret.key"};
};

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults)
{
    const SettingsValues expected{{"localhost", "3306", "beleza", "root", ""},
                                  {"localhost", "3306", "beleza", "root", ""},
                                  "20"};
    EXPECT_EQ(readSettings(file(), secrets_), expected);
    EXPECT_FALSE(fs::exists(file())) << "reading must not create the file";
}

TEST_F(SettingsFileTest, HandWrittenFileFillsGapsWithDefaults)
{
    // No Destino section, keys missing on the Origem side, a password in clear text.
    writeBytes(file(), "[Origem]\r\nEndereco=192.168.0.9\r\nSenha=abc\r\n[Tempo]\r\nTempo=abc\r\n");
    const SettingsValues values = readSettings(file(), secrets_);
    EXPECT_EQ(values.origem, (ConnectionProfile{"192.168.0.9", "3306", "beleza", "root", "abc"}));
    EXPECT_EQ(values.destino, defaultProfile());
    EXPECT_EQ(values.tempo, "abc") << "the interval is handed over as stored";
}

TEST_F(SettingsFileTest, WrittenValuesReadBackWithPasswordsProtected)
{
    const SettingsValues values = sample();
    writeSettings(file(), values, secrets_);

    EXPECT_EQ(readSettings(file(), secrets_), values);
    EXPECT_EQ(readSettings(file(), SecretBox(folder() / "secret.key")), values) << "key not reused";

    const std::string bytes = readBytes(file());
    EXPECT_EQ(bytes.find(values.origem.senha), std::string::npos) << bytes;
    const IniFile ini(file());
    EXPECT_TRUE(ini.readString("Origem", "Senha", "").starts_with(SecretBox::kMarker));
    EXPECT_EQ(ini.readString("Destino", "Senha", "missing"), "") << "an empty password stays empty";
}

TEST_F(SettingsFileTest, WritesAllElevenKeysInOrderEvenWhenUnchanged)
{
    writeSettings(file(), defaultSettings(), secrets_);

    const std::string bytes = readBytes(file());
    std::size_t position = 0;
    for (const char* section : {"[Origem]", "[Destino]"}) {
        for (const char* line : {section, "Endereco=", "Porta=", "Banco=", "Usuario=", "Senha="}) {
            const std::size_t found = bytes.find(line, position);
            ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << bytes;
            position = found;
        }
    }
    EXPECT_NE(bytes.find("[Tempo]", position), std::string::npos) << bytes;
    EXPECT_EQ(IniFile(file()).readString("Tempo", "Tempo", "missing"), "20");
}

TEST_F(SettingsFileTest, MissingFolderReportsTheFile)
{
    const fs::path missing = folder() / "no-such-folder" / "Replica.ini";
    try {
        writeSettings(missing, sample(), secrets_);
        FAIL() << "no error writing " << missing;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + missing.string());
    }
}

TEST_F(SettingsFileTest, FailingKeyStopsTheWritingAndKeepsEarlierKeys)
{
    // A line break cannot be stored, so the Origem user is the first key to fail.
    SettingsValues values = sample();
    values.origem.usuario = "two\nlines";
    EXPECT_THROW(writeSettings(file(), values, secrets_), std::invalid_argument);

    const IniFile ini(file());
    EXPECT_EQ(ini.readString("Origem", "Endereco", ""), values.origem.endereco);
    EXPECT_EQ(ini.readString("Origem", "Banco", ""), values.origem.banco);
    const std::vector<std::pair<const char*, const char*>> notWritten{
        {"Origem", "Usuario"}, {"Origem", "Senha"}, {"Destino", "Endereco"}, {"Tempo", "Tempo"}};
    for (const auto& [section, key] : notWritten)
        EXPECT_EQ(ini.readString(section, key, "missing"), "missing") << section << '/' << key;
}

} // namespace
} // namespace settings
