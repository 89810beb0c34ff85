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

#include "old_form.h"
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
    const SettingsValues expected{
        {"localhost", "3306", "beleza", "root", ""}, {"localhost", "3306", "beleza", "root", ""}, "20"};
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

// The TLS keys are edited by hand: read for each side, and kept as written by a save.
TEST_F(SettingsFileTest, TlsKeysAreReadAndKeptByASave)
{
    writeBytes(file(),
               "[Origem]\r\nEndereco=matriz.exemplo\r\nTLS=verificado\r\nCertificadoCA=/etc/ca.pem\r\n"
               "[Destino]\r\nTLS=exigido\r\n");
    SettingsValues values = readSettings(file(), secrets_);
    EXPECT_EQ(values.origem.tls, "verificado");
    EXPECT_EQ(values.origem.certificadoCa, "/etc/ca.pem");
    EXPECT_EQ(values.destino.tls, "exigido");
    EXPECT_EQ(values.destino.certificadoCa, "");

    values.origem.tls = "pedido";  // a save never writes them, whatever the values hold
    values.destino.certificadoCa = "/outro/ca.pem";
    writeSettings(file(), values, secrets_);
    const IniFile ini(file());
    EXPECT_EQ(ini.readString("Origem", "TLS", ""), "verificado");
    EXPECT_EQ(ini.readString("Origem", "CertificadoCA", ""), "/etc/ca.pem");
    EXPECT_EQ(ini.readString("Destino", "TLS", ""), "exigido");
    EXPECT_EQ(ini.readString("Destino", "CertificadoCA", "absent"), "absent");
}

// Another group member keeps the sealed Senha and points the connection elsewhere.
TEST_F(SettingsFileTest, StoredPasswordOpensOnlyForTheConnectionItWasSavedFor)
{
    const SettingsValues values = sample();
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } edits[] = {
        {"Origem", "Endereco", "servidor-do-vizinho"},
        {"Origem", "Porta", "3308"},
        {"Origem", "Banco", "outro"},
        {"Origem", "Usuario", "root"},
        {"Origem", "Endereco", "SRV-LOJA.LOCAL"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(std::string(edit.key) + "=" + edit.value);
        writeSettings(file(), values, secrets_);
        const std::string sealed = IniFile(file()).readString("Origem", "Senha", "");
        IniFile(file()).writeString(edit.section, edit.key, edit.value);

        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.origem.senha, "") << "a password that cannot be opened is never sent";
        ASSERT_EQ(loaded.notices.size(), 1u);
        const std::string& notice = loaded.notices.front();
        EXPECT_EQ(notice, "ORIGEM: a senha gravada não pôde ser aberta com o arquivo de chave " +
                              (folder() / "secret.key").string() +
                              " (foi gravada com outra chave ou para outra conexão). Digite a senha novamente e"
                              " clique em \"Salvar\".");
        EXPECT_EQ(notice.find(sealed.substr(5, 12)), std::string::npos) << "the stored value is shown";
    }

    // The same connection under the other section does not open it either.
    SettingsValues same = values;
    same.destino = {values.origem.endereco, values.origem.porta, values.origem.banco, values.origem.usuario, ""};
    writeSettings(file(), same, secrets_);
    IniFile(file()).writeString("Destino", "Senha", IniFile(file()).readString("Origem", "Senha", ""));
    const LoadedSettings loaded = loadSettings(file(), secrets_);
    EXPECT_EQ(loaded.values.origem.senha, values.origem.senha);
    EXPECT_EQ(loaded.values.destino.senha, "");
    ASSERT_EQ(loaded.notices.size(), 1u);
    EXPECT_TRUE(loaded.notices.front().starts_with("DESTINO: ")) << loaded.notices.front();
}

TEST_F(SettingsFileTest, UnopenableValuesSayWhyAndTypedOnesAreUsed)
{
    secrets_.protect("x", "make the key");
    const struct {
        std::string senha;
        std::string password;
        const char* reason;  // empty: no notice
    } cases[] = {
        {"digitada à mão", "digitada à mão", ""},
        {"enc2:@@danificado@@", "", "o valor gravado está danificado"},
        {"enc1:AAAA", "", "o valor gravado está danificado"},
        {SecretBox(folder() / "other.key").protect("p", "x"), "", "foi gravada com outra chave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.senha);
        writeBytes(file(), "[Destino]\nSenha=" + c.senha + "\n");
        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.destino.senha, c.password);
        if (*c.reason == '\0') {
            EXPECT_TRUE(loaded.notices.empty());
            continue;
        }
        ASSERT_EQ(loaded.notices.size(), 1u);
        EXPECT_NE(loaded.notices.front().find(c.reason), std::string::npos) << loaded.notices.front();
        EXPECT_TRUE(loaded.notices.front().starts_with("DESTINO: ")) << loaded.notices.front();
    }
    writeBytes(file(), "[Destino]\nSenha=" + secrets_.protect("p", "x") + "\n");
    const LoadedSettings noKey = loadSettings(file(), SecretBox(folder() / "none.key"));
    ASSERT_EQ(noKey.notices.size(), 1u);
    EXPECT_NE(noKey.notices.front().find((folder() / "none.key").string() + " (o arquivo de chave não existe)"),
              std::string::npos)
        << noKey.notices.front();
}

TEST_F(SettingsFileTest, OldFormIsReadAndSealedInTheNewFormAtTheNextSave)
{
    secrets_.protect("x", "make the key");
    const std::string old = testsupport::oldFormPassword(folder() / "secret.key", "antiga");
    writeBytes(file(), "[Origem]\nEndereco=a\nSenha=" + old + "\n");
    SettingsValues values = readSettings(file(), secrets_);
    EXPECT_EQ(values.origem.senha, "antiga");

    writeSettings(file(), values, secrets_);
    EXPECT_TRUE(IniFile(file()).readString("Origem", "Senha", "").starts_with("enc2:"));
    EXPECT_EQ(readSettings(file(), secrets_).origem.senha, "antiga");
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

}  // namespace
}  // namespace settings
