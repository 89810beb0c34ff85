#include "app/config_panel.h"

#include "app/spin_field.h"
#include "settings/interval_text.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace app {
namespace {

constexpr int kTitleRow = 0;
constexpr int kHeaderRow = 1;
constexpr int kFirstFieldRow = 2;
constexpr int kLabelColumn = 0;
constexpr int kOrigemColumn = 1;
constexpr int kDestinoColumn = 2;

const char* const kOrigem = "ORIGEM";
const char* const kDestino = "DESTINO";

// In field order: Endereco, Porta, Banco, Usuario, Senha.
const char* const kRowCaptions[] = {"ENDEREÇO", "PORTA", "BANCO DE DADOS", "USUÁRIO", "SENHA"};
const char* const kFieldNames[] = {"Endereco", "Porta", "Banco", "Usuario", "Senha"};
constexpr int kFieldCount = 5;
constexpr int kTempoRow = kFirstFieldRow + kFieldCount;

// What a field must show whole: an IPv4 address, the longest usual value of a connection
// field, as many dots in a masked one, and the largest interval in the interval field.
const char* const kLongestFieldText = "255.255.255.255";
constexpr int kLongestPasswordShown = 10;
const char* const kLongestIntervalText = "600";

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// U+25CF BLACK CIRCLE: one filled dot per typed character, whatever the style.
constexpr char16_t kPasswordDot = 0x25CF;

void maskAsPassword(QLineEdit& field)
{
    field.setEchoMode(QLineEdit::Password);
    field.setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(int{kPasswordDot}));
    field.setMaxLength(ConfigPanel::kMaxPasswordLength);
}

// The width a line edit needs to show `text` without scrolling, in its own font and
// style: the text, the two pixels Qt keeps on each side of it, one for the cursor
// after it, the text margins and the frame. Font metrics make it follow the dpi.
int widthToShow(const QLineEdit& field, const QString& text)
{
    const QFontMetrics metrics = field.fontMetrics();
    const QMargins margins = field.textMargins();
    const QSize textSize(metrics.horizontalAdvance(text) + 2 * 2 + 1 + margins.left() + margins.right(),
                         metrics.height());
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    return field.style()->sizeFromContents(QStyle::CT_LineEdit, &option, textSize, &field).width();
}

std::string utf8(const QLineEdit* field) { return field->text().toStdString(); }

void setUtf8(QLineEdit* field, const std::string& text) { field->setText(QString::fromStdString(text)); }

}  // namespace

ConfigPanel::ConfigPanel(QWidget* parent) : QFrame(parent), grid_(new QGridLayout(this))
{
    setObjectName(QStringLiteral("pnlConfiguracao"));
    setFrameShape(QFrame::StyledPanel);
    grid_->setContentsMargins(6, 4, 6, 6);
    grid_->setHorizontalSpacing(4);
    grid_->setVerticalSpacing(2);
    addTitles();
    addRowLabels();
    origem_ = addColumn(kOrigemColumn, QString::fromUtf8(kOrigem), QStringLiteral("Orig"));
    destino_ = addColumn(kDestinoColumn, QString::fromUtf8(kDestino), QStringLiteral("Dest"));
    addIntervalRow();
    grid_->setColumnStretch(kOrigemColumn, 1);
    grid_->setColumnStretch(kDestinoColumn, 1);
    grid_->setRowStretch(grid_->rowCount(), 1);
    // Shown only while the window is being configured.
    hide();
}

QSize ConfigPanel::sizeHint() const { return QFrame::sizeHint().expandedTo(minimumSizeHint()); }

void ConfigPanel::addTitles()
{
    grid_->addWidget(boldLabel(QString::fromUtf8(kTitle), this), kTitleRow, kLabelColumn, 1, -1);
    for (const auto& [caption, column] : {std::pair{kOrigem, kOrigemColumn}, std::pair{kDestino, kDestinoColumn}}) {
        QLabel* header = boldLabel(QString::fromUtf8(caption), this);
        header->setAlignment(Qt::AlignCenter);
        grid_->addWidget(header, kHeaderRow, column);
    }
}

