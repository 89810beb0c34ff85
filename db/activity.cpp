#include "db/activity.h"

#include <atomic>
#include <thread>

namespace db {
namespace {
std::atomic<ActivityObserver*> currentObserver = nullptr;
std::thread::id observerThread;

// Work on a helper thread (the row copy's source reader) is not the window's to show:
// the observer is told only of work on the thread that set it.
ActivityObserver* observerHere()
{
    ActivityObserver* observer = currentObserver.load();
    return observer && std::this_thread::get_id() == observerThread ? observer : nullptr;
}
}  // namespace

void setActivityObserver(ActivityObserver* observer)
{
    observerThread = std::this_thread::get_id();
    currentObserver = observer;
}

ActivityScope::ActivityScope()
{
    if (ActivityObserver* observer = observerHere())
        observer->databaseWorkStarted();
}

ActivityScope::~ActivityScope()
{
    if (ActivityObserver* observer = observerHere())
        observer->databaseWorkFinished();
}

}  // namespace db
