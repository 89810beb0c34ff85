/*
 * These tests check how the settings file is read and written as a whole, and when the two stored
 * passwords may be used. writeSettings seals each password for the connection values of both
 * sides; loadSettings opens them again and gives, for each side, either the password or a text in
 * loginRefusal. readStoredSettings hands out the values with Senha still sealed, which is what
 * changedSinceSealed and checkSeal work on. The usual course of a test is to save, alter the file
 * through IniFile or writeStored so that nothing is sealed anew, and load again. The key lies in
 * the temporary folder of the test beside the settings file.
 */
#include "settings/settings_file.h"

#include "settings/ini_file.h"
#include "settings/stored_password.h"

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
    // Must stay below `dir_`: members are initialized in the order of their declaration, and
    // folder() reads `dir_`.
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
    // A Senha without a sealing prefix is taken as typed, so "abc" comes back as the password,
    // while the missing Porta, Banco and Usuario are filled in one by one.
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
    // A new box on the same key file must open what `secrets_` sealed, as happens when the program
    // is started again.
    EXPECT_EQ(readSettings(file(), SecretBox(folder() / "secret.key")), values) << "key not reused";

    const std::string bytes = readBytes(file());
    EXPECT_EQ(bytes.find(values.origem.senha), std::string::npos) << bytes;
    const IniFile ini(file());
    EXPECT_TRUE(ini.readString("Origem", "Senha", "").starts_with(SecretBox::kMarker));
    // The default "missing" would come back if the key were absent, so getting "" proves that
    // Senha was written with an empty value.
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
    // Asked with a default that differs from an empty value: it shows that the save did not add
    // the key that was absent from the file, even though the values held a path for it.
    EXPECT_EQ(ini.readString("Destino", "CertificadoCA", "absent"), "absent");
}

// Both sides with a password, so that both sealed values are at stake.
SettingsValues sealedPair()
{
    // The same values as sample(), except that Destino has a password here.
    return {{"srv-loja.local", "3307", "vendas", "operador", "s3nh@ Çé 😀"},
            {"10.0.0.5", "3306", "central", "réplica", "outra-senha"},
            "45"};
}

// Writes the values as they are, each Senha as given: what a settings file may hold.
void writeStored(const fs::path& file, const SettingsValues& values)
{
    // Goes straight to IniFile, so nothing is sealed on the way. This lets a test put a sealed
    // value next to connection values it was not sealed for. The interval in `values` is not
    // written.
    IniFile ini(file);
    for (const auto& [section, profile] : {std::pair{"Origem", &values.origem}, std::pair{"Destino", &values.destino}})
        for (const auto& [key, value] : {std::pair{"Endereco", &profile->endereco}, std::pair{"Porta", &profile->porta},
                                         std::pair{"Banco", &profile->banco}, std::pair{"Usuario", &profile->usuario},
                                         std::pair{"Senha", &profile->senha}})
            ini.writeString(section, key, *value);
}

// The side and its address are put before it wherever it is shown.
std::string refusalText(const fs::path& keyFile, const char* reason)
{
    // The tests compare with this whole text, so the wording, the path of the key file and the
    // reason in brackets must all match what loadSettings produces.
    return "a senha gravada não pôde ser aberta com o arquivo de chave " + keyFile.string() + " (" + reason +
           "); sem ela, esta conexão não é aberta. Digite a senha novamente e clique em \"Salvar\".";
}

// One reason covers both a foreign key and changed values, because opening fails in the same way
// for either.
constexpr const char* kOtherValues = "foi gravada com outra chave ou para outros valores de ORIGEM ou DESTINO";
constexpr const char* kOldForm = "está numa forma antiga, que não a prende às conexões de ORIGEM e DESTINO juntas";

