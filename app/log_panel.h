#pragma once

#include <QFrame>

namespace app {

class MessageLog;

// The right-hand panel: the green "Erros de Avisos" bar over the message log.
class LogPanel : public QFrame {
    Q_OBJECT
public:
    explicit LogPanel(QWidget* parent = nullptr);

    MessageLog* log() const { return log_; }

private:
    MessageLog* log_;
};

}  // namespace app
