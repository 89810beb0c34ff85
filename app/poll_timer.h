#pragma once

#include <QObject>
#include <QTimer>

namespace app {

// A repeating timer with an armed flag and an interval that can each be set at any time,
// like the component the polling was first written with: arming an armed timer or
// setting the interval it already has leaves the running countdown alone (a bare
// QTimer::start() would begin it anew), and an interval of 0 never fires.
class PollTimer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(int interval READ interval WRITE setInterval)
public:
    static constexpr int kDefaultIntervalMs = 1000;

    explicit PollTimer(QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    int interval() const { return interval_; }
    void setInterval(int milliseconds);

signals:
    void timeout();

private:
    void restartCountdown();

    QTimer timer_;
    bool enabled_ = false;
    int interval_ = kDefaultIntervalMs;
};

}  // namespace app