// Another group member keeps the sealed values and points one side elsewhere: the other
// side's password must not be used with it, nor its own.
TEST_F(SettingsFileTest, SealedPasswordsOpenOnlyWhileBothSidesAreAsSaved)
{
    // Each edit changes one of the bound values, and both sides must then be refused. The
    // comparison is exact to the byte: an address in capital letters or with a space at its end
    // counts as another address.
    const SettingsValues values = sealedPair();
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
        {"Destino", "Endereco", "servidor-do-vizinho"},
        {"Destino", "Porta", "3308"},
        {"Destino", "Banco", "outro"},
        {"Destino", "Usuario", "root"},
        {"Destino", "Endereco", "10.0.0.5 "},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(std::string(edit.section) + " " + edit.key + "=" + edit.value);
        // Saved anew in each round, so that the edit made below is the only difference from what
        // was sealed.
        writeSettings(file(), values, secrets_);
        const std::string sealed = IniFile(file()).readString("Origem", "Senha", "");
        IniFile(file()).writeString(edit.section, edit.key, edit.value);

        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.origem.senha, "") << "a password that cannot be opened is never sent";
        EXPECT_EQ(loaded.values.destino.senha, "");
        EXPECT_EQ(loaded.values.origem.loginRefusal, refusalText(folder() / "secret.key", kOtherValues));
        EXPECT_EQ(loaded.values.destino.loginRefusal, refusalText(folder() / "secret.key", kOtherValues));
        // Skips the 5 characters of the prefix and looks for the next 12 of the sealed text,
        // enough to notice if the refusal quoted the stored value.
        EXPECT_EQ(loaded.values.origem.loginRefusal.find(sealed.substr(5, 12)), std::string::npos)
            << "the stored value is shown";
    }

    // Unchanged, both open; the same connection under the other section opens neither copy.
    writeSettings(file(), values, secrets_);
    const LoadedSettings unchanged = loadSettings(file(), secrets_);
    EXPECT_EQ(unchanged.values, values);
    SettingsValues same = values;
    same.destino = {values.origem.endereco, values.origem.porta, values.origem.banco, values.origem.usuario, ""};
    writeSettings(file(), same, secrets_);
    // Both sections now hold the same connection, so the section itself is what differs for the
    // copied value. Origem still opens, since the other side's Senha is not among the bound
    // values.
    IniFile(file()).writeString("Destino", "Senha", IniFile(file()).readString("Origem", "Senha", ""));
    const LoadedSettings copied = loadSettings(file(), secrets_);
    EXPECT_EQ(copied.values.origem.senha, values.origem.senha);
    EXPECT_EQ(copied.values.origem.loginRefusal, "");
    EXPECT_EQ(copied.values.destino.senha, "");
    EXPECT_TRUE(copied.values.destino.loginRefusal.starts_with("a senha gravada"))
        << copied.values.destino.loginRefusal;
}

