/*
 * Counts overlapping database operations and turns the count into a single wait cursor: the first
 * start sets it, and a single-shot timer takes it down once the count has stayed at zero for 50
 * ms.
 */
#include "app/busy_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace app {

BusyPointer::BusyPointer(QObject* parent) : QObject(parent)
{
    restoreTimer_.setSingleShot(true);
    restoreTimer_.setInterval(kRestoreDelayMs);
    connect(&restoreTimer_, &QTimer::timeout, this, &BusyPointer::restorePointer);
}

BusyPointer::~BusyPointer()
{
    if (overriding_)
        QGuiApplication::restoreOverrideCursor();
}

void BusyPointer::databaseWorkStarted()
{
    ++runningOperations_;
    restoreTimer_.stop();
    // Qt stacks override cursors, so overlapping starts push one, matching the single restore.
    if (!overriding_) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        overriding_ = true;
    }
}

void BusyPointer::databaseWorkFinished()
{
    if (runningOperations_ > 0)
        --runningOperations_;
    if (runningOperations_ == 0)
        restoreTimer_.start();
}

void BusyPointer::restorePointer()
{
    if (runningOperations_ > 0 || !overriding_)
        return;
    QGuiApplication::restoreOverrideCursor();
    overriding_ = false;
}

}  // namespace app
