#pragma once

namespace db {

// Told when database work starts and ends, so a window can show the busy pointer.
class ActivityObserver {
public:
    virtual ~ActivityObserver() = default;
    virtual void databaseWorkStarted() = 0;
    virtual void databaseWorkFinished() = 0;
};

// One observer for the process; nullptr removes it.
void setActivityObserver(ActivityObserver* observer);

// Marks one database operation for as long as it lives.
class ActivityScope {
public:
    ActivityScope();
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
};

}  // namespace db
