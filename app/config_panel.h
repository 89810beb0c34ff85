#pragma once

#include "settings/secret_box.h"
#include "settings/settings_file.h"

#include <QFrame>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace app {

class SpinField;

// `pnlConfiguracao`: the connection fields of both sides, the polling interval and the
// Salvar button. Hidden until the window enters its configuring state; saving is the
// window's business, on salvarClicked.
class ConfigPanel : public QFrame {
    Q_OBJECT
public:
    // Misspelling and leading blank included: users know the panel by this caption.
    static constexpr const char* kTitle = " .:CONFIURAÇÕES";
    // Two lines, split by CR LF as the caption is given; the label shows them as two.
    static constexpr const char* kTempoCaption = "TEMPO DE \r\nTRANSMISSÃO";
    // A UTF-16 unit is at most three bytes of UTF-8, so a password this long still
    // fits in the settings file once protected.
    static constexpr int kMaxPasswordLength = static_cast<int>(settings::SecretBox::kMaxStoredPasswordBytes / 3);

    explicit ConfigPanel(QWidget* parent = nullptr);

    settings::ConnectionProfile origem() const { return profileOf(origem_); }
    settings::ConnectionProfile destino() const { return profileOf(destino_); }
    void setOrigem(const settings::ConnectionProfile& profile) { fill(origem_, profile); }
    void setDestino(const settings::ConnectionProfile& profile) { fill(destino_, profile); }

    // Never less than the fields need, whatever room they would like.
    QSize sizeHint() const override;

    SpinField& spTime() const { return *spTime_; }
    QPushButton* btnSalvar() const { return btnSalvar_; }

signals:
    void salvarClicked();

private:
    struct ProfileFields {
        QLineEdit* endereco = nullptr;
        QLineEdit* porta = nullptr;
        QLineEdit* banco = nullptr;
        QLineEdit* usuario = nullptr;
        QLineEdit* senha = nullptr;
        // Values no field shows, handed back as they were given.
        std::string tls{};
        std::string certificadoCa{};
    };

    static settings::ConnectionProfile profileOf(const ProfileFields& fields);
    static void fill(ProfileFields& fields, const settings::ConnectionProfile& profile);

    void addTitles();
    void addRowLabels();
    ProfileFields addColumn(int column, const QString& side, const QString& prefix);
    QLineEdit* addField(int row, int column, const QString& objectName);
    void addIntervalRow();

    QGridLayout* grid_;
    ProfileFields origem_;
    ProfileFields destino_;
    SpinField* spTime_ = nullptr;
    QPushButton* btnSalvar_ = nullptr;
};

}  // namespace app
