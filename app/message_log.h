#pragma once

#include <QPlainTextEdit>

namespace app {

// `Memo1`: the message log. The user may type in it; the program only ever adds at its end.
// Never cleared; it keeps the last kMaxLines lines, dropping the oldest first, so that a
// program left running for months does not grow without end (a failing record is written
// again only at growing intervals, so 5000 lines hold weeks of trouble).
class MessageLog : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5000;

    explicit MessageLog(QWidget* parent = nullptr);

    // Adds the message and a line break at the end of the log, whatever the user's cursor,
    // and scrolls so the end of the message is visible. The message is shown as
    // text::visibleLine writes it: line breaks and other controls in it show escaped.
    void append(const QString& message);
};

}  // namespace app