// One caption per row serves both columns, which keeps the panel narrow.
void ConfigPanel::addRowLabels()
{
    for (int i = 0; i < kFieldCount; ++i)
        grid_->addWidget(new QLabel(QString::fromUtf8(kRowCaptions[i]), this), kFirstFieldRow + i, kLabelColumn);
}

ConfigPanel::ProfileFields ConfigPanel::addColumn(int column, const QString& side, const QString& prefix)
{
    const auto field = [&](int i) {
        QLineEdit* edit = addField(kFirstFieldRow + i, column, prefix + QLatin1String(kFieldNames[i]));
        edit->setAccessibleName(QString::fromUtf8(kRowCaptions[i]) + QLatin1Char(' ') + side);
        return edit;
    };
    ProfileFields fields{field(0), field(1), field(2), field(3), field(4)};
    maskAsPassword(*fields.senha);
    const int width = std::max(widthToShow(*fields.endereco, QString::fromLatin1(kLongestFieldText)),
                               widthToShow(*fields.senha, QString(kLongestPasswordShown, QChar(kPasswordDot))));
    for (QLineEdit* each : {fields.endereco, fields.porta, fields.banco, fields.usuario, fields.senha})
        each->setMinimumWidth(width);
    return fields;
}

QLineEdit* ConfigPanel::addField(int row, int column, const QString& objectName)
{
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName);
    // A field asks for what it must show (set by addColumn) and grows with the room it gets.
    field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    grid_->addWidget(field, row, column);
    return field;
}

// The interval and Salvar share a row under the two columns: beside the columns they
// would make the panel wider than the window's left side, and opening the panel would
// widen the window.
void ConfigPanel::addIntervalRow()
{
    // QLabel breaks lines on "\n" alone; a "\r" left in would show.
    QString text = QString::fromUtf8(kTempoCaption).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* caption = new QLabel(text, this);
    grid_->addWidget(caption, kTempoRow, kLabelColumn);

    spTime_ = new SpinField(settings::kMinInterval, settings::kMaxInterval, settings::kDefaultInterval, this);
    spTime_->setObjectName(QStringLiteral("spTime"));
    spTime_->setFixedWidth(widthToShow(*spTime_->lineEdit(), QString::fromLatin1(kLongestIntervalText)) +
                           spTime_->upButton()->width());
    caption->setBuddy(spTime_);
    grid_->addWidget(spTime_, kTempoRow, kOrigemColumn, Qt::AlignLeft);

    btnSalvar_ = new QPushButton(QStringLiteral("Salvar"), this);
    btnSalvar_->setObjectName(QStringLiteral("btnSalvar"));
    // Taking no focus, a click saves the interval exactly as typed: the field keeps the
    // focus, so it is not clamped first.
    btnSalvar_->setFocusPolicy(Qt::NoFocus);
    connect(btnSalvar_, &QPushButton::clicked, this, &ConfigPanel::salvarClicked);
    grid_->addWidget(btnSalvar_, kTempoRow, kDestinoColumn, Qt::AlignRight);
}

settings::ConnectionProfile ConfigPanel::profileOf(const ProfileFields& fields)
{
    return {utf8(fields.endereco), utf8(fields.porta), utf8(fields.banco),  utf8(fields.usuario),
            utf8(fields.senha),    fields.tls,         fields.certificadoCa};
}

void ConfigPanel::fill(ProfileFields& fields, const settings::ConnectionProfile& profile)
{
    fields.tls = profile.tls;
    fields.certificadoCa = profile.certificadoCa;
    setUtf8(fields.endereco, profile.endereco);
    setUtf8(fields.porta, profile.porta);
    setUtf8(fields.banco, profile.banco);
    setUtf8(fields.usuario, profile.usuario);
    setUtf8(fields.senha, profile.senha);
}

}  // namespace app
