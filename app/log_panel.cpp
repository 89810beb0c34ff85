/*
 * Stacks a green heading bar over the message log in a frame, both owned by the panel through Qt's
 * parent links.
 */
#include "app/log_panel.h"

#include "app/message_log.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {
namespace {

QLabel* headingBar(QWidget* parent)
{
    auto* bar = new QLabel(QStringLiteral("Erros de Avisos"), parent);
    bar->setObjectName(QStringLiteral("lblErros"));
    bar->setAlignment(Qt::AlignCenter);
    // A label leaves its background unpainted by default; without this the green Window colour
    // would not show.
    bar->setAutoFillBackground(true);
    QPalette colours = bar->palette();
    colours.setColor(QPalette::Window, QColor(0x00, 0x80, 0x00));
    colours.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(colours);
    QFont font = bar->font();
    font.setBold(true);
    bar->setFont(font);
    bar->setContentsMargins(4, 3, 4, 3);
    return bar;
}

}  // namespace

LogPanel::LogPanel(QWidget* parent) : QFrame(parent), log_(new MessageLog(this))
{
    setObjectName(QStringLiteral("pnlErros"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headingBar(this));
    // Stretch 1 gives the log the height the bar leaves.
    layout->addWidget(log_, 1);
}

}  // namespace app
