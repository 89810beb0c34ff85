/*
 * Keeps the engine's view calls in public members for a test to read afterwards: log lines and
 * pauses in call order, but just the latest text per status line.
 */
#pragma once

#include "view/replication_view.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace testsupport {

// A ReplicationView that remembers everything the engine showed and never sleeps.
class RecordingView : public replication::ReplicationView {
public:
    void appendLog(const QString& line) override { log.push_back(line); }
    void setStatus(replication::StatusLine line, const QString& text) override { status[line] = text; }
    void processEvents() override
    {
        // Counted before the callback, so the callback sees 1 during the first call.
        ++eventsLetRun;
        // Calling an empty std::function would throw std::bad_function_call.
        if (onProcessEvents)
            onProcessEvents();
    }
    void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

    QString statusOf(replication::StatusLine line) const
    {
        // Looks up without inserting; a line never set gives a null QString.
        auto found = status.find(line);
        return found == status.end() ? QString() : found->second;
    }

    QStringList log;
    std::map<replication::StatusLine, QString> status;
    std::vector<std::chrono::milliseconds> pauses;
    int eventsLetRun = 0;
    std::function<void()> onProcessEvents;  // what "the user" does while events run
};

}  // namespace testsupport
