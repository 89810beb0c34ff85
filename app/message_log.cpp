#include "app/message_log.h"

#include "text/visible_line.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace app {

MessageLog::MessageLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("Memo1"));
    // One block more: the empty line after the last line break is a block too.
    setMaximumBlockCount(kMaxLines + 1);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(0xdc, 0xf5, 0xdc));
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

void MessageLog::append(const QString& message)
{
    // One message is one line: a server's or a record's text can neither forge lines nor
    // turn the writing around.
    QString text = text::visibleLine(message, text::kLongestShownLine);
    // Text the user typed after the last line break keeps its own line.
    if (!document()->lastBlock().text().isEmpty())
        text.prepend(QLatin1Char('\n'));
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + QLatin1Char('\n'));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace app
