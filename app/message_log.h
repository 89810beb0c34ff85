#pragma once

#include <QPlainTextEdit>

namespace app {

// `Memo1`: the message log. The user may type in it; the program only ever adds at its end.
// Never cleared and not limited in size.
class MessageLog : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessageLog(QWidget* parent = nullptr);

    // Adds the message and a line break at the end of the log, whatever the user's cursor,
    // and scrolls so the end of the message is visible. The message is shown as
    // text::visibleLine writes it: line breaks and other controls in it show escaped.
    void append(const QString& message);
};

}  // namespace app
