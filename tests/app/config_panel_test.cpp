/*
 * Checks the configuration panel: its named fields and captions, the way profiles pass through it,
 * password masking and length, and the save button. The fixture makes a fresh panel for each test
 * and finds its widgets by object name. The length test also goes through writeSettings and
 * readSettings, with a key file in a temporary folder.
 */
#include "app_test_support.h"

#include "app/config_panel.h"
#include "app/spin_field.h"
#include "settings/secret_box.h"
#include "settings/settings_file.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <set>

namespace {

using app::ConfigPanel;
using settings::ConnectionProfile;

// Origem's five fields, then Destino's, in the order the expected texts below are listed.
const char* const kFieldNames[] = {"OrigEndereco", "OrigPorta", "OrigBanco", "OrigUsuario", "OrigSenha",
                                   "DestEndereco", "DestPorta", "DestBanco", "DestUsuario", "DestSenha"};

class ConfigPanelTest : public testing::Test {
protected:
    QLineEdit* field(const char* name) const
    {
        auto* found = panel.findChild<QLineEdit*>(name);
        // Records a failure but does not stop the test, so a misspelt name still returns null to
        // the caller.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A set, so captions that both sides share, such as "SENHA", count once: a match proves
    // presence, not number.
    std::set<QString> captions() const
    {
        std::set<QString> texts;
        for (const QLabel* label : panel.findChildren<QLabel*>())
            texts.insert(label->text());
        return texts;
    }

    void showAndActivate()
    {
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    }

    // Members are built in declaration order, and Qt needs the application to exist before the
    // panel's widgets.
    QApplication& application_ = apptest::application();  // before any widget
    ConfigPanel panel;
};

TEST_F(ConfigPanelTest, HasTheNamedFieldsAndTheirCaptions)
{
    EXPECT_EQ(panel.objectName().toStdString(), "pnlConfiguracao");
    EXPECT_TRUE(panel.isHidden()) << "shown only while configuring";
    for (const char* name : kFieldNames)
        field(name);

    const std::set<QString> texts = captions();
    for (const char* caption : {" .:CONFIURAÇÕES", "ORIGEM", "DESTINO", "ENDEREÇO", "PORTA", "BANCO DE DADOS",
                                "USUÁRIO", "SENHA", "TEMPO DE \nTRANSMISSÃO"})
        EXPECT_EQ(texts.count(QString::fromUtf8(caption)), 1u) << caption;
    // The constant keeps "\r\n", while the label checked above shows a plain "\n".
    EXPECT_STREQ(ConfigPanel::kTempoCaption, "TEMPO DE \r\nTRANSMISSÃO");

    auto* spTime = panel.findChild<app::SpinField*>("spTime");
    ASSERT_EQ(spTime, &panel.spTime());
    EXPECT_EQ(spTime->minimum(), 15);
    EXPECT_EQ(spTime->maximum(), 600);
    EXPECT_EQ(spTime->text().toStdString(), "20");
    auto* salvar = panel.findChild<QPushButton*>("btnSalvar");
    ASSERT_EQ(salvar, panel.btnSalvar());
    EXPECT_EQ(salvar->text().toStdString(), "Salvar");
}

TEST_F(ConfigPanelTest, ProfilesGoToTheirOwnFieldsAndBack)
{
    // The TLS keys have no field: they come back as they were given.
    const ConnectionProfile origem{"srv-loja", "3307", "vendas", "operador", "s3nh@ ção", "verificado", "/etc/ca.pem"};
    // Differs from origem in every value, so a field wired to the wrong side would show up.
    const ConnectionProfile destino{"10.0.0.5", "3308", "central", "réplica", "outra", "exigido", ""};
    panel.setOrigem(origem);
    panel.setDestino(destino);
    EXPECT_EQ(panel.origem(), origem);
    EXPECT_EQ(panel.destino(), destino);

    const char* const shown[] = {"srv-loja", "3307", "vendas",  "operador", "s3nh@ ção",
                                 "10.0.0.5", "3308", "central", "réplica",  "outra"};
    for (std::size_t i = 0; i < std::size(kFieldNames); ++i)
        EXPECT_EQ(field(kFieldNames[i])->text().toStdString(), shown[i]) << kFieldNames[i];
}

TEST_F(ConfigPanelTest, PasswordsAreMaskedWithDots)
{
    for (const char* name : kFieldNames) {
        QLineEdit* edit = field(name);
        const bool senha = QByteArray(name).endsWith("Senha");
        EXPECT_EQ(edit->echoMode(), senha ? QLineEdit::Password : QLineEdit::Normal) << name;
        if (senha) {
            EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), 0x25CF) << name;
        }
    }
}

TEST_F(ConfigPanelTest, LongestPasswordsSurviveTheSettingsFile)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    settings::SecretBox secrets(folder / "secret.key");
    // Three bytes of UTF-8 per UTF-16 unit is the worst case; four-byte characters take two units.
    for (const QString& character : {QStringLiteral("€"), QStringLiteral("😀"), QStringLiteral("a")}) {
        // Far more than fits, so the field itself has to cut the text.
        panel.setOrigem({"h", "1", "b", "u", character.repeated(2000).toStdString()});
        const std::string senha = panel.origem().senha;
        EXPECT_LE(senha.size(), settings::SecretBox::kMaxStoredPasswordBytes);
        // At three bytes a unit, 1490 bytes hold 496 units. A field limited to that gives 1488
        // bytes of "€", 992 of "😀" (248 characters of two units) and 496 of "a", the smallest of
        // the three.
        EXPECT_GE(senha.size(), 496u) << "needlessly short";

        // The first pass creates the key file and later ones reuse it. Reading back opens the
        // password because the connection values in its binding are unchanged.
        settings::writeSettings(folder / "Replica.ini", {panel.origem(), panel.destino(), "20"}, secrets);
        EXPECT_EQ(settings::readSettings(folder / "Replica.ini", secrets).origem.senha, senha)
            << character.toStdString();
    }
}

TEST_F(ConfigPanelTest, SalvarSavesTheIntervalAsTyped)
{
    // A button that took the focus would end the editing of the interval before the click is
    // handled, and the spin field could then correct the text.
    EXPECT_EQ(panel.btnSalvar()->focusPolicy(), Qt::NoFocus);
    int clicks = 0;
    QObject::connect(&panel, &ConfigPanel::salvarClicked, [&clicks] { ++clicks; });
    // Keyboard focus, checked at the end, needs an active window.
    showAndActivate();
    QLineEdit* interval = panel.spTime().lineEdit();
    interval->setFocus();
    // The key then replaces the "20" instead of adding to it, leaving "5", below the minimum of
    // 15.
    interval->selectAll();
    QTest::keyClick(interval, Qt::Key_5);

    QTest::mouseClick(panel.btnSalvar(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(panel.spTime().text().toStdString(), "5") << "clamped before saving";
    EXPECT_TRUE(interval->hasFocus());
}

}  // namespace