// Every field is written with its length: without that, moving the boundary between two
// neighbouring values would give the same binding.
TEST_F(SettingsFileTest, MovingTheBoundaryBetweenTwoBoundValuesMakesThePairUnopenable)
{
    // In each case the two neighbouring values join to the same text before and after: "ab" + "c"
    // and "a" + "bc" both give "abc", "h1" + "23" and "h" + "123" give "h123". The third case
    // crosses from one side to the other: "uv" + "d" and "u" + "vd" give "uvd".
    const struct {
        const char* what;
        ConnectionProfile savedOrigem, savedDestino, readOrigem, readDestino;
    } cases[] = {
        {"Banco ab, Usuario c read as Banco a, Usuario bc",
         {"h", "1", "ab", "c", "p"},
         {"d", "2", "e", "f", ""},
         {"h", "1", "a", "bc", ""},
         {"d", "2", "e", "f", ""}},
        {"Endereco h1, Porta 23 read as Endereco h, Porta 123",
         {"h1", "23", "b", "u", "p"},
         {"d", "2", "e", "f", ""},
         {"h", "123", "b", "u", ""},
         {"d", "2", "e", "f", ""}},
        {"Origem's Usuario uv, Destino's Endereco d read as u and vd",
         {"h", "1", "b", "uv", "p"},
         {"d", "2", "e", "f", ""},
         {"h", "1", "b", "u", ""},
         {"vd", "2", "e", "f", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(file(), {c.savedOrigem, c.savedDestino, "20"}, secrets_);
        ConnectionProfile origem = c.readOrigem;
        origem.senha = IniFile(file()).readString("Origem", "Senha", "");
        // The sealed value is carried over by hand and written with the shifted values. Using
        // writeSettings here would seal it for the new values and the case would be lost.
        writeStored(file(), {origem, c.readDestino, "20"});
        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.origem.senha, "");
        EXPECT_EQ(loaded.values.origem.loginRefusal, refusalText(folder() / "secret.key", kOtherValues));
    }
}

TEST_F(SettingsFileTest, UnopenableValuesSayWhyAndTypedOnesAreUsed)
{
    // Without a key file every sealed value would be refused for that reason, and the reasons in
    // the table could not be told apart.
    secrets_.protect("x", "make the key");
    const struct {
        std::string senha;
        std::string password;
        const char* reason;  // empty: no refusal
    } cases[] = {
        {"digitada à mão", "digitada à mão", ""},
        {"enc3:@@danificado@@", "", "o valor gravado está danificado"},
        {"enc2:@@danificado@@", "", "o valor gravado está danificado"},
        {"enc1:AAAA", "", "o valor gravado está danificado"},
        {SecretBox(folder() / "other.key").protect("p", "x"), "", "foi gravada com outra chave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.senha);
        // Origem is absent from the file, so it gets its defaults and no password. The trouble
        // with Destino's value must not spread to it as a refusal.
        writeBytes(file(), "[Destino]\nSenha=" + c.senha + "\n");
        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.destino.senha, c.password);
        EXPECT_EQ(loaded.values.origem.loginRefusal, "") << "a side without a sealed value logs in as before";
        const std::string& refusal = loaded.values.destino.loginRefusal;
        if (*c.reason == '\0') {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        EXPECT_TRUE(refusal.starts_with("a senha gravada")) << refusal;
    }
    writeSettings(file(), sealedPair(), secrets_);
    // The values are sound here, but the box points to a key file that does not exist. The refusal
    // must name that path, so that the user sees where the key was looked for.
    const LoadedSettings noKey = loadSettings(file(), SecretBox(folder() / "none.key"));
    EXPECT_NE(
        noKey.values.destino.loginRefusal.find((folder() / "none.key").string() + " (o arquivo de chave não existe)"),
        std::string::npos)
        << noKey.values.destino.loginRefusal;
}

// Values sealed before the pair was sealed together: an older value is used only while
// both sides are vouched for by values that open ("enc3:" for both sides, "enc2:" for its
// own, "enc1:" for none), and the next save seals both anew.
TEST_F(SettingsFileTest, OlderFormsAreUsedOnlyWhileBothSidesAreVouchedFor)
{
    // The helpers below build older values from the key file, so the key has to exist before they
    // run.
    secrets_.prepareKey();
    const fs::path key = folder() / "secret.key";
    const SettingsValues values = sealedPair();
    // Bound to the connection of its own side alone, so it says nothing about where the other side
    // points.
    const auto sideBound = [&](const char* section, const ConnectionProfile& profile) {
        return testsupport::sideBoundPassword(key, profile.senha, sideBinding(section, profile));
    };
    const auto current = [&](const char* section) {
        return sealPassword(secrets_, section, values.origem, values.destino);
    };
    const std::string origem2 = sideBound("Origem", values.origem);
    const std::string destino2 = sideBound("Destino", values.destino);
    const std::string origem1 = testsupport::oldFormPassword(key, values.origem.senha);
    // Bound to both connections as they are in `values`, whatever is later written to the file.
    const auto pairBound = [&](const char* section, const ConnectionProfile& profile) {
        return testsupport::pairBoundPassword(key, profile.senha, pairBinding(section, values.origem, values.destino));
    };
    const std::string origem3 = pairBound("Origem", values.origem);
    const std::string destino3 = pairBound("Destino", values.destino);
    // For "enc2: beside a typed password", Origem's value vouches for Origem, nothing vouches for
    // Destino, so Origem is refused while the typed password is used as it stands. For "enc2:
    // beside enc4:", the enc4: value opens and vouches for both sides, so both are used. For
    // "enc1: beside enc2:", nothing vouches for Origem, and both are refused.
    const struct {
        const char* what;
        std::string origemSenha, destinoSenha;
        const char* destinoEndereco;
        bool origemUsed, destinoUsed;
    } cases[] = {
        {"enc3: on both sides, unchanged", origem3, destino3, "10.0.0.5", true, true},
        {"enc3: on both sides, Destino redirected", origem3, destino3, "servidor-do-vizinho", false, false},
        {"enc3: beside a typed password", origem3, "typed", "10.0.0.5", true, true},
        {"enc3: beside enc4:", origem3, current("Destino"), "10.0.0.5", true, true},
        {"enc2: on both sides, unchanged", origem2, destino2, "10.0.0.5", true, true},
        {"enc2: on both sides, Destino redirected", origem2, destino2, "servidor-do-vizinho", false, false},
        {"enc2: beside a typed password", origem2, "typed", "10.0.0.5", false, true},
        {"enc2: beside no password", origem2, "", "10.0.0.5", false, true},
        {"enc2: beside enc4:", origem2, current("Destino"), "10.0.0.5", true, true},
        {"enc2: beside enc3:", origem2, destino3, "10.0.0.5", true, true},
        {"enc1: beside enc2:", origem1, destino2, "10.0.0.5", false, false},
        {"enc1: beside enc4:", origem1, current("Destino"), "10.0.0.5", true, true},
        {"enc1: beside enc4:, Destino redirected", origem1, current("Destino"), "servidor-do-vizinho", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsValues stored = values;
        stored.origem.senha = c.origemSenha;
        stored.destino.senha = c.destinoSenha;
        // Changed after all values were sealed. In the redirected cases no value that covers
        // Destino opens any more, so nothing vouches for that side.
        stored.destino.endereco = c.destinoEndereco;
        writeStored(file(), stored);
        const LoadedSettings loaded = loadSettings(file(), secrets_);
        EXPECT_EQ(loaded.values.origem.senha, c.origemUsed ? values.origem.senha : "");
        EXPECT_EQ(loaded.values.origem.loginRefusal.empty(), c.origemUsed) << loaded.values.origem.loginRefusal;
        // A typed password is expected back as it was written, a sealed one as the password inside
        // it. An empty Senha goes with the typed ones: it gives no password and no refusal.
        const bool destinoSealed = SecretBox::formOf(c.destinoSenha) != SecretBox::Form::Typed;
        EXPECT_EQ(loaded.values.destino.senha,
                  c.destinoUsed ? (destinoSealed ? values.destino.senha : c.destinoSenha) : "");
        EXPECT_EQ(loaded.values.destino.loginRefusal.empty(), c.destinoUsed) << loaded.values.destino.loginRefusal;
    }

    // A pair of enc2: or enc3: values that open as a pair is sealed anew at the next save.
    for (const auto& [origemOlder, destinoOlder] : {std::pair{origem2, destino2}, std::pair{origem3, destino3}}) {
        SCOPED_TRACE(origemOlder.substr(0, 5));
        SettingsValues older = values;
        older.origem.senha = origemOlder;
        older.destino.senha = destinoOlder;
        writeStored(file(), older);
        // Loading turns the older values into plain passwords in memory, and writing seals those
        // in the present form. There is no separate conversion step, so this works only for values
        // that loading agreed to open.
        writeSettings(file(), loadSettings(file(), secrets_).values, secrets_);
        EXPECT_TRUE(IniFile(file()).readString("Origem", "Senha", "").starts_with("enc4:"));
        EXPECT_TRUE(IniFile(file()).readString("Destino", "Senha", "").starts_with("enc4:"));
        const SettingsValues resealed = loadSettings(file(), secrets_).values;
        EXPECT_EQ(resealed.origem, values.origem);
        EXPECT_EQ(resealed.destino, values.destino);
    }

    // enc1: alone vouches for nothing; the refusal says so.
    writeBytes(file(), "[Origem]\nEndereco=a\nSenha=" + origem1 + "\n");
    // The reason differs from a mismatch: the value itself opens with this key, but its form holds
    // nothing that ties it to a connection.
    EXPECT_EQ(loadSettings(file(), secrets_).values.origem.loginRefusal, refusalText(key, kOldForm));
}

// An enc4: value records the eight values it was sealed for inside the seal: the values that
// changed since are named (and only those), a changed value still keeps the password from
// being used, and a value altered in the file opens nothing and names nothing.
TEST_F(SettingsFileTest, ASealNamesTheValuesThatChangedSinceAndIsStillNotUsedWithThem)
{
    const SettingsValues values = sealedPair();
    writeSettings(file(), values, secrets_);
    const std::string sealedText = readBytes(file());
    // The first and the last position are equal when the text occurs once. A second copy would
    // mean that the values recorded in the seal can be read in the file.
    for (const char* value : {"srv-loja.local", "central", "réplica"})
        EXPECT_EQ(sealedText.find(value), sealedText.rfind(value)) << value << " is stored once, in its own key";
    IniFile(file()).writeString("Destino", "Endereco", "10.0.0.9");
    IniFile(file()).writeString("Origem", "Banco", "vendas2");
    // The sealed text must stay in Senha for the calls below; loadSettings would have replaced it
    // with a password or with nothing.
    const SettingsValues stored = readStoredSettings(file());
    for (const char* section : {"Origem", "Destino"}) {
        SCOPED_TRACE(section);
        const auto changed = changedSinceSealed(secrets_, section, stored.origem, stored.destino);
        // A result that holds a list means the seal was opened and its recorded values could be
        // compared. No result means there is nothing trustworthy to compare with, so this is
        // checked before the list is used.
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->size(), 2u);
        // Listed with Origem before Destino, although Destino was edited first: the order does not
        // follow the edits.
        EXPECT_EQ((*changed)[0].section, "Origem");
        EXPECT_EQ((*changed)[0].key, "Banco");
        EXPECT_EQ((*changed)[0].sealedFor, "vendas");
        EXPECT_EQ((*changed)[0].now, "vendas2");
        EXPECT_EQ((*changed)[1].section, "Destino");
        EXPECT_EQ((*changed)[1].key, "Endereco");
        EXPECT_EQ((*changed)[1].sealedFor, "10.0.0.5");
        EXPECT_EQ((*changed)[1].now, "10.0.0.9");
        // Being able to name the changes does not make the password usable: the check still
        // answers that the seal is not for these values.
        EXPECT_EQ(checkSeal(secrets_, section, stored.origem, stored.destino), SealCheck::NotForThese);
    }
    const LoadedSettings moved = loadSettings(file(), secrets_);
    EXPECT_EQ(moved.values.origem.senha, "");
    EXPECT_EQ(moved.values.destino.senha, "");
    EXPECT_EQ(moved.values.destino.loginRefusal, refusalText(folder() / "secret.key", kOtherValues));

    // Unchanged: nothing to name. Altered in the file: neither used nor telling anything.
    writeSettings(file(), values, secrets_);
    SettingsValues now = readStoredSettings(file());
    // An empty list, not a missing one: the seal opened and all recorded values agree with the
    // present ones.
    EXPECT_EQ(changedSinceSealed(secrets_, "Origem", now.origem, now.destino), std::vector<ChangedValue>{});
    std::string& senha = now.destino.senha;
    // Puts another base64 letter in the middle, 'B' for an 'A' and 'A' for anything else, so the
    // text stays well formed and what fails is the seal.
    senha[senha.size() / 2] = senha[senha.size() / 2] == 'A' ? 'B' : 'A';
    writeStored(file(), now);
    EXPECT_FALSE(changedSinceSealed(secrets_, "Destino", now.origem, now.destino));
    const LoadedSettings tampered = loadSettings(file(), secrets_);
    EXPECT_EQ(tampered.values.destino.senha, "");
    EXPECT_NE(tampered.values.destino.loginRefusal, "");

    // enc3: keeps only a check of the values: it opens for them and cannot name a change.
    now.origem.senha = testsupport::pairBoundPassword(folder() / "secret.key", values.origem.senha,
                                                      pairBinding("Origem", values.origem, values.destino));
    // Left empty so that the enc3: value of Origem has to vouch for both sides without help from a
    // seal on Destino.
    now.destino.senha = "";
    writeStored(file(), now);
    EXPECT_EQ(loadSettings(file(), secrets_).values.origem.senha, values.origem.senha);
    // Changed in memory alone: changedSinceSealed works on the profiles it is given, not on the
    // file.
    now.destino.endereco = "10.0.0.9";
    EXPECT_FALSE(changedSinceSealed(secrets_, "Origem", now.origem, now.destino));
}

// A password and values too long to be recorded together in one settings value are sealed
// in the enc3: form: as tightly bound, without naming.
TEST_F(SettingsFileTest, ValuesTooLongToBeRecordedAreSealedWithACheckOfThem)
{
    SettingsValues values = sealedPair();
    // A password of this length still fits in a settings value when sealed for short data, but not
    // together with the connection values of both sides.
    values.origem.senha = std::string(SecretBox::kMaxStoredPasswordBytes, 'p');
    writeSettings(file(), values, secrets_);
    EXPECT_TRUE(IniFile(file()).readString("Origem", "Senha", "").starts_with("enc3:"));
    // The form is chosen for each side by itself: Destino's password is short, so its seal can
    // still record the values.
    EXPECT_TRUE(IniFile(file()).readString("Destino", "Senha", "").starts_with("enc4:"));
    EXPECT_EQ(loadSettings(file(), secrets_).values, values);
    // Changes the other side on purpose: the enc3: value of Origem covers Destino's port too, so
    // Origem's password must be withheld.
    IniFile(file()).writeString("Destino", "Porta", "3310");
    EXPECT_EQ(loadSettings(file(), secrets_).values.origem.senha, "");
}

TEST_F(SettingsFileTest, WritesAllElevenKeysInOrderEvenWhenUnchanged)
{
    // Saves what a missing file would give, to show that values equal to the defaults are written
    // and not left out.
    writeSettings(file(), defaultSettings(), secrets_);

    const std::string bytes = readBytes(file());
    std::size_t position = 0;
    for (const char* section : {"[Origem]", "[Destino]"}) {
        for (const char* line : {section, "Endereco=", "Porta=", "Banco=", "Usuario=", "Senha="}) {
            // Each search starts where the last one ended, so a key that stands too early is not
            // found. This also keeps Destino's keys from being matched by those of Origem, which
            // have the same names.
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
        // The folder of the settings file is not created by a save; the error carries the full
        // path and nothing from the values being written.
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + missing.string());
    }
}

TEST_F(SettingsFileTest, FailingKeyStopsTheWritingAndKeepsEarlierKeys)
{
    // A line break cannot be stored, so the Origem user is the first key to fail.
    SettingsValues values = sample();
    // The keys are written one after the other in the order Endereco, Porta, Banco, Usuario,
    // Senha, so three keys of Origem are already stored when this one fails.
    values.origem.usuario = "two\nlines";
    EXPECT_THROW(writeSettings(file(), values, secrets_), std::invalid_argument);

    const IniFile ini(file());
    // There is no rollback: what was written before the failure stays in the file. A caller that
    // catches the exception must expect a file that is partly new.
    EXPECT_EQ(ini.readString("Origem", "Endereco", ""), values.origem.endereco);
    EXPECT_EQ(ini.readString("Origem", "Banco", ""), values.origem.banco);
    // The failing key, the one after it, the first of Destino and the interval: together they show
    // that the writing stopped there and did not skip ahead.
    const std::vector<std::pair<const char*, const char*>> notWritten{
        {"Origem", "Usuario"}, {"Origem", "Senha"}, {"Destino", "Endereco"}, {"Tempo", "Tempo"}};
    for (const auto& [section, key] : notWritten)
        EXPECT_EQ(ini.readString(section, key, "missing"), "missing") << section << '/' << key;
}

}  // namespace
}  // namespace settings
