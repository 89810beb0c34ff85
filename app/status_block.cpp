/*
 * Builds a three-column grid of status lines: picture, caption and value. The constructor adds the
 * lines in display order and then the pictures, which look up the rows recorded for their lines.
 * The value labels start empty, and callers reach them through line() to set their text.
 */
#include "app/status_block.h"

#include "app/dpi_scale.h"
#include "app/pictures.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

namespace app {
namespace {

constexpr int kPictureColumn = 0;
constexpr int kCaptionColumn = 1;
constexpr int kValueColumn = 2;
constexpr int kPictureSize = 20;

}  // namespace

using replication::StatusLine;

StatusBlock::StatusBlock(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this))
{
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(2);
    // The value column takes all spare width, so captions and pictures stay at their natural size.
    grid_->setColumnStretch(kValueColumn, 1);
    addLine(StatusLine::Origem, QStringLiteral("ORIGEM"), QStringLiteral("lblOrigem"));
    addLine(StatusLine::Destino, QStringLiteral("DESTINO"), QStringLiteral("lblDestino"));
    addLine(StatusLine::Registros, QStringLiteral("REGISTROS TRANSMITIDOS"), QStringLiteral("lblRegistros"));
    addLine(StatusLine::UltTransmissao, QStringLiteral("ÚLTIMA TRANSMISSÃO"), QStringLiteral("lblUltTransmissao"));
    addLine(StatusLine::Verificacao, QStringLiteral("ÚLTIMA VERIFICAÇÃO"), QStringLiteral("lblVerificacao"));
    addLine(StatusLine::Ativo, QStringLiteral("ATIVO DESDE"), QStringLiteral("lblAtivo"));
    // Must follow the addLine calls, since rows_.at() throws for a line that has no row yet.
    addPictures();
}

// Adds a caption and its value label in a new row, and records both label and row under `which`.
// Each StatusLine should be added once: a second call would replace the map entries while the
// first label stayed in the grid.
void StatusBlock::addLine(StatusLine which, const QString& caption, const QString& objectName)
{
    // The rule goes in before the row number is read, so it gets a row of its own between two
    // lines; the first line has none above it.
    if (!lines_.empty())
        addRule();
    const int row = grid_->rowCount();
    grid_->addWidget(new QLabel(caption, this), row, kCaptionColumn);
    auto* value = new QLabel(this);
    value->setObjectName(objectName);
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    // Lets the user select a value with the mouse and copy it.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid_->addWidget(value, row, kValueColumn);
    // Rows with and without a picture keep one height.
    grid_->setRowMinimumHeight(row, scaledPixels(*this, kPictureSize + 2));
    lines_[which] = value;
    rows_[which] = row;
}

void StatusBlock::addRule()
{
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    // Spans one row and two columns, caption and value, leaving the picture column free.
    grid_->addWidget(rule, grid_->rowCount(), kCaptionColumn, 1, 2);
}

void StatusBlock::addPictures()
{
    const auto place = [this](StatusLine which, const QPixmap& pixmap) {
        auto* picture = new QLabel(this);
        picture->setPixmap(pixmap);
        grid_->addWidget(picture, rows_.at(which), kPictureColumn);
    };
    // The same scaling as the row height, which allows 2 units more than the picture.
    const int size = scaledPixels(*this, kPictureSize);
    place(StatusLine::Origem, pictures::servidorOrigem(size));
    place(StatusLine::Destino, pictures::servidorDestino(size));
    place(StatusLine::Verificacao, pictures::relogio(size));
}

}  // namespace app
