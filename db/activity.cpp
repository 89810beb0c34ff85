#include "db/activity.h"

namespace db {
namespace {
ActivityObserver* currentObserver = nullptr;
}

void setActivityObserver(ActivityObserver* observer) { currentObserver = observer; }

ActivityScope::ActivityScope()
{
    if (currentObserver)
        currentObserver->databaseWorkStarted();
}

ActivityScope::~ActivityScope()
{
    if (currentObserver)
        currentObserver->databaseWorkFinished();
}

}  // namespace db
