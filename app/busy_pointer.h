#pragma once

#include "db/activity.h"

#include <QObject>
#include <QTimer>

namespace app {

// Shows the wait cursor while database work runs. The normal pointer comes back only a
// moment after the last operation ended, so a run of short operations does not flicker.
class BusyPointer : public QObject, public db::ActivityObserver {
    Q_OBJECT
public:
    static constexpr int kRestoreDelayMs = 50;

    explicit BusyPointer(QObject* parent = nullptr);
    ~BusyPointer() override;

    void databaseWorkStarted() override;
    void databaseWorkFinished() override;

    bool busy() const { return overriding_; }

private:
    void restorePointer();

    QTimer restoreTimer_;
    int runningOperations_ = 0;
    bool overriding_ = false;
};

}  // namespace app
